/*
 * Finds names in the constant tables by a linear scan that stops at the first exact match, and
 * reads action columns back by index. Action and tag lookups turn a miss into 0, while text and
 * window lookups report it as -1, so callers must test each family differently.
 */
#include "base/actions_dj/ActionVocabulary.h"

#include <cstring>

namespace {

// Rows without a name (empty rows) match nothing.
bool sameName(const char* tableName, const char* name) {
    return tableName[0] != '\0' && std::strcmp(tableName, name) == 0;
}

int findName(const char* const* table, int count, const char* name) {
    for (int i = 0; i < count; i++) {
        if (sameName(table[i], name)) return i;
    }
    return -1;
}

const TZUAction& row(int index) {
    // Both bounds are checked before the table is touched, so -1 and 708 read the same row as 0.
    return CZUGETACTIONS[index >= 0 && index < ACTION_COUNT ? index : 0];
}

}  // namespace

int GetActionIndex(const char* name) {
    if (!name) return 0;
    for (int i = 0; i < ACTION_COUNT; i++) {
        if (sameName(CZUGETACTIONS[i].name, name)) return i;
    }
    return 0;
}

const char* GetActionName(int index) {
    return row(index).name;
}
int GetActionType(int index) {
    return row(index).type;
}
int GetActionSubType(int index) {
    return row(index).subtype;
}
int GetActionGlobal(int index) {
    return row(index).global;
}

int GetTextIndex(const char* name) {
    if (!name) return -1;
    return findName(CTXTIDS_REALNAMES, TEXT_ID_COUNT, name);
}

const char* GetTextIdName(int id) {
    return id >= 0 && id < TEXT_ID_COUNT ? CTXTIDS_REALNAMES[id] : "";
}

int GetActionTypeTagIndex(const char* tag) {
    if (!tag) return 0;
    int index = findName(CACTIONTYPES_TAGNAMES, ACTION_TAG_COUNT, tag);
    // After this an unknown tag looks the same as the tag at index 0.
    return index < 0 ? 0 : index;
}

int GetWindowIndex(const char* name) {
    if (!name) return 0;
    return findName(CZUGETWINDOWS, WINDOW_NAME_COUNT, name);
}

bool isActionOkForResize(const char* attribute) {
    return attribute && findName(resizingTags, RESIZE_TAG_COUNT, attribute) >= 0;
}
