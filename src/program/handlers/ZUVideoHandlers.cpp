/*
 * Connects the overlay list, linked videos and video window to the settings, the skin and the
 * overlay editor. A chosen list is loaded into the handler context, and refreshSimpleOverlays then
 * builds the layer from it and commits it, so a load shows only after a refresh. Two remembered
 * paths steer this: one says which list is current, the other where shut-down may write.
 * installVideoHandlers resets both and so has to run before the first load. The skin's drop-down
 * and the file vector are filled together because a row number is used as the index into the
 * vector.
 */
#include "program/handlers/ZUVideoHandlers.h"

#include "base/actions_dj/ActionVocabulary.h"
#include "base/actions_dj/TextIds.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUUtils.h"
#include "base/language/ZULanguage.h"
#include "library/database/TZUDatabaseTrack.h"
#include "library/database/ZUDatabase.h"
#include "program/handlers/ZUHandlerContext.h"
#include "program/handlers/ZUVideoHandlersSupport.h"
#include "skin/gui/ZUDialogLayouts.h"
#include "skin/gui/ZUMainFrame.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/gui/ZUVideoPreviewFrame.h"
#include "skin/gui_nodes/ZUNodeDropDown.h"
#include "skin/video/ZUVideoOutput.h"
#include "skin/video/overlays/ZUOverlayGraphicsLayer.h"
#include "skin/video/overlays/ZUSimpleOverlays.h"

#include <wx/app.h>
#include <wx/checklst.h>
#include <wx/clrpicker.h>
#include <wx/fontpicker.h>
#include <wx/intl.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cmath>
#include <random>

// The next linked video given out.
static int linkVideoFilesCursorPos = 0;

namespace {

// Only borrowed from start-up, so the flag must live as long as the handlers are called.
const std::atomic<bool>* shutdownFlag = nullptr;
ZUNodeManager* skinManager = nullptr;
// A weak reference turns null when the window is destroyed, and videoWindow then falls back to the
// main frame's window instead of using a dead pointer.
wxWeakRef<ZUVideoPreviewFrame> videoWindowSet;
ZUString theOverlaysDir;
// The list chosen this session (its path may be too long for the store) and the place of the
// last successful load or save, where the shut-down save goes.
ZUString sessionOverlaysPath;
// Empty until a load or save has worked, which is how saveCurrentOverlays knows that an existing
// file was never read.
ZUString lastGoodOverlaysPath;

constexpr const char* kDefaultOverlaysName = "default.xml";
// In the same order as kVideoWindowKeys (x, y, width, height), since loading walks both arrays
// with one index.
constexpr int kVideoWindowDefaults[4] = {ZUVideoPreviewFrame::kDefaultX, ZUVideoPreviewFrame::kDefaultY,
                                         ZUVideoPreviewFrame::kDefaultOuterWidth,
                                         ZUVideoPreviewFrame::kDefaultOuterHeight};
constexpr const char* kVideoWindowKeys[4] = {"VideoX", "VideoY", "VideoW", "VideoH"};

// The radio button of each alignment (-1, free, shows as centre) and the reverse.
struct AlignCell {
    int align;
    int id;
};
constexpr AlignCell kAlignCells[] = {
    {textAlignTopLeft, 10197},    {textAlignTop, 10198},    {textAlignTopRight, 10199},
    {textAlignLeft, 10200},       {textAlignCenter, 10201}, {textAlignRight, 10202},
    {textAlignBottomLeft, 10203}, {textAlignBottom, 10204}, {textAlignBottomRight, 10205}};

// Takes the folder by value, so the caller's string keeps its form.
ZUString withSeparator(ZUString folder) {
    folder.appendSeparatorIfNeeded();
    return folder;
}

void storeInt(const char* key, int value) {
    if (ZUPreferences* store = handlerContext().preferences) store->setValue(key, value, 0, false, false);
}

// A path the store cannot hold whole is not stored: a cut path names another file.
void storeCurrentOverlaysPath(const ZUString& path) {
    // Set before the checks below, so a path the settings refuse is still the current list for
    // this session.
    sessionOverlaysPath = path;
    ZUPreferences* store = handlerContext().preferences;
    if (!store) return;
    // The limit is in bytes, and a letter outside ASCII takes more than one, so counting
    // characters would let too long a path through.
    if (path.toStdString().size() > ZUPreferences::kMaxTextBytes) {
        ZULOG("warning: overlay list path too long for the settings, kept for this session only");
        return;
    }
    // The settings hold UTF-8 only: a name that is no UTF-8 would be stored as another name.
    if (path.hasKeptBytes()) {
        ZULOG("warning: overlay list name is no UTF-8, kept for this session only");
        return;
    }
    store->setValue("CurrentOverlaysFilename", path, 0, false, false);
}

}  // namespace

// Clearing both paths makes the next load start from the stored setting. The hook lets the skin's
// button come back when the video window is hidden.
void installVideoHandlers(const std::atomic<bool>* deinitStarted, const ZUString& overlaysDir) {
    shutdownFlag = deinitStarted;
    theOverlaysDir = overlaysDir;
    sessionOverlaysPath = ZUString();
    lastGoodOverlaysPath = ZUString();
    setVideoWindowHiddenFunction(updateEnableVideoButton);
}

bool videoHandlersShuttingDown() {
    return shutdownFlag && shutdownFlag->load();
}

void setVideoHandlersNodeManager(ZUNodeManager* manager) {
    skinManager = manager;
}

void setVideoHandlersWindow(ZUVideoPreviewFrame* window) {
    videoWindowSet = window;
}

namespace {
// A window set by setVideoHandlersWindow wins over the main frame's. The result may be null, for
// instance before there is a main frame, so callers test it.
ZUVideoPreviewFrame* videoWindow() {
    if (videoWindowSet) return videoWindowSet;
    ZUMainFrame* frame = getMainFrame();
    return frame ? frame->getVideoWindow() : nullptr;
}
}  // namespace

ZUString videoOverlaysFolder() {
    return theOverlaysDir;
}

// value is set to 0 before the store is asked, so a caller's own default does not survive a
// missing setting; whoever needs another default must test the result.
bool getIntSetting(const char* key, int& value) {
    ZUPreferences* store = handlerContext().preferences;
    value = 0;
    return store && store->getValue(key, value);
}

// An action name that is not known gives a negative index and so no node. Callers pass deck -1 for
// controls that belong to no deck.
ZUDrawNode* videoSkinNode(const char* action, int deck) {
    ZUMainFrame* frame = getMainFrame();
    ZUNodeManager* manager = skinManager ? skinManager : frame ? frame->getNodeManager() : nullptr;
    const int index = GetActionIndex(action);
    return manager && index >= 0 ? manager->getNodeForAction(index, deck) : nullptr;
}

ZUOverlayGraphicsLayer* createOverlayLayer(bool simple) {
    ZUOverlayGraphicsLayers* layers = getOverlayGraphicsLayers();
    if (!layers) {
        ZULOG("error: overlay graphics layers object does not exist");
        return nullptr;
    }
    auto* layer = new ZUOverlayGraphicsLayer(layers->getItemRenderCallback(), nullptr);
    int shown = 1;
    // The result is tested as well as the value because getIntSetting leaves 0 when nothing is
    // stored; without that test the overlays would start hidden on a first run. Visibility is set
    // before addLayer, so a hidden list does not show for a moment.
    if (simple && getIntSetting("CurrentOverlaysVisible", shown) && shown == 0) layer->setVisible(false);
    layers->addLayer(layer);
    return layer;
}

// ---- the user's overlays

void refreshSimpleOverlays(wxWindow* dialog, int row, bool select) {
    // Comes first so that no layer is created or committed once shut-down has begun.
    if (videoHandlersShuttingDown()) return;
    // The layer is made on first use. If the layers object does not exist yet, the pointer stays
    // null and the next refresh tries again.
    if (!handlerContext().video.simpleLayer.load()) handlerContext().video.simpleLayer = createOverlayLayer(true);
    ZUOverlayGraphicsLayer* layer = handlerContext().video.simpleLayer.load();
    if (!layer) return;
    handlerContext().video.overlays.addItemsToLayer(layer);
    // The render thread sees the new items only through this commit. It happens with or without
    // the editor; the part below only refills the editor's list.
    layer->commitChanges();
    if (!dialog) return;
    auto* list = dynamic_cast<wxCheckListBox*>(dialog->FindWindow(kIdOverlayList));
    if (!list) return;
    list->Clear();
    handlerContext().video.overlays.addItemsToCheckListBox(list);
    // Checked against the refilled list, because a row from before the refresh may be gone after
    // an overlay was removed.
    if (select && row >= 0 && row < static_cast<int>(list->GetCount())) list->SetSelection(row);
}

namespace {

// Gives null when the id is absent or belongs to another kind of control, so a dialog without that
// control is simply skipped.
template <typename Control>
Control* control(wxWindow* dialog, int id) {
    return dynamic_cast<Control*>(dialog->FindWindow(id));
}

// A slider value computed in single precision, rounded to the nearest (halves to even).
void setSlider(wxWindow* dialog, int id, float fraction) {
    // With a maximum of 100, a fraction of 0.125 gives 12.5 and the slider goes to 12.
    if (auto* slider = control<wxSlider>(dialog, id))
        slider->SetValue(static_cast<int>(std::nearbyint(static_cast<float>(slider->GetMax()) * fraction)));
}

void selectRadio(wxWindow* dialog, int id) {
    if (auto* radio = control<wxRadioButton>(dialog, id)) radio->SetValue(true);
}

// A face this system lacks (as "Arial" is here, where it is drawn with a metric twin) keeps
// the default face: the picker would show an unknown family as "None". (A failed SetFaceName
// leaves its font invalid, so it is tried on a copy.)
void setPickerFace(wxFont& font, const ZUString& face) {
    wxFont named = font;
    if (!face.isEmpty() && named.SetFaceName(face.toWx())) font = named;
}

// Expects 0 to 1: 1 gives 255, and 0.5 gives 127.5, which lround takes up to 128.
unsigned char colourChannel(float value) {
    return static_cast<unsigned char>(std::lround(value * 255.0f) & 0xFF);
}

}  // namespace

void updateOverlayGraphicsDialog(wxWindow* dialog, int row) {
    if (!dialog) return;
    const ZUSimpleOverlays::Overlay* overlay = handlerContext().video.overlays.getItem(row);
    // A row without an overlay leaves the controls showing what they showed before.
    if (!overlay) return;
    // The slider spans widths 0 to 2, so an overlay of width 1 stands in the middle.
    setSlider(dialog, kIdOverlaySize, overlay->width * 0.5f);
    // The slider runs from 0 to -180: a rotation of -90 gives 0.5, the middle.
    setSlider(dialog, kIdOverlayRotation, overlay->rotation / -180.0f);
    setSlider(dialog, kIdOverlayOpacity, overlay->opacity);
    if (overlay->type == 0) selectRadio(dialog, kIdOverlayTypeText);
    if (overlay->type == 1) selectRadio(dialog, kIdOverlayTypeMedia);
    const int align = overlay->textAlign == -1 ? 0 : overlay->textAlign;
    for (const AlignCell& cell : kAlignCells)
        if (cell.align == align) selectRadio(dialog, cell.id);
    // ChangeValue, unlike SetValue, sends no text event, so filling the fields is not taken for
    // typing by the user.
    if (auto* name = control<wxTextCtrl>(dialog, kIdOverlayName)) name->ChangeValue(overlay->nameText.toWx());
    if (auto* file = control<wxTextCtrl>(dialog, kIdOverlayFile)) file->ChangeValue(overlay->file.toWx());
    if (auto* picker = control<wxFontPickerCtrl>(dialog, kIdOverlayFont)) {
        // Style 0 is bold, 1 italic, 2 both and 3 underlined; other values give plain text. A font
        // size of 0 or less falls back to the system's normal size.
        const int style = overlay->textStyle;
        const int size = overlay->fontSize > 0 ? overlay->fontSize : wxNORMAL_FONT->GetPointSize();
        wxFont font(size, wxFONTFAMILY_DEFAULT, style == 1 || style == 2 ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL,
                    style == 0 || style == 2 ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL, style == 3);
        setPickerFace(font, overlay->font);
        picker->SetSelectedFont(font);
    }
    if (auto* picker = control<wxColourPickerCtrl>(dialog, kIdOverlayColour))
        picker->SetColour(
            wxColour(colourChannel(overlay->cr), colourChannel(overlay->cg), colourChannel(overlay->cb), 255));
}

ZUString currentOverlaysFilename() {
    // Asked before the settings, which may still name an earlier list when
    // storeCurrentOverlaysPath refused to store the newer one.
    if (!sessionOverlaysPath.isEmpty()) return sessionOverlaysPath;
    ZUString stored;
    ZUPreferences* store = handlerContext().preferences;
    if (store && store->getValue("CurrentOverlaysFilename", &stored)) return stored;
    return withSeparator(theOverlaysDir) + ZUString(kDefaultOverlaysName);
}

namespace {

// The ".xml" lists of folder (exact lower-case ending), by name.
std::vector<ZUString> overlayListsIn(const ZUString& folder) {
    // A failed findFirst returns at once, with no search to close. The ending is checked again on
    // each name because the search pattern alone does not promise the exact case, and the sort is
    // needed because folders are not listed in a fixed order.
    std::vector<ZUString> lists;
    void* handle = nullptr;
    ZUString name;
    bool isDir = false;
    if (!findFirst(folder, ZUString("*.xml"), &handle, &name, &isDir)) return lists;
    do {
        const ZUString full = withSeparator(folder) + name;
        if (!isDir && full.endsWith(ZUString(".xml"))) lists.push_back(full);
    } while (findNext(handle, &name, &isDir));
    findClose(handle);
    std::sort(lists.begin(), lists.end(), [](const ZUString& a, const ZUString& b) { return a.cmp(b) < 0; });
    return lists;
}

}  // namespace

void refreshVideoOverlaysFiles(const ZUString& folder, bool keepCurrent) {
    auto* dropDown = dynamic_cast<ZUNodeDropDown*>(videoSkinNode("dropdown_video_overlay", -1));
    // Read before the items are cleared, since the row could not be asked for afterwards.
    const int selectedBefore = dropDown ? dropDown->getSelected() : -1;
    if (dropDown) dropDown->clearItems();
    handlerContext().video.overlayFiles.clear();
    const ZUString current = currentOverlaysFilename();
    if (folder.isEmpty()) return;

    int currentIndex = -1;
    for (const ZUString& full : overlayListsIn(folder)) {
        // File and drop-down item are added in step: FVideoOverlaysOnChange uses the chosen row as
        // the index into overlayFiles.
        handlerContext().video.overlayFiles.push_back(full);
        if (dropDown) dropDown->addItem(full.getName());
        if (full == current) currentIndex = static_cast<int>(handlerContext().video.overlayFiles.size()) - 1;
    }
    if (handlerContext().video.overlayFiles.empty()) {
        if (dropDown) {
            // This item has no entry in overlayFiles, so choosing it fails the range check in
            // FVideoOverlaysOnChange and loads nothing.
            dropDown->addItem(ZUString("- none -"));
            dropDown->setSelected(0, false);
        }
        return;
    }
    // Without keepCurrent the same row number is selected again, even if another file now stands
    // there.
    int select = selectedBefore;
    if (keepCurrent) {
        select = currentIndex;
        // A current list kept outside the folder is added after the sorted ones, so that it can be
        // shown as selected. If its file is gone, select stays -1.
        if (select < 0 && FileExists(current)) {
            handlerContext().video.overlayFiles.push_back(current);
            if (dropDown) dropDown->addItem(current.getName());
            select = static_cast<int>(handlerContext().video.overlayFiles.size()) - 1;
        }
    }
    if (dropDown) dropDown->setSelected(select, false);
}

bool loadOverlaysList(const ZUString& path, const ZUString& mediaFolder) {
    if (!handlerContext().video.overlays.load(path, mediaFolder)) {
        ZULOG("error: overlay list '%s' could not be loaded", path.toStdString().c_str());
        handlerDialogs().message(getTextName(txt_file_not_loaded) + ZUString("\n") + path, ZUString(""));
        return false;
    }
    storeCurrentOverlaysPath(path);
    lastGoodOverlaysPath = path;
    return true;
}

bool saveOverlaysListAs(const ZUString& path) {
    if (!handlerContext().video.overlays.save(path)) {
        ZULOG("error: overlay list '%s' could not be saved", path.toStdString().c_str());
        handlerDialogs().message(
            ZUString(wxGetTranslation("The overlay list could not be saved:")) + ZUString("\n") + path, ZUString(""));
        return false;
    }
    storeCurrentOverlaysPath(path);
    lastGoodOverlaysPath = path;
    return true;
}

void loadCurrentOverlays() {
    const ZUString path = currentOverlaysFilename();
    // A list that fails to load leaves lastGoodOverlaysPath empty, which later keeps
    // saveCurrentOverlays from writing over a file nobody could read.
    if (handlerContext().video.overlays.load(path, ZUString(""))) lastGoodOverlaysPath = path;
    refreshSimpleOverlays(nullptr, -1, false);
}

// On a first run "default.xml" does not exist, so it is created here. If it exists but failed to
// load, the result is false and the file stays untouched.
bool saveCurrentOverlays() {
    if (!lastGoodOverlaysPath.isEmpty()) return handlerContext().video.overlays.save(lastGoodOverlaysPath);
    const ZUString path = currentOverlaysFilename();
    // What is no regular file (a folder in its place) is refused by the save itself, which the
    // close then asks about.
    if (FileIsRegular(path)) {
        ZULOG("overlay list '%s' was never read, so it is not overwritten", path.toStdString().c_str());
        return false;
    }
    return handlerContext().video.overlays.save(path);
}

// Makes the same choice as saveCurrentOverlays, but also names the path when that save would
// refuse to write.
ZUString currentOverlaysSavePath() {
    return lastGoodOverlaysPath.isEmpty() ? currentOverlaysFilename() : lastGoodOverlaysPath;
}

void FVideoOverlaysOnChange(int param, int tag, int deck, ZUDrawNode*) {
    ZULOG("FVideoOverlaysOnChange param=%d, tag=%d, deck=%d", param, tag, deck);
    if (param < 0 || param >= static_cast<int>(handlerContext().video.overlayFiles.size())) return;
    loadOverlaysList(handlerContext().video.overlayFiles[param], ZUString(""));
    // loadOverlaysList changes only the list, so the layer has to be rebuilt here for the video
    // output to follow.
    refreshSimpleOverlays(nullptr, -1, false);
}

void setVisibleVideoOverlays(int value, int, int, ZUDrawNode*) {
    ZUOverlayGraphicsLayer* layer = handlerContext().video.simpleLayer.load();
    // Without a layer the setting is not stored either, so the stored value changes only together
    // with a layer.
    if (!layer) return;
    layer->setVisible(value != 0);
    storeInt("CurrentOverlaysVisible", value);
}

// ---- linked videos

void refreshLinkVideoFiles(const ZUString& folder) {
    // List and cursor are reset together before any early return, so a new folder starts at its
    // first file and an unusable one leaves no old videos behind.
    handlerContext().video.linkVideoFiles.clear();
    linkVideoFilesCursorPos = 0;
    if (folder.isEmpty()) return;
    void* handle = nullptr;
    ZUString name;
    bool isDir = false;
    if (!findFirst(folder, ZUString("*"), &handle, &name, &isDir)) return;
    std::vector<ZUString> found;
    do {
        const ZUString full = withSeparator(folder) + name;
        if (!isDir && ZUDatabase::getFileMediaType(full) == 1) found.push_back(full);
    } while (findNext(handle, &name, &isDir));
    findClose(handle);
    std::sort(found.begin(), found.end(), [](const ZUString& a, const ZUString& b) { return a.cmp(b) < 0; });
    handlerContext().video.linkVideoFiles = std::move(found);
}

// A track that already has a linked file, or whose mediaType is 1 or more, keeps what it has; a
// null track counts as one that may get a video.
void linkVideoIfNeeded(ZUString&, ZUString& linkedFile, const TZUDatabaseTrack* track) {
    int enabled = 0;
    if (!getIntSetting("LinkVideoEnabled", enabled) || enabled == 0) return;
    if (!linkedFile.isEmpty() || (track && track->mediaType >= 1)) return;
    int random = 0;
    getIntSetting("LinkVideoRandom", random);
    // Must come before the modulo below, which would divide by zero on an empty list.
    if (handlerContext().video.linkVideoFiles.empty()) return;
    if (random) {
        static std::mt19937 generator{std::random_device{}()};
        // The mask keeps the number from turning negative as an int, which would make the modulo
        // give a negative index.
        linkVideoFilesCursorPos = static_cast<int>(generator() & 0x7fffffff);
    }
    // The cursor may stand one past the end and wraps here: with 3 files, 3 gives file 0 and
    // leaves the cursor at 1. A random 10 gives file 1, and if random is then switched off, file 2
    // follows.
    const int n = linkVideoFilesCursorPos % static_cast<int>(handlerContext().video.linkVideoFiles.size());
    linkedFile = handlerContext().video.linkVideoFiles[n];
    linkVideoFilesCursorPos = n + 1;
}

// ---- the video window and the skin's video controls

void loadVideoWindowSettings() {
    ZUPreferences* store = handlerContext().preferences;
    ZUVideoPreviewFrame* window = videoWindow();
    if (!window || !store) return;
    int enabled = 0;
    const bool enabledHeld = store->getValue("VideoEnabled", enabled);
    int place[4];
    // Each value falls back by itself, so one missing key does not throw away the others.
    for (int i = 0; i < 4; ++i)
        if (!store->getValue(kVideoWindowKeys[i], place[i])) place[i] = kVideoWindowDefaults[i];
    window->setPlace(place[0], place[1], 0);
    // It shows only when the user showed it last time (it is made hidden).
    window->Show(enabledHeld && enabled != 0);
    // Has to follow Show, because the button is set from whether the window is visible now.
    updateEnableVideoButton();
}

void saveVideoWindowSettings() {
    ZUPreferences* store = handlerContext().preferences;
    ZUVideoPreviewFrame* window = videoWindow();
    if (!window || !store) return;
    int place[4];
    int fullScreen = 0;
    window->getPlace(place[0], place[1], place[2], place[3], fullScreen);
    // The switch as the window's hide and show stored it; absent, the window was never shown.
    int enabled = 0;
    // enabled stays 0 when the key is missing, so after the first save the key exists in any case.
    store->getValue("VideoEnabled", enabled);
    store->setValue("VideoEnabled", enabled, 0, false, false);
    store->setValue("VideoFullScreen", 0, 0, false, false);
    for (int i = 0; i < 4; ++i)
        store->setValue(kVideoWindowKeys[i], place[i], 0, false, false);
}

// With a window, the refresh at the end puts the setting back to 0 if it did not come up; without
// one, the stored 1 remains.
void enableVideoWindow(int, int, int, ZUDrawNode*) {
    storeInt("VideoEnabled", 1);
    if (ZUVideoPreviewFrame* window = videoWindow()) window->Show();
    updateEnableVideoButton();
}

// The button only opens the window, so it is hidden while the window is visible. It also runs as
// the window's hidden hook, which is how closing the window gets remembered as "VideoEnabled" 0.
// Without a window the button shows and the setting is left alone.
void updateEnableVideoButton() {
    ZUDrawNode* button = videoSkinNode("enable_video", -1);
    ZUVideoPreviewFrame* window = videoWindow();
    const bool windowShown = window && window->IsShown();
    if (window && !windowShown) storeInt("VideoEnabled", 0);
    if (button) button->show(windowShown ? 0 : 1, true);
}

// An effect is set for one deck, whereas the transition below is passed on without a deck.
void FVideoFXOnChange(int param, int tag, int deck, ZUDrawNode*) {
    ZULOG("FVideoFXOnChange param=%d, tag=%d, deck=%d", param, tag, deck);
    setVideoEffect(kVideoOpenGL, deck, param, 0);
}

void FVideoTransitionOnChange(int param, int tag, int deck, ZUDrawNode*) {
    ZULOG("FVideoTransitionOnChange param=%d, tag=%d, deck=%d", param, tag, deck);
    setVideoTransition(kVideoOpenGL, param);
}
