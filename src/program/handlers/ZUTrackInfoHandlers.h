#pragma once
// Handlers that open the small windows and take files dropped on the main window: the tag
// editor (the only place where tags are written into audio files), the per-deck tempo window,
// the column order of a track table, the history date filter, the information picture, and
// files or folders dropped from other applications.
//
// Threads: main thread (dialogs are modal there, the tempo window is modeless); the tag
// editor's save copies the song on a worker and its result comes back to the main thread.
// EditBPMWindow_SaveAndClose may come from the thread that runs controller commands; it only
// posts a click to the window.

#include "base/common/ZUString.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ZUDrawNode;
class ZUNodePlaylist;
class wxArrayString;
struct TZUDatabaseTrack;
struct ZUTagEditorFields;

// The tag editor for the main-cursor row of the last focused table: the song's file is looked at
// on a drive read (it may be on a drive that does not answer), the editor opens when it answered.
void FEditFileInfo(int state, int param, int deck, ZUDrawNode* node);
// Whether the editor asked for waits for its song's file (tests).
bool tagEditorLookPending();
void FEditSongBPM(int state, int param, int deck, ZUDrawNode* node);
void EditBPMWindow_SaveAndClose();
void EditBPMWindow_Tap();
bool isTempoWindowOpen();
void ShowReorderColumnsDialog(ZUNodePlaylist* table);
void showReorderColumnsDialog(int state, int param, int deck, ZUDrawNode* node);
void FHistoryFilterDate(int state, int param, int deck, ZUDrawNode* node);
void FShowInfoWindow(int state, int param, int deck, ZUDrawNode* node);
// x, y: the window point of the drop.
bool FMainWindowOnDropFiles(int x, int y, const wxArrayString& paths, void* window);
// Adds the files to the track list under the window point; before the lists are made (start-up
// reads the library) the drop is kept for addKeptDrops, after it one where no list is is refused
// with a message.
void dropFilesAt(float windowX, float windowY, const std::vector<ZUString>& paths);
constexpr const char* kNoListForDrop = "The dropped files were not added: there is no track list to add them to.";
// Start-up, once the lists are made: adds the drops kept meanwhile (waiting a few seconds at most
// for the track table to get its list). True once they were added.
bool addKeptDrops();
// Whether files were dropped before the lists were made (start-up asks for none then).
bool keptDropsAdded();

// ---- the rules, apart from their dialogs
// Stores the editor's changes into the record; false when nothing changed. A track number or
// year that is not a whole number keeps the old one.
bool applyTagEdits(const ZUTagEditorFields& edited, TZUDatabaseTrack& record);
// Waits for the tag editor's saves under way (media/tags/ZUTagSave.h), then stores their
// records and shows their refusals; main thread (the close, before the library's last save).
// `waiting` is called every tenth of a second while one is still under way.
void finishTagSaves(const std::function<void()>& waiting = {});
// The tempo field's text for a deck tempo and the tempo the window records with it.
ZUString tempoFieldText(float tempo, float& recorded);
// The local day holding moment: its first and last second.
void localDayRange(int64_t moment, int64_t& first, int64_t& last);
