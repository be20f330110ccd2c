// Key names of shortcut texts and hints.

#include "skin/gui/ZUNodeManager.h"

namespace {

struct SpecialKey {
    int wxKey;
    int code;
    const char* name;
};

// Toolkit key codes (WXK_*) and the skin's codes for them.
constexpr SpecialKey kSpecialKeys[] = {
    {314, 7169, "Left"},   {316, 7170, "Right"},    {315, 7171, "Up"},   {317, 7172, "Down"},
    {366, 7173, "PageUp"}, {367, 7174, "PageDown"}, {313, 7175, "Home"}, {312, 7176, "End"},
    {13, 7177, "Enter"},   {27, 7178, "Esc"},       {9, 7179, "Tab"},    {8, 7180, "Backspace"},
    {127, 7181, "Delete"}, {322, 7182, "Insert"},
};
// The toolkit's codes 340 to 358 map in order to 7269 to 7287, F1 to F19.
constexpr int kWxF1 = 340;
constexpr int kFunctionKeyCount = 19;
constexpr int kCodeF1 = 7269;

}  // namespace

// Code 342 gives 7271, the skin's F3. A key that is neither in the table nor a function key gives
// 0.
int ZUNodeManager::kbTranslateWxSpecialKey(int wxKey) {
    for (const SpecialKey& key : kSpecialKeys)
        if (key.wxKey == wxKey) return key.code;
    if (wxKey >= kWxF1 && wxKey < kWxF1 + kFunctionKeyCount) return kCodeF1 + (wxKey - kWxF1);
    return 0;
}

ZUString ZUNodeManager::kbGetKeyName(int key) {
    for (const SpecialKey& special : kSpecialKeys)
        if (special.code == key) return ZUString(special.name);
    ZUString name;
    if (key >= kCodeF1 && key < kCodeF1 + kFunctionKeyCount) {
        name.printf("F%d", key - kCodeF1 + 1);
        return name;
    }
    // Other keys are named by the character in their low byte: 65 gives "A", and higher bits are
    // dropped.
    const char16_t low = static_cast<char16_t>(key & 0xFF);
    return ZUString(std::u16string(1, low));
}

// Prefixes come in a fixed order, whatever the key: modifiers 5 with key 65 give "Ctrl+Shift+A".
// Bit 16, which the main window sets along with bit 1 for Ctrl, adds no text.
ZUString ZUNodeManager::kbGetFullName(int key, int modifiers) {
    ZUString name;
    if (modifiers & 8) name += ZUString("Cmd+");
    if (modifiers & 1) name += ZUString("Ctrl+");
    if (modifiers & 2) name += ZUString("Alt+");
    if (modifiers & 4) name += ZUString("Shift+");
    return name + kbGetKeyName(key);
}
