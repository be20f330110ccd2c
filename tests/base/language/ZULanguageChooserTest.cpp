// The language chooser filled by a scan, on a real toolkit control.

#include "base/language/ZULanguage.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/frame.h>

#include <cstdlib>
#include <fstream>

namespace {

// The temporary stream closes at the end of the statement, so the file is complete on disk before
// a scan reads it. The attributes go in verbatim and the root has no children.
void writeLanguage(const std::string& path, const std::string& attributes) {
    std::ofstream(path) << "<languagestrings " << attributes << "/>\n";
}

TEST(ZULanguageChooser, ScanFillsTheChooserAndSelectsEnglish) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // wxEntryStart uses the application object already installed, so this comes first;
    // wxEntryCleanup deletes it.
    wxApp::SetInstance(new wxApp);
    ASSERT_TRUE(wxEntryStart(argc, argv));
    {
        wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "languages");
        wxChoice* chooser = new wxChoice(frame, wxID_ANY);
        // A row left from before shows that the scan clears the control: the count below is 2, not
        // 3.
        chooser->Append("stale entry");

        dravik::test::TempDir dir;
        writeLanguage(dir.file("de.xml"), "language=\"german\" locale=\"Deutsch\" targetversion=\"100\"");
        writeLanguage(dir.file("en.xml"), "language=\"english\" locale=\"English\" targetversion=\"100\"");
        const ZULanguageScan scan = ScanForLanguages(ZUString(dir.path().c_str()), chooser);
        ASSERT_EQ(chooser->GetCount(), 2u);
        EXPECT_EQ(chooser->GetStringSelection(), "English (english)");
        // The row number is also the index into the scan result, so both must keep the same order.
        EXPECT_EQ(scan.filename(chooser->GetSelection()).toStdString(), dir.file("en.xml"));

        dravik::test::TempDir empty;
        ScanForLanguages(ZUString(empty.path().c_str()), chooser);
        EXPECT_EQ(chooser->GetCount(), 0u);
        EXPECT_EQ(chooser->GetSelection(), wxNOT_FOUND);
        // Destroying the frame takes its child chooser along, and this has to happen before the
        // toolkit is shut down.
        frame->Destroy();
    }
    wxEntryCleanup();
}

}  // namespace
