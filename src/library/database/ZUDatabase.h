#pragma once
// The track library: every library track as one record under its id,
// with an index from file path to id, the history list and the word-search state.
//
// Threads: any. One reader/writer lock guards everything: reads hold it shared,
// changes exclusively. The database never takes a list's lock or its list registry's
// lock while it holds its own: rows are marked for redraw and appended to the history
// list after it is released.

#include "base/common/ZUCriticalSection.h"
#include "base/common/ZUDamagedCopy.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZUFilesInHand.h"
#include "base/common/ZULockFreeQueue.h"
#include "base/common/ZUSeqlock.h"
#include "base/common/ZUString.h"
#include "base/common/ZUThread.h"
#include "library/database/TZUDatabaseTrack.h"
#include "library/database/TZUListTrack.h"
#include "library/database/ZUListRegistry.h"
#include "library/database/ZUTrackStore.h"
#include "library/database/ZUWordFinder.h"
#include "media/tags/ZUTag.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class ZUList;

class ZUAudioDetection;

class ZUiTunes;

class ZUDatabase {
public:
    // The program makes one at start-up (its engine object's `library`) and deletes it last;
    // every user is handed it (a list by its creator, a deck when made).
    ZUDatabase();
    ~ZUDatabase();
    ZUDatabase(const ZUDatabase&) = delete;
    ZUDatabase& operator=(const ZUDatabase&) = delete;

    // Sets numbers and flags to their reset values and the id to -1; with
    // withStrings also empties the tags, stripe name, image address and linked file.
    // Never touches the search text or the highlight colour values.
    static void resetTrack(TZUDatabaseTrack* t, bool withStrings);

    void lockDatabaseForReading() { lock_.enterShared(); }
    void unlockDatabaseForReading() { lock_.leaveShared(); }
    void lockDatabaseForWriting() { lock_.enterExclusive(); }
    // Also marks the rows of tracks changed meanwhile for redraw (after releasing).
    void unlockDatabaseForWriting();

    // The stored record of `id` or null; never creates one. The caller holds the lock
    // and uses the pointer only while it does.
    TZUDatabaseTrack* getTrackIdDataUnsafe(int id, bool unused = false);
    // id >= 0: id when known; id < 0: the id stored under path; else -1. No locking.
    int findTrackIdInternal(int id, const ZUString& path);
    int findTrackId(int id, const ZUString& path);
    bool getTrackIdOnlyIfFound(int id, const ZUString& path, TZUDatabaseTrack* out);
    // With out null only tells whether the id is known.
    bool getTrackIdData(int id, TZUDatabaseTrack* out);

    // Stores a copy of t under its id, handing out the next id when t's is negative or is
    // an unknown id above kHighestKeptId (written back into t); returns the id, or -1 when
    // no id is left.
    int addOrUpdate(TZUDatabaseTrack* t);
    // The same for the library file's loader, which holds the lock exclusively and
    // raises the last id itself once all tracks are read.
    // With takeOver, the record's contents move into the store and t is left empty.
    int addOrUpdateInternal(TZUDatabaseTrack* t, bool takeOver = false);

    // A null or empty key name leaves the key alone.
    void updateTrack(const ZUString& path, float tempo, int lengthMs, bool played, const char* keyName, bool gainValid,
                     float gain);
    void updateTrackMerge(const TZUDatabaseTrack* t);
    // Analysis found no tempo in the track (of that length): it is not analysed again.
    void setTempoNotFound(const ZUString& path, int lengthMs);
    // The slowest tempo an analysis stores; below it, a track counts as without tempo.
    static constexpr float kLowestTempo = 10.0f;

    int getTrackOfflineStatus(const ZUString& path, bool lock);
    void updateTrackOfflineStatus(const ZUString& path, int status, bool markRows, bool lock);
    void setHighlight(int id, int highlightId);
    void setHistoryList(ZUList* list);
    // This library's lists (each list made with it enters them): what a change of a record
    // marks, what a save writes and what a filter of every list walks.
    ZUListRegistry& lists() { return lists_; }
    // The user's iTunes library found below the home folder, read at the first call (a call
    // from another thread meanwhile waits for that read).
    ZUiTunes& iTunesLibrary();
    // Drops tracks whose files are gone and their rows in every list of this library; returns
    // how many.
    int removeDeadFiles();

    // ---- search (ZUDatabaseSearch.cpp); on the main thread ----
    void search(const ZUString& text, ZUList* list);
    void searchAdvanced(ZUString query, ZUList* list);
    // The caller holds the lock exclusively (the search text may be built).
    bool filterItemUsingCurrentSearch(TZUDatabaseTrack* t);
    void setSearchInMiddleOfWords(bool on);

    // ---- the library file (ZUDatabaseFile.cpp) ----
    using CreateListFunc = ZUList* (*)(const ZUString& name, int type, int subtype, void* user);
    // startLoad and finishLoad in one call. True when the file existed and parsed to its end;
    // a damaged file keeps what was read before the damage.
    bool load(const ZUString& path, CreateListFunc createList, void* user);
    // Reads the library file on a thread of its own ("libraryLoad"), which holds the library
    // exclusively from before this returns until every record is stored: whatever reaches the
    // library meanwhile waits for the whole library, and no id is handed out twice. The saved
    // lists are read ahead for finishLoad. `read`, when given, is called on that thread once
    // the reading has ended (also after a failure or stopLoad).
    void startLoad(const ZUString& path, std::function<void()> read = {});
    // Whether no load is running any more (or none was started).
    bool loadRead() const;
    // Waits for the reading, then makes the saved lists through createList on the calling
    // thread (the lists' owner). Returns what load returns; false after stopLoad, which makes
    // no lists. Once per startLoad.
    bool finishLoad(CreateListFunc createList, void* user);
    // Ends a running load at its next element and waits for its thread: the library then holds
    // only part of the file, and finishLoad says so.
    void stopLoad();
    // The share of the file read so far (0..1) while a load runs, else -1. Any thread.
    float loadProgress() const;
    // Replaces the file in one step (the old one stays when anything fails). Lists are only
    // read: a filtered list is written whole, with the selection it shows. False when the
    // file could not be written, or when it is a damaged file that was loaded and of which
    // no copy could be kept (it is never replaced while it holds tracks no other file has).
    // The records and lists are copied under their locks and written after them, so a slow disk
    // holds no reader or writer; saves run one at a time, each writing what it copied.
    bool save(const ZUString& path, bool withLists);

    // Every change of a record or of a list raises this count (any thread), so that a save
    // knows whether anything changed since the last.
    void noteChange() { changes_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t changeCount() const { return changes_.load(std::memory_order_relaxed); }
    // Work that changed many records ended (an addition, an analysis batch): the running
    // program's saver saves at once rather than at its next turn. Any thread.
    void requestSave() { saveRequests_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t saveRequests() const { return saveRequests_.load(std::memory_order_relaxed); }

    // A file that stopped loading early is copied aside before anything can replace it.
    struct DamagedLoad {
        bool damaged = false;  // the last load stopped before the end of an existing file
        ZUString copyPath;     // where the whole damaged file is kept; empty when no copy could be made
        int tracks = 0;        // tracks and lists read before the damage
        int lists = 0;
        ZUString notAFile;  // the library file, when it is not a regular file (neither read nor saved over)
    };
    DamagedLoad damagedLoad();
    // What start-up tells the user after a damaged load or a library file that is not a regular
    // file; empty when the load was whole.
    ZUString damagedLoadMessage();
    // Copies are named "<file>.damaged", then "<file>.damaged-2" and on (base/common/ZUDamagedCopy.h):
    // an earlier copy with other content is never replaced.
    static constexpr int kMaxDamagedCopies = ::kMaxDamagedCopies;

    // ---- adding files and folders (ZUDatabaseAdd.cpp) ----
    // Queued for the "asyncOpsDB" worker; each added track's row is appended to list
    // while that list is registered (a removed list is left alone, and so is a new list
    // that took its address).
    // A file is one track whatever path leads to it: one the library knows by another path (a
    // link, a link to its folder, another name of it, a bind mount, a second mount of its drive)
    // is the known track, under the path first stored. A known file whose inode, size or
    // modification time changed since the library read it is read again, as refreshTrackFromFile
    // does. Each addition logs how many of its files were new.
    void addFile(const ZUString& path, ZUList* list);
    void addFolder(const ZUString& path, ZUList* list, bool withSubfolders);
    // On the calling thread, with its own tag reader. A caller that opens the file next (a deck's
    // load) tells whether its sound plays, and marks it: the addition does not decode it too.
    void addFileNow(const ZUString& path, ZUList* list, bool callerOpensIt = false);
    // Removes the copies that tag saves killed mid-way left, those the list of copies names
    // (media/tags/ZUTagCopy.h), on a thread of its own ("tagCopySweep"), started once: a share
    // that does not answer holds the sweep alone, never the additions.
    void removeStaleTagCopies();
    // Waits until the sweep ended (at once when none started). The close waits so, with a word.
    void endTagCopySweep();
    // The folder the sweep looks at now, "" when none: what a wait for it waits for.
    std::string tagCopySweepFolder() const;
    // Reads a track's file again when its inode, size or modification time differs from what the
    // library read of it, and takes into its record what a first addition takes from a file;
    // what the user gave the track stays, and what analysis gave it too unless the file holds
    // other audio now. A track analysed by an earlier build takes the print of its audio here.
    // True when what the record shows changed. On the calling thread, with a tag reader of its
    // own (a deck's loading thread before it reads the record).
    bool refreshTrackFromFile(int id);
    // An analysis of the file at path was stored: its track takes the print of the audio in it
    // (media/codecs/ZUAudioPrint.h), so that other audio saved there later is analysed again.
    // The print, or 0 when the library has no such track or the file holds no audio. Reads about
    // a megabyte: on the analysis's thread.
    uint64_t takeAudioPrint(const ZUString& path);
    static bool isFileAccepted(const ZUString& path, int checkExists);
    // 0 audio, 1 video, 2 karaoke; an MP3 or WAV with a CDG file beside it is karaoke, so this
    // looks for that file.
    static int getFileMediaType(const ZUString& path);
    // The same by the name alone (an MP3 or WAV counts as audio): it reads nothing.
    static int getFileMediaTypeByName(const ZUString& path);
    static bool fillTrackDetails(const ZUString& path, TZUDatabaseTrack* t, ZUTag* tag);

    // ---- files that do not play: a record's `unreadable` mark ----
    // Why the file's audio cannot be played (its decoders cannot open it, or no sound of it
    // decodes, as a deck would find), empty when it plays. Decodes on the calling thread until the
    // sound starts.
    static ZUString audioProblem(const ZUString& path);
    static constexpr const char* kNotOpened = "The file's sound could not be opened.";
    static constexpr const char* kNothingDecoded = "No sound could be decoded from the file.";
    // A whole decode of the file at path lost lostMs of its sound and decoded lengthMs of it (what a
    // player plays): the track's row says how much is lost, and a track found damaged, or whole
    // again, takes the decoded length for its own. False when the library does not know the path.
    bool setSoundLost(const ZUString& path, int lostMs, int lengthMs);
    // Less is no loss a listener hears (a click's worth of packets).
    static constexpr int kLeastLossShownMs = 1000;
    // What a partly damaged track's row says, "" for a whole one.
    static ZUString lossText(const TZUDatabaseTrack& t);
    // Whether the library checks the record's file for sound when it reads it: audio files only
    // (a video's or a karaoke track's picture is decoded elsewhere).
    static bool checksAudio(const TZUDatabaseTrack& t);
    // Sets or clears (an empty reason) the mark of the track stored under path; false when the
    // library does not know the path. A mark is of the file as it is now: once the file changes,
    // it is read again (fileChangedSinceRead); until then a load opens it again (checkMarkAgain).
    // Clearing is for a file whose sound plays now: it may be another file than the library read
    // (one saved over the track's while it could not be read), so it is read again as a changed
    // file is (tags, length, print), by the one rule of refreshTrackFromFile: what the user gave
    // the track stays, what was found in other audio is found again. Reads the file (a megabyte,
    // and its packets' times): not on the window's thread.
    bool setUnreadable(const ZUString& path, const ZUString& reason);
    // Opens a marked track's file again, as a file can be mended without changing (its access
    // rights given back, a good copy put over it keeping its time): the mark goes once its sound
    // opens, and stays, with what was found now, while it does not; a file changed since is read
    // again whole. True when the track is not marked (any more). Decodes on the calling thread.
    bool checkMarkAgain(int id);
    // Whether the track's file changed since the library read it (its size or modification time;
    // a file that is gone has not): what is known of it is then read again.
    bool fileChangedSinceRead(int id);
    // Reads t's file again into t as a changed file's addition takes it (takeFileDetails):
    // another program may have changed it. False, t unchanged, when the file cannot be opened.
    static bool rereadFileTags(TZUDatabaseTrack* t, ZUTag* tag);
    // A changed file's details (as fillTrackDetails read them, maybe on another thread) into its
    // known record; true when the record changed.
    static bool takeFileDetails(TZUDatabaseTrack& stored, const TZUDatabaseTrack& read);
    // The queued additions as files done out of files found so far; both 0 when the worker
    // is idle. Read from any thread.
    struct AddProgress {
        int done = 0;
        int total = 0;
    };
    AddProgress addProgress() const;
    // The last addition pass that took files: its number (counted from 1), when it added no new
    // track how many known files it took (0 when something was new), and how many known files it
    // read again because they changed since the library read them; all 0 before any. Read from
    // any thread.
    struct NothingNew {
        uint32_t pass = 0;
        int files = 0;
        int readAgain = 0;
    };
    NothingNew nothingNew() const;
    // Stops the additions for good: what is being listed or read is left out, queued and later
    // additions are dropped; what was stored stays, with its rows. Waits for the worker's pass to
    // end: a read of a drive that does not answer ends only when the drive answers, so the close
    // waits for it with a word (filesBeingAdded). For shut-down, before the library is saved.
    void stopAdding();
    // The files and folders the library reads now for an addition or a file read again (any
    // thread).
    std::vector<std::string> filesBeingAdded() const { return adding_.list(); }
    // How many folder levels below an added folder are listed.
    static constexpr int kMaxFolderDepth = 64;
    // One worker pass: runs every queued operation.
    void asyncOpsThreadProc();
    // The worker's life: a pass whenever operations were queued, until the database goes.
    void asyncOpsWorkerLoop();

    // ---- stripe files (ZUStripe.cpp) ----
    // Gives t a stripe name when it has none and writes its file below stripesFolder. False
    // when t is null or the file could not be written; t then keeps the name it had.
    static bool saveStripe(TZUDatabaseTrack* t, const ZUString& stripesFolder, ZUAudioDetection* detector,
                           bool gridSuitable, float displayGain, float* values, float* levels, float* marks, int n);
    // Whether name has the form the library gives stripes: two hex digits, "-", eight.
    static bool isStripeName(const ZUString& name);
    // The file of a stripe name; false (and out untouched) for a name of another form.
    static bool getStripePath(const ZUString& stripesFolder, const ZUString& name, ZUString* out);

    int getLastId();
    int getTrackCount();
    // Calls fn on every stored record in store order; the caller holds the lock.
    void forEachTrackUnsafe(const std::function<void(TZUDatabaseTrack&)>& fn);

    static constexpr int kMaxSearchWords = 8;
    // Ids from outside (the library file, callers) above this are renumbered like duplicates,
    // so that an id near the top of int can never leave new tracks without room.
    static constexpr int kHighestKeptId = (1 << 30) - 1;

    // "%02d:%02d" of whole minutes and remaining seconds.
    static ZUString lengthText(int lengthMs);
    // The key as tables and panels show it: a key the record knows (by its number, or by a text
    // of any notation) in the one notation the library writes and the decks show, as "08m/Am";
    // a text that names no key as it stands.
    static ZUString shownKey(const TZUDatabaseTrack& t);

    // How many threads read the tags of a folder being added; 0 (the default) chooses from
    // the machine's cores.
    static void setImportThreadCount(int count);
    // Whether an addition checks each file it reads for sound (audioProblem); on by default. The
    // import benchmark turns it off for its baseline.
    static void setAddChecksSound(bool on);
    // Whether loading the library file stores the records on a helper thread: 1 always,
    // 0 never, -1 (the default) while the machine has a core free for it.
    static void setLoadHelper(int mode);
    // A test's hold on reading the library file: while a file exists at this path, the reading
    // waits before each track, as a slow disk would make it, and gives way to a stop. Set before
    // a load starts; empty for none.
    static void setReadGate(const std::string& path);
    // A test's hold on adding files: while a file exists at this path, an addition of many files
    // waits before storing each batch after its first, so that its progress stands still to be
    // seen; a stop still ends it. Set once, before the first addition; empty for none.
    static void setAddGate(const std::string& path);

private:
    struct AsyncOp {
        int kind;  // 0 one file, 1 one folder, 2 a folder with its sub-folders
        ZUString path;
        uint64_t listId;  // the target list's registry id, 0 for none
    };

    class AttributeCodes;
    class RecordStorer;
    // A list of the library file, read ahead by the load thread or read for a save.
    struct SavedList {
        ZUString name;
        int type = 0;
        int subtype = 0;
        int cursor = 0;
        std::vector<TZUListTrack> rows;
    };
    struct LoadJob {
        ZUString path;
        std::function<void()> read;
        std::atomic<bool> stop{false};
        std::atomic<bool> ended{false};
        // Written by the load thread before it ends.
        bool whole = false;
        std::vector<SavedList> lists;
        std::thread thread;
    };
    struct FileWalk;
    // The load thread's body: reads the whole file into the store and the job's lists;
    // `holding` is called once the library is held.
    void loadNewInternal(LoadJob& job, const std::function<void()>& holding);
    // Reads elements until the walk ends (with afterTracks, until the tracks are stored too);
    // the reader's status, 1 when there is more.
    int walkFile(void* reader, FileWalk& walk, bool afterTracks);
    void processXmlTrackNewInternal(void* reader, AttributeCodes& attributes, RecordStorer& storer);
    // Stores a record read from the library file under the id it had there (-1 when none).
    void storeReadRecordLocked(TZUDatabaseTrack& t, int id);
    // The reader's status after the list: 1 to go on.
    static int processXmlListNewInternal(void* reader, bool isEmpty, SavedList& list, const std::atomic<bool>& stop);
    static void makeSavedList(SavedList& saved, CreateListFunc createList, void* user);
    void noteDamagedLoad(const ZUString& path, int tracks, int lists);
    // Before a save over the damaged file that was loaded: keeps its copy once one can be made.
    // While none can, the file stays held and the atomic save refuses it with the reason.
    void copyDamagedFileBeforeSaving(const ZUString& path);
    // Whether the load found something other than a regular file at the path (and left it).
    bool foundNoFileWhenRead(const ZUString& path);
    // The lists the file gets, read once, so that the tracks written and the rows written agree.
    std::vector<SavedList> savedLists();
    // Service tracks are kept only while something holds them (the locker, a saved list, a
    // deck that played them, the user's own marks); the others are the service's to tell again.
    void writeTracksLocked(std::ostream& out, const std::vector<SavedList>& lists);
    void writeLists(std::ostream& out, const std::vector<SavedList>& lists);

    void startWorker();
    void removeStaleTagCopiesAsync();
    void addDirAsync(const ZUString& folder, bool recurse, uint64_t listId);
    // The path a file queued alone is added by: as given when a track has it, else cleaned.
    ZUString pathToAdd(const ZUString& given);
    // Adds the files in their order: tags read on several threads, records stored and rows
    // appended a batch at a time.
    // The files were counted as found while their folder was listed.
    void addFilesAsync(const std::vector<ZUString>& paths, uint64_t listId);
    void listFolder(const ZUString& folder, bool recurse, int depth, std::set<ZUFileId>& listed,
                    std::vector<ZUString>& files);
    // What the library read of a file; a file with other values changed since.
    struct FileStamp {
        int64_t size = 0;
        int64_t modifiedSeconds = 0;
        int64_t modifiedNanoseconds = 0;
        ZUFileId file;
        bool operator==(const FileStamp& o) const {
            return size == o.size && modifiedSeconds == o.modifiedSeconds &&
                   modifiedNanoseconds == o.modifiedNanoseconds && file.device == o.file.device &&
                   file.inode == o.file.inode;
        }
    };
    // False when no regular file is at the path; otherNames tells whether it has more than one name.
    static bool readFileStamp(const ZUString& path, FileStamp* out, bool* otherNames = nullptr);
    struct AddedFile {
        ZUString path;
        int id = -1;                               // known or stored
        std::unique_ptr<TZUDatabaseTrack> record;  // a new or changed file's, once its tags are read
        FileStamp stamp;
        bool stamped = false;         // a regular file is there and stamp says which
        bool otherNames = false;      // the file has other names (hard links) than this path
        bool changed = false;         // known, and changed since the library read it
        bool read = false;            // its tags were read, or tried
        int sameAs = -1;              // an earlier file of the addition that is the same file
        bool unplayable = false;      // read, and its audio does not decode
        TZUFileStamp known;           // a known file's stamp as its record holds it
        bool derived = false;         // a known file's record holds what was derived from its audio
        bool printIfMissing = false;  // a print is taken for such a record that has none
        uint64_t print = 0;           // the print of the audio in it, when one was taken
        int64_t lengthMs = -1;        // a changed file's audio length, measured with its print
        bool readAgain = false;       // read whole though unchanged: its mark went, its sound plays
        bool callerOpensIt = false;   // its sound is looked at by the caller, which opens it next
        // Whether storing it changes the library: a record to take or a stamp to keep.
        bool toStore() const { return read || (id >= 0 && sameAs < 0 && stamped && (print != 0 || !known.taken())); }
    };
    // Finds the known tracks among the files (by path, else as the same file reached by another
    // path) and which of them changed since the library read them.
    void identifyFiles(std::vector<AddedFile>& files);
    void findKnownFilesReachedOtherwise(std::vector<AddedFile>& files);
    // The folders of the library's tracks (as paths for the file system), each with its tracks' ids.
    std::vector<std::pair<std::string, std::vector<int>>> tracksByFolder();
    bool changedSinceReadLocked(const TZUDatabaseTrack& t, const FileStamp& now);
    static TZUFileStamp recordStamp(const FileStamp& stamp);
    // Whether the program derived anything from the track's audio (tempo, grid, gain, stripe, what
    // a whole decode lost).
    static bool hasDerivedAudio(const TZUDatabaseTrack& t);
    static void printAudioIfNeeded(AddedFile& file);
    // How the audio at a track's path differs from the audio its record was made of. Each step
    // drops what the one before drops and more (forgetAudio).
    enum class AudioChange {
        kSame,       // the same audio, new tags at most: the record stays
        kLength,     // the same start (its print), trimmed or extended: what was found along its length goes
        kRecording,  // another recording: what was found in its audio goes, with the user's tempo lock
    };
    // From the prints of the two (0: none taken) and whether their lengths differ: a length alone
    // tells the same start only where both prints are known and equal.
    static AudioChange audioChangeBetween(uint64_t print, uint64_t otherPrint, bool otherLength);
    // Whether the file's print or its length shows other audio than the record's analysis was
    // found in, and how.
    static AudioChange audioChangeOf(const TZUDatabaseTrack& stored, const AddedFile& file);
    // Drops from the record what the change leaves untrue; read is what the file gives now (null:
    // nothing could be read).
    static void forgetAudio(TZUDatabaseTrack& stored, const TZUDatabaseTrack* read, AudioChange change);
    // Two lengths of one audio: a file's whole seconds, its packets and its decoded frames differ
    // by less.
    static constexpr int kSameLengthMs = 1000;
    static bool otherLength(int lengthMs, int64_t otherMs);
    // Whether a copy of the record was made while its file held audio of another length (a deck
    // that loaded the song before it was trimmed or extended).
    static bool copiedFromOtherLength(const TZUDatabaseTrack& stored, const TZUDatabaseTrack& copy);
    // The known file's stamp and print into its record; when the audio changed, what it leaves
    // untrue is forgotten. True when what the record shows changed.
    bool takeStampLocked(TZUDatabaseTrack& stored, const AddedFile& file, AudioChange change);
    static void readAddedFile(AddedFile& file);
    // Stores what was read of the files [from, to) (new records, changed ones) under one hold of
    // the lock; the ids of the records changed are appended to changed.
    void storeFilesLocked(std::vector<AddedFile>& files, size_t from, size_t to, std::vector<int>& changed);
    // What an addition found, for its log line: new tracks, files known, and those of them read again.
    struct AddCounts {
        int added = 0;
        int known = 0;
        int readAgain = 0;
        int unplayable = 0;
    };
    void storeAndList(std::vector<AddedFile>& files, size_t from, size_t to, uint64_t listId, AddCounts& counts);
    // One file on the calling thread, known as id (-1 when not by its path): identified, read
    // when new or changed (or readAgain: its sound plays, its mark goes), stored; id becomes its
    // track's. True when a known record changed.
    bool takeFileNow(const ZUString& path, int& id, bool printIfMissing = false, bool readAgain = false,
                     bool callerOpensIt = false);

    // The parts of a record found in its audio, each with the least change that makes it untrue:
    // one table for what a change drops (forgetAudio) and what a copy brings (mergeDerivedAudio).
    struct AudioPart;
    static const std::vector<AudioPart>& audioParts();
    // What updateTrackMerge takes of what analysis found in a copy: all of it from the same
    // audio, what does not hang on the length from the same start, nothing from other audio.
    static void mergeDerivedAudio(TZUDatabaseTrack& s, const TZUDatabaseTrack& t, AudioChange change);
    // Whether a mix point lies inside audio of that length (unknown: it does).
    static bool insideLength(int32_t frame, int lengthMs);
    static ZUString tempoText(float tempo);
    static bool keyText(int keyIndex, ZUString* out);
    static void buildSearchText(TZUDatabaseTrack* t);
    static bool isSearchable(const TZUDatabaseTrack& t) { return t.offlineStatus == 0 || t.offlineStatus == 2; }
    static bool pathNeedsNoFile(const ZUString& path);
    int findIdByPathLocked(const ZUString& path);
    void searchResult(ZUList* list, const std::vector<int>& ids);
    // Appends the ids of the searchable records the current words accept, in store order.
    void scanForCurrentSearch(std::vector<int>& ids);
    static constexpr size_t kParallelSearchTracks = 20000;
    static constexpr size_t kMaxSearchThreads = 4;

    ZUCriticalSection lock_;
    int lastId_ = -1;
    ZUTrackStore records_;
    std::unordered_map<int, TZUDatabaseTrack*> byId_;
    // Paths compare exactly: two names that only collate equal are two files.
    std::unordered_map<std::u16string, int> pathIndex_;
    ZUList* historyList_ = nullptr;
    ZUListRegistry lists_;
    std::vector<int> pendingDirtyIds_;  // rows to mark once the caller's exclusive hold ends

    ZUString query_;
    ZUWordFinder words_[kMaxSearchWords];
    int wordCount_ = 0;
    bool newFlag_ = false;
    std::atomic<bool> searchInMiddleOfWords_{false};

    int highestIdRead_ = -1;
    DamagedLoad damaged_;
    ZUString damagedPath_;  // the damaged file, while no copy of it exists

    std::atomic<uint64_t> changes_{0};
    std::atomic<uint64_t> saveRequests_{0};
    std::mutex saveLock_;  // one save at a time: a later copy is never overwritten by an earlier one

    std::unique_ptr<LoadJob> loadJob_;  // the caller's thread alone starts, finishes and stops it
    std::atomic<float> loadProgress_{-1.0f};

    ZULockFreeQueue<AsyncOp*> asyncOps_{192};
    // Files done (high half) and found (low half), one value so that a reader sees a pair.
    std::atomic<uint64_t> addProgress_{0};
    void addProgressFound(int files);
    void addProgressDone();
    // nothingNew(), one value so that a reader sees its fields together. The worker alone writes it.
    ZUSeqlock<NothingNew> nothingNew_;
    // Queued operations are announced under the lock, so the worker never sleeps through one
    // that came while it was busy or not yet waiting.
    std::mutex workerLock_;
    std::condition_variable workerWake_;
    bool opsQueued_ = false;
    bool workerStop_ = false;
    bool workerBusy_ = false;  // in a pass
    std::condition_variable workerIdle_;
    std::atomic<bool> stopAdding_{false};
    // What the library's readers of files read now: a folder listed, a file looked at or read.
    ZUFilesInHand adding_;
    void announceOps();
    std::once_flag workerStarted_;
    std::once_flag iTunesRead_;
    std::unique_ptr<ZUiTunes> iTunes_;
    // The sweep of tag copies: its folder in hand, and the thread, joined by the destructor.
    mutable std::mutex sweepLock_;
    std::string sweepFolder_;
    std::once_flag sweepStarted_;
    std::thread sweep_;
    // Declared last: stopped and joined before anything it uses goes.
    std::unique_ptr<ZUThread> worker_;
};
