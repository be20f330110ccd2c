/*
 * Lets tests drive list handlers without real windows. A test fills in the answers on the two
 * fakes, triggers a handler, then reads back what the fakes recorded. SetUp installs the fakes,
 * the analysis queue and the two tables into state shared with the handlers, and TearDown takes
 * the queue, the prompt and the main list out again before the base class tears down. One
 * ScriptedPrompt serves both the global dialog provider and the list dialogs' getText, so both
 * routes draw on the same queue of answers.
 */
#pragma once
// The wired node table with the library's browser showing lists in its two track tables, a
// scripted answerer for the list dialogs and the text prompt, and tracks in the real library.

#include "LibraryFixture.h"
#include "WiredNodes.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "library/batchanalysis/BatchAnalysisQueue.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"
#include "program/handlers/ZUHandlerDialogs.h"
#include "program/handlers/ZUListHandlers.h"
#include "skin/gui_nodes/ZUNodeBrowser.h"
#include "skin/gui_nodes/ZUNodeEditText.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"

#include <cstdlib>

#include <deque>
#include <string>
#include <vector>

namespace handlertest {

// Answers every list dialog from the test's script and records what was asked; the questions,
// messages and file choosers go to `questions`, the text prompt to `prompt`.
class FakeListDialogs : public ZUHandlerDialogs {
public:
    // Keeps references only, so both objects must outlive this one.
    FakeListDialogs(FakeDialogs& questions, ZUDialogProvider& prompt) : questions_(questions), prompt_(prompt) {}
    bool confirm(const ZUString& text, const ZUString& caption) override { return questions_.confirm(text, caption); }
    void message(const ZUString& text, const ZUString& caption) override { questions_.message(text, caption); }
    void postMessage(const ZUString& text, const ZUString& caption) override { questions_.postMessage(text, caption); }
    ZUString getText(const ZUString& text, const ZUString& caption, const ZUString& initial) override {
        return prompt_.getText(text, caption, initial);
    }
    ZUString chooseFile(const ZUString& title, const ZUString& folder, const ZUString& filter, bool save) override {
        return questions_.chooseFile(title, folder, filter, save);
    }
    std::vector<ZUString> chooseFiles(const ZUString& title, const ZUString& filter, bool multiple) override {
        asked.push_back("open:" + title.toStdString());
        lastFilter = filter.toStdString();
        lastMultiple = multiple;
        std::vector<ZUString> out;
        for (const std::string& f : files)
            out.emplace_back(f.c_str());
        // The script is good for one chooser: with two paths in files, the first call returns both
        // and the next returns none unless the test refills it.
        files.clear();
        return out;
    }
    ZUString chooseSaveFile(const ZUString& title, const ZUString&) override {
        asked.push_back("save:" + title.toStdString());
        // Unlike files, saveAs is not used up, so later calls return the same path until the test
        // changes it.
        return ZUString(saveAs.c_str());
    }
    ZUString chooseFolder(const ZUString& title) override {
        asked.push_back("folder:" + title.toStdString());
        return ZUString(folder.c_str());
    }
    ZUAddDialogButton runAddDialog(const ZUString&, const ZUString& message) override {
        addMessages.push_back(message.toStdString());
        return addButton;
    }
    bool editTags(ZUTagEditorFields& fields) override {
        // Copied before edit runs, so shownTags holds what the handler offered and not what the
        // test typed.
        shownTags = fields;
        // The edit reaches the caller's fields even when tagsAccepted is false, which lets a test
        // check that a handler ignores changes after a cancel.
        if (edit) edit(fields);
        return tagsAccepted;
    }
    ZUDateChoice selectDate(int64_t& seconds) override {
        // Written whatever dateChoice is, so the caller's value is replaced even on Closed, the
        // default.
        seconds = dateSeconds;
        return dateChoice;
    }
    bool tempoWindowOpen() override { return tempoOpen; }
    bool tempoWindowActive() override { return tempoActive; }
    void closeTempoWindow() override {
        tempoOpen = false;
        tempoLog.push_back("closed");
    }
    void openTempoWindow(int deck, float tempo, const ZUString& text) override {
        tempoOpen = true;
        // Deck 1 with text "abc" logs "open 1 abc"; the tempo goes to tempoAtOpen as a number, so
        // tests need not parse it. tempoActive is left to the test.
        tempoLog.push_back("open " + std::to_string(deck) + " " + text.toStdString());
        tempoAtOpen = tempo;
    }
    bool pressTempoWindowButton(ZUTempoWindowButton button) override {
        // A press with no window open is refused and leaves no trace in tempoLog.
        if (!tempoOpen) return false;
        tempoLog.push_back("press " + std::to_string(button));
        return true;
    }
    void reorderColumns(ZUNodePlaylist* table) override { columnTables.push_back(table); }
    void showInfoWindow(const ZUString& path) override { infoImages.push_back(path.toStdString()); }

    std::vector<std::string> asked;
    std::string lastFilter;
    bool lastMultiple = false;
    std::vector<std::string> files;
    std::string saveAs;
    std::string folder;
    ZUAddDialogButton addButton = kAddDialogClosed;
    std::vector<std::string> addMessages;
    ZUTagEditorFields shownTags;
    std::function<void(ZUTagEditorFields&)> edit;
    bool tagsAccepted = true;
    int64_t dateSeconds = 0;
    ZUDateChoice dateChoice = ZUDateChoice::Closed;
    bool tempoOpen = false;
    bool tempoActive = false;
    float tempoAtOpen = 0;
    std::vector<std::string> tempoLog;
    std::vector<ZUNodePlaylist*> columnTables;
    std::vector<std::string> infoImages;

private:
    FakeDialogs& questions_;
    ZUDialogProvider& prompt_;
};

// The singer prompt's answers, in order; "" (cancel) once they run out.
class ScriptedPrompt : public ZUDialogProvider {
public:
    bool confirm(const ZUString&, const ZUString&) override { return true; }
    void message(const ZUString&, const ZUString&) override {}
    ZUString getText(const ZUString&, const ZUString&, const ZUString& initial) override {
        // Recorded before the queue is checked, so cancelled prompts count too: with one answer
        // queued, two calls leave two entries in defaults.
        defaults.push_back(initial.toStdString());
        if (answers.empty()) return ZUString();
        std::string next = answers.front();
        answers.pop_front();
        return ZUString(next.c_str());
    }
    std::deque<std::string> answers;
    std::vector<std::string> defaults;
};

class ListFixture : public WiredNodes {
protected:
    void SetUp() override {
        WiredNodes::SetUp();
        // Without the toolkit the node pointers stay null, which is why TearDown makes the same
        // check before using them.
        if (!toolkitStarted) return;
        // Without this variable no language file is loaded here, so tests should not count on its
        // texts.
        if (const char* source = std::getenv("DRAVIK_SOURCE_DIR"))
            LoadLanguage(ZUString((std::string(source) + "/resources/languages/language.xml").c_str()));
        wireAll();
        setDialogProvider(&prompt);
        handlerContext().dialogs = &listDialogsFake;
        handlerContext().engine->analysisQueue = &analysisQueue;
        mainTable = as<ZUNodePlaylist>("playlist", -1);
        sideTable = as<ZUNodePlaylist>("sidelist", -1);
        browser = as<ZUNodeBrowser>("browser", -1);
        search = as<ZUNodeEditText>("et_search", -1);
        browser->setNodePlaylist(mainTable, sideTable);
        browser->forceInitWhenNotVisible();
        main = dravik::test::makeList(&library_);
        showIn(mainTable, main.get());
        showIn(sideTable, browser->getSpecialList(kSpecialAutomix));
        // Gives handlers that go by the last focused table a known starting point, with no click
        // needed.
        handlerContext().lastFocusedPlaylist = mainTable;
    }
    void TearDown() override {
        if (toolkitStarted) {
            // The queue is a member of this fixture, so the engine must drop its pointer before
            // the fixture is destroyed.
            handlerContext().engine->analysisQueue = nullptr;
            setDialogProvider(nullptr);
            // Back to default links, so that those set by one test do not reach the next.
            listLinks() = ZUListLinks();
            // The side list came from the browser, so it is emptied here and not deleted.
            if (ZUList* side = sideList()) side->clear();
            // The table must let go of the list before main.reset() frees it, or it would keep a
            // dangling pointer.
            mainTable->changeList(nullptr);
            mainTable->forceInitWhenNotVisible();
            main.reset();
        }
        WiredNodes::TearDown();
    }

    static void showIn(ZUNodePlaylist* table, ZUList* list) {
        table->changeList(list);
        table->forceInitWhenNotVisible();
    }
    // Null when SetUp stopped early and there is no side table.
    ZUList* sideList() const { return sideTable ? sideTable->getList() : nullptr; }
    // A library track with the given path and media type, appended to list when given.
    int track(const std::string& path, int mediaType, ZUList* list = nullptr) {
        // Starts from makeTrack's defaults, so only the path and media type differ between tracks
        // made here.
        TZUDatabaseTrack t = dravik::test::makeTrack({});
        t.tags[TagFileName] = ZUString(path.c_str());
        t.mediaType = mediaType;
        const int id = library_.addOrUpdate(&t);
        if (list) {
            TZUListTrack row;
            row.trackId = id;
            list->addLine(row, -1, false, true);
        }
        // The library id, not a row number; it is returned with or without a list.
        return id;
    }
    // Gives one entry per row, so index i matches row i of the list, which must not be null.
    std::vector<std::string> singers(ZUList* list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->getCount(); ++i)
            out.push_back(list->getSingerName(i).toStdString());
        return out;
    }

    ScriptedPrompt prompt;
    ZUBatchAnalysisQueue analysisQueue{&library_};
    FakeDialogs dialogs;
    // Must stay declared after dialogs and prompt: members are built in order and destroyed in
    // reverse, so the references it holds remain valid throughout.
    FakeListDialogs listDialogsFake{dialogs, prompt};
    ZUNodePlaylist* mainTable = nullptr;
    ZUNodePlaylist* sideTable = nullptr;
    ZUNodeBrowser* browser = nullptr;
    ZUNodeEditText* search = nullptr;
    // Owns the list that mainTable shows.
    dravik::test::ListPtr main;
};

}  // namespace handlertest
