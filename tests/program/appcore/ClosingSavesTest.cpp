// The close's saves: one that cannot write its file is asked about together with the others
// that failed, tried again with the file it failed on, and given up only when the user says so.

#include "TempDir.h"
#include "TestFiles.h"
#include "base/common/ZUDamagedCopy.h"
#include "program/appcore/ZUClosingSaves.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using dravik::test::readTextFile;
using dravik::test::TempDir;
using dravik::test::writeTextFile;

// Sets up a folder that counts as a full disk beside one that does not. dir is declared first
// because the paths after it are built from it. The callables handed to ZUClosingSaves capture
// this fixture, so it has to outlive them: the tests declare it before the closing object.
struct Fixture {
    TempDir dir;
    std::string full = dir.file("full");
    std::string kept = dir.file("kept.xml");
    // Each path a retry was given, in call order; first attempts are not noted here.
    std::vector<std::string> retriedWith;

    Fixture() {
        // The old contents are written before the folder is declared full, so that a later check
        // can tell an untouched file from a saved one.
        std::filesystem::create_directories(full);
        writeTextFile(full + "/a.xml", "a of before");
        writeTextFile(full + "/b.xml", "b of before");
        setFullDiskFolderForTests(full);
    }
    // The setting is global, not part of the fixture: left on, it would reach past this test.
    ~Fixture() { setFullDiskFolderForTests(""); }

    // Two files on the full disk, one elsewhere, and a save that chose not to write.
    void runSaves(ZUClosingSaves& closing) {
        for (const char* name : {"/a.xml", "/b.xml"}) {
            const std::string path = full + name;
            // The first callable owns a copy of path, as the loop's variable ends with each pass.
            // The second takes its path as an argument instead, so retriedWith shows which file
            // the closing object handed back.
            closing.run([path] { return writeFileAtomically(ZUString(path.c_str()), "new"); },
                        [this](const ZUString& at) {
                            retriedWith.push_back(at.toStdString());
                            return writeFileAtomically(at, "new");
                        });
        }
        // This save has no retry callable and needs none here: its file lies outside the full
        // folder.
        closing.run([this] { return writeFileAtomically(ZUString(kept.c_str()), "new"); });
        // Returns false without attempting a write, which must not count as a failure: the tests
        // expect two failures, not three.
        closing.run([] { return false; });
    }
};

TEST(ClosingSaves, FailedFilesAreAskedAboutTogetherAndTriedAgainUntilSavedOrGivenUp) {
    {
        Fixture f;
        ZUClosingSaves closing;
        f.runSaves(closing);
        std::vector<std::vector<ZUSaveFailure>> asked;
        // The callback's answer decides what follows: true tries the failed saves again, false
        // gives up and makes settle return false.
        const bool saved = closing.settle([&](const std::vector<ZUSaveFailure>& failures) {
            asked.push_back(failures);
            // The second question comes once space is free.
            if (asked.size() == 2) setFullDiskFolderForTests("");
            return true;
        });
        EXPECT_TRUE(saved);
        ASSERT_EQ(asked.size(), 2u) << "a try that fails again asks again";
        ASSERT_EQ(asked[0].size(), 2u) << "one question for every file that failed";
        EXPECT_EQ(asked[0][0].path, f.full + "/a.xml");
        EXPECT_EQ(asked[0][0].error, ENOSPC);
        EXPECT_EQ(asked[0][1].path, f.full + "/b.xml");
        EXPECT_EQ(asked[1].size(), 2u);
        // Two rounds of two: the first retry meets a disk still full and leads to the second
        // question, during which the space is freed, so the second retry saves both.
        EXPECT_EQ(f.retriedWith, (std::vector<std::string>{f.full + "/a.xml", f.full + "/b.xml", f.full + "/a.xml",
                                                           f.full + "/b.xml"}));
        EXPECT_EQ(readTextFile(f.full + "/a.xml"), "new");
        EXPECT_EQ(readTextFile(f.full + "/b.xml"), "new");
        EXPECT_EQ(readTextFile(f.kept), "new");
    }
    {
        Fixture f;
        ZUClosingSaves closing;
        f.runSaves(closing);
        int questions = 0;
        // The comma expression counts the question and then answers false, so a second question
        // would show in the count.
        EXPECT_FALSE(closing.settle([&](const std::vector<ZUSaveFailure>&) { return ++questions, false; }));
        EXPECT_EQ(questions, 1);
        // Giving up does not empty the list; both failures can still be read afterwards.
        EXPECT_EQ(closing.failures().size(), 2u);
        EXPECT_EQ(readTextFile(f.full + "/a.xml"), "a of before") << "the file of before stays whole";
        EXPECT_EQ(readTextFile(f.full + "/b.xml"), "b of before");
    }
    {
        // Nothing failed: nothing is asked.
        TempDir dir;
        ZUClosingSaves closing;
        closing.run([&] { return writeFileAtomically(ZUString(dir.file("x.xml").c_str()), "x"); });
        EXPECT_TRUE(closing.settle([](const std::vector<ZUSaveFailure>&) {
            ADD_FAILURE() << "asked with nothing failed";
            return false;
        }));
    }
}

// The close's advice follows what failed: a full disk wants space, a damaged file whose every
// copy's name is taken wants an old copy removed (space would not help it), and a folder put in
// a file's place wants it moved away.
TEST(ClosingSaves, TheAdviceSaysWhatHelpsTheFilesThatFailed) {
    Fixture f;
    const std::string damaged = f.dir.file("preferences.xml");
    writeTextFile(damaged, "<preferences><pref name=\"cut off");
    // Takes the copy names one by one: n = 1 gives ".damaged", n = 2 gives ".damaged-2", and so on
    // up to kMaxDamagedCopies.
    for (int n = 1; n <= kMaxDamagedCopies; ++n)
        writeTextFile(damaged + ".damaged" + (n > 1 ? "-" + std::to_string(n) : ""), "an earlier damage");
    // Confirms that no name is left before the test relies on it; were the naming above to differ
    // from the program's, this would stop the test here.
    ASSERT_TRUE(KeepDamagedCopy(ZUString(damaged.c_str()), kMaxSettingsCopyBytes).isEmpty());
    // The first take discards a failure left by an earlier save, so that the one returned belongs
    // to this write.
    const auto failureOf = [](const std::string& path) {
        takeLastSaveFailure();
        EXPECT_FALSE(writeFileAtomically(ZUString(path.c_str()), "new"));
        return takeLastSaveFailure();
    };
    const std::string folder = f.dir.file("folder.xml");
    std::filesystem::create_directories(folder);
    const ZUSaveFailure noSpace = failureOf(f.full + "/a.xml");
    // The write is refused although there is space, because the damaged content could not be set
    // aside first.
    const ZUSaveFailure noCopy = failureOf(damaged);
    const ZUSaveFailure notAFile = failureOf(folder);
    EXPECT_EQ(noSpace.error, ENOSPC);
    const std::string copy = "remove one of the old copies";
    const std::string moveAway = "move away what is at a file's place";
    // Each flag says whether its phrase must appear, and a false one that it must not. Mixed
    // failures need both pieces of advice: noCopy with noSpace expects the space and the copy
    // phrases, but not the one about moving away.
    const struct {
        std::vector<ZUSaveFailure> failures;
        bool saysSpace, saysCopy, saysMoveAway;
    } cases[] = {{{noSpace}, true, false, false},
                 {{noCopy}, false, true, false},
                 {{noCopy, noSpace}, true, true, false},
                 {{notAFile}, false, false, true},
                 {{notAFile, noSpace}, true, false, true}};
    for (const auto& c : cases) {
        std::string advice = closingSavesAdvice(c.failures).toStdString();
        // Checked before the text is lowered below. The cast matters because a negative char is
        // not a valid argument to isupper.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(advice[0]))) << advice;
        // Any of the phrases may open the sentence and so carry the capital; lowering the whole
        // text lets one spelling match at the start and in the middle.
        for (char& ch : advice)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(advice.find("free some space") != std::string::npos, c.saysSpace) << advice;
        EXPECT_EQ(advice.find(copy) != std::string::npos, c.saysCopy) << advice;
        EXPECT_EQ(advice.find(moveAway) != std::string::npos, c.saysMoveAway) << advice;
        EXPECT_NE(advice.find(" and try again, or quit without saving them"), std::string::npos) << advice;
    }
    EXPECT_EQ(readTextFile(damaged), "<preferences><pref name=\"cut off") << "held, not saved over";
}

}  // namespace
