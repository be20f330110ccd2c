/*
 * Offers the loader lists of missing, incomplete and usable libraries, and checks which one it
 * settles on, what it logs and which function pointers it leaves set.
 */
#include "LogCapture.h"
#include "media/codecs/ZULameLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ZULameLibrary, TakesTheFirstCandidateWithEveryRequiredSymbol) {
    dravik::test::LogCapture log;
    ZULameLibrary library;
    // Candidates are tried in list order: the first path does not exist and the second lacks a
    // required symbol, so the third is taken.
    ASSERT_TRUE(library.load({"/nonexistent/libmp3lame.so.0", FAKE_LAME_NO_VBR_Q, FAKE_LAME_NO_TAGS_FID}));
    EXPECT_STREQ(library.get_lame_version(), "no_tags_fid");  // lame_mp3_tags_fid is optional
    EXPECT_EQ(library.lame_mp3_tags_fid, nullptr);
    EXPECT_NE(library.lame_set_VBR_q, nullptr);
    EXPECT_NE(library.lame_get_lametag_frame, nullptr);
    std::string text = log.text();
    size_t missingFile = text.find("lame: can not load library");
    size_t missingSymbol = text.find("lame: library does not contain standard symbols");
    ASSERT_NE(missingFile, std::string::npos);
    ASSERT_NE(missingSymbol, std::string::npos);
    EXPECT_LT(missingFile, missingSymbol);
}

TEST(ZULameLibrary, WithoutAUsableFileNothingIsLoaded) {
    ZULameLibrary library;
    EXPECT_FALSE(library.load({"/nonexistent/libmp3lame.so.0", FAKE_LAME_NO_VBR_Q}));
    EXPECT_FALSE(library.isLoaded());
    // Null pointers here show that a rejected candidate leaves nothing callable behind.
    EXPECT_EQ(library.lame_init, nullptr);
    EXPECT_EQ(library.lame_get_lametag_frame, nullptr);
}

TEST(ZULameLibrary, FindsTheSystemLibrary) {
    ZULameLibrary library;
    // Needs LAME installed on the machine; without it the test fails, not skips.
    ASSERT_TRUE(library.load(ZULameLibrary::defaultCandidates()));
    EXPECT_NE(library.lame_mp3_tags_fid, nullptr);
    EXPECT_FALSE(std::string(library.get_lame_version()).empty());
}

}  // namespace
