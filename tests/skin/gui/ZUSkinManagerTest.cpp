/*
 * Writes small skin XML files into temporary folders, lets a ZUSkinManager read them, and checks
 * which skins, keys and images come back. The helpers build the XML text and the folders; each
 * test then loads them through addSkinsFromFolder(), addInstalledSkins() or a direct
 * processXmlFile() call before it queries the manager. Folders and files must exist before the
 * manager reads them, and each test has its own TempDir, so no skins carry over between tests.
 */
#include "skin/gui/ZUSkinManager.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

using dravik::test::TempDir;

namespace {
// The value is text, not a number, so that a test can also write something unparsable such as
// "abc".
struct Ratio {
    std::string value;
    std::vector<int> widths;  // images "w.png" of width w and height w / 2
};

// Values go into the XML unescaped, so names must not contain quotes or markup. extraImage is
// repeated inside each aspect ratio block, not added once per skin.
std::string skinXml(const std::string& name, int version, int w, int h, const std::vector<Ratio>& ratios,
                    const std::string& extraImage = "") {
    std::string x = "<?xml version=\"1.0\"?>\n<skin targetversion=\"" + std::to_string(version) + "\" skinname=\"" +
                    name + "\" screenwidth=\"" + std::to_string(w) + "\" screenheight=\"" + std::to_string(h) +
                    "\">\n<aspectratios_supported>\n";
    for (const Ratio& r : ratios) {
        x += "<aspectratio_supported name=\"r" + r.value + "\" aspectratio=\"" + r.value + "\">\n";
        for (int width : r.widths)
            x += "<image name=\"" + std::to_string(width) + ".png\" resolutionx=\"" + std::to_string(width) +
                 "\" resolutiony=\"" + std::to_string(width / 2) + "\"/>\n";
        x += extraImage + "</aspectratio_supported>\n";
    }
    return x + "</aspectratios_supported>\n</skin>\n";
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the manager opens it. A failed open goes unreported here and would only show up as a
// missing skin.
void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// mkdir() creates one level only, so a parent such as "res" has to be made before "res/skins".
std::string folder(const TempDir& dir, const std::string& name) {
    std::string path = dir.file(name);
    mkdir(path.c_str(), 0755);
    return path;
}
}  // namespace

TEST(ZUSkinManager, CataloguesValidSkinsUnderNameAndLabel) {
    TempDir dir;
    std::string shipped = folder(dir, "skins");
    std::string user = folder(dir, "user");
    // Of these six files only club.xml gets in. The others each break one condition: target
    // version 2, no images, a root element other than skin, XML that is never closed, and a file
    // name not ending in .xml.
    write(shipped + "/club.xml", skinXml("Club", 3, 1280, 800, {{"1.6", {1280}}}));
    write(shipped + "/old.xml", skinXml("Old", 2, 1280, 800, {{"1.6", {1280}}}));
    write(shipped + "/noimages.xml", skinXml("Empty", 3, 1280, 800, {{"1.6", {}}}));
    write(shipped + "/other.xml", "<notaskin targetversion=\"3\"/>");
    write(shipped + "/broken.xml", "<skin targetversion=\"3\"");
    write(shipped + "/readme.txt", skinXml("Text", 3, 1280, 800, {{"1.6", {1280}}}));
    write(user + "/a.xml", skinXml("Club", 3, 1920, 1080, {{"1.778", {1920}}}));
    write(user + "/b.xml", skinXml("Club", 3, 1024, 600, {{"1.778", {1024}}}));

    ZUSkinManager manager;
    manager.addSkinsFromFolder(shipped.c_str(), nullptr);
    manager.addSkinsFromFolder(user.c_str(), ZUSkinManager::kUserLabel);
    // The two entries are "Club" and "Club [u]"; the label keeps the user's skin from replacing
    // the shipped one of the same name.
    ASSERT_EQ(manager.getTotalSkins(), 2);

    char path[TSkinDetails::kPathSize];
    char name[TSkinDetails::kNameSize];
    int w = 0, h = 0;
    ASSERT_EQ(manager.getSkinDetails("Club", path, name, &w, &h), 1);
    EXPECT_EQ(std::string(path), shipped + "/club.xml");
    EXPECT_EQ(std::string(name), "Club");
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 800);
    // Two files with the same name in one folder: one replaced the other, whichever came later.
    ASSERT_EQ(manager.getSkinDetails("Club [u]", path, name, &w, &h), 1);
    EXPECT_TRUE(std::string(path) == user + "/a.xml" || std::string(path) == user + "/b.xml");

    // The buffers still hold the values of the lookup before, so these checks show that a failed
    // lookup clears them.
    EXPECT_EQ(manager.getSkinDetails("Old", path, name, &w, &h), 0);
    EXPECT_EQ(std::string(path), "");
    EXPECT_EQ(w, 0);
}

TEST(ZUSkinManager, AspectRatioBelowOneReadsAsDefault) {
    TempDir dir;
    // The first ratio parses but is below 1, the second is not a number. Both entries stay in the
    // list with the default ratio instead of being dropped.
    write(dir.file("s.xml"), skinXml("S", 3, 800, 600, {{"0.5", {800}}, {"abc", {800}}}));
    ZUSkinManager manager;
    TSkinDetails details;
    char key[ZUSkinManager::kKeySize];
    ASSERT_TRUE(manager.processXmlFile(dir.file("s.xml").c_str(), "lbl", &details, key, true));
    EXPECT_STREQ(key, "S lbl");
    ASSERT_EQ(details.aspectRatios.size(), 2u);
    EXPECT_FLOAT_EQ(details.aspectRatios[0].aspectRatio, ZUSkinManager::kDefaultAspectRatio);
    EXPECT_FLOAT_EQ(details.aspectRatios[1].aspectRatio, ZUSkinManager::kDefaultAspectRatio);
    EXPECT_FALSE(manager.processXmlFile(nullptr, nullptr, &details, key, true));
}

TEST(ZUSkinManager, ImageNamesLeavingTheSkinFolderAreDropped) {
    TempDir dir;
    // One name climbs out of the folder, one is absolute, and one resolves to the folder itself.
    // All three images are larger than 800x400 yet fit the 1000x625 window, so if one were kept it
    // would be picked over 800.png.
    std::string evil =
        "<image name=\"../../etc/x.png\" resolutionx=\"900\" resolutiony=\"500\"/>"
        "<image name=\"/etc/y.png\" resolutionx=\"901\" resolutiony=\"500\"/>"
        "<image name=\"sub/..\" resolutionx=\"902\" resolutiony=\"500\"/>";
    write(dir.file("s.xml"), skinXml("S", 3, 800, 600, {{"1.6", {800}}}, evil));
    ZUSkinManager manager;
    manager.addSkinsFromFolder(dir.path().c_str(), nullptr);
    ZUString xml, image;
    int w = 0, h = 0;
    ASSERT_TRUE(manager.getBestSkinDetailsForResolution("S", 1000, 625, xml, image, w, h));
    EXPECT_EQ(image.toStdString(), dir.file("800.png"));
}

TEST(ZUSkinManager, BestImageForWindow) {
    struct Case {
        std::vector<Ratio> ratios;
        int windowW, windowH;
        int expectWidth;  // 0: none fits
    };
    // The ratio is chosen before the image. 1920x1080 is 1.778, so that block is searched and 2560
    // is too wide, leaving 1920. 1920x1200 is 1.6 and selects the other block. For 1500x1000 the
    // ratio is 1.5, 0.25 from both blocks, and 1000 is expected although 1100 would fit too.
    const Case cases[] = {
        {{{"1.6", {1280}}, {"1.778", {1280, 1920, 2560}}}, 1920, 1080, 1920},
        {{{"1.6", {1280, 1920}}, {"1.778", {1280}}}, 1920, 1200, 1920},
        {{{"1.778", {2560}}}, 1920, 1080, 0},
        // Nearest aspect ratio must lie within 1.0 of the window's.
        {{{"3.5", {1024}}}, 1024, 1024, 0},
        // Equal distance: the first in file order.
        {{{"1.25", {1000}}, {"1.75", {1100}}}, 1500, 1000, 1000},
        {{{"1.6", {0, 800}}}, 800, 500, 800},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The skin's own 100x100 screen size plays no part in the expected image sizes.
        write(dir.file("s.xml"), skinXml("S", 3, 100, 100, c.ratios));
        ZUSkinManager manager;
        manager.addSkinsFromFolder(dir.path().c_str(), nullptr);
        ZUString xml, image;
        int w = -7, h = -7;
        bool found = manager.getBestSkinDetailsForResolution("S", c.windowW, c.windowH, xml, image, w, h);
        // Adds the window size to failure messages until the end of this pass. Two cases share
        // 1920x1080, so the size alone does not always identify the case.
        SCOPED_TRACE(std::to_string(c.windowW) + "x" + std::to_string(c.windowH));
        EXPECT_EQ(found, c.expectWidth > 0);
        if (c.expectWidth > 0) {
            EXPECT_EQ(w, c.expectWidth);
            EXPECT_EQ(h, c.expectWidth / 2);
            EXPECT_EQ(xml.toStdString(), dir.file("s.xml"));
            EXPECT_EQ(image.toStdString(), dir.file(std::to_string(c.expectWidth) + ".png"));
        }
    }
    ZUSkinManager empty;
    ZUString xml, image;
    int w = 0, h = 0;
    EXPECT_FALSE(empty.getBestSkinDetailsForResolution("S", 1920, 1080, xml, image, w, h));
}

TEST(ZUSkinManager, ChoosesSkinByFileNameNameOrScreenSize) {
    TempDir dir;
    std::string a = folder(dir, "a");
    std::string mainFolder = folder(dir, "mainstuff");
    // "Aaa" sorts first but only its folder contains "main".
    write(mainFolder + "/x.xml", skinXml("Aaa", 3, 1280, 800, {{"1.6", {1280}}}));
    write(a + "/main.xml", skinXml("Zed", 3, 1024, 768, {{"1.333", {1024}}}));
    write(a + "/big.xml", skinXml("Big", 3, 1920, 1080, {{"1.778", {1920}}}));
    ZUSkinManager manager;
    manager.addSkinsFromFolder(mainFolder.c_str(), nullptr);
    manager.addSkinsFromFolder(a.c_str(), nullptr);

    char key[ZUSkinManager::kKeySize];
    // A match in the file name beats one in the folder, so main.xml wins although "Aaa" comes
    // first.
    ASSERT_EQ(manager.getSkinFromPartialFilename("main", key), 1);
    EXPECT_STREQ(key, "Zed");
    // No file name contains "stuff", so the match comes from the folder part of the path.
    ASSERT_EQ(manager.getSkinFromPartialFilename("stuff", key), 1);
    EXPECT_STREQ(key, "Aaa");
    EXPECT_EQ(manager.getSkinFromPartialFilename("nothing", key), 0);
    EXPECT_STREQ(key, "");
    EXPECT_EQ(manager.getSkinFromPartialFilename("main", nullptr), 0);

    // A matching name outranks the size: Big is 1920x1080 and is still returned for 800x600.
    ASSERT_EQ(manager.getBestSkinForResolution("big", 800, 600, key), 1);
    EXPECT_STREQ(key, "Big");
    ASSERT_EQ(manager.getBestSkinForResolution(nullptr, 1280, 800, key), 1);
    EXPECT_STREQ(key, "Aaa");
    // An unmatched name falls back to the size. No skin is exactly 1920x1200, and Big at 1920x1080
    // is the one chosen.
    ASSERT_EQ(manager.getBestSkinForResolution("unknown", 1920, 1200, key), 1);
    EXPECT_STREQ(key, "Big");
    // The narrowest skin is 1024 wide, so none fits into 1000x700.
    EXPECT_EQ(manager.getBestSkinForResolution(nullptr, 1000, 700, key), 0);
}

TEST(ZUSkinManager, InstalledFoldersAndUserLabel) {
    TempDir dir;
    std::string resources = folder(dir, "res");
    for (const char* sub : {"skins", "skins-zola", "skins-brelt"})
        folder(dir, std::string("res/") + sub);
    std::string data = folder(dir, "data");
    // The data folder uses "Skins" with a capital S, unlike "skins" under the resources; the
    // difference matters on a case-sensitive file system.
    folder(dir, "data/Skins");
    write(resources + "/skins/a.xml", skinXml("A", 3, 1280, 800, {{"1.6", {1280}}}));
    write(resources + "/skins-zola/z.xml", skinXml("Z", 3, 1280, 800, {{"1.6", {1280}}}));
    write(resources + "/skins-brelt/b.xml", skinXml("B", 3, 1280, 800, {{"1.6", {1280}}}));
    write(data + "/Skins/a.xml", skinXml("A", 3, 1280, 800, {{"1.6", {1280}}}));
    ZUSkinManager manager;
    manager.addInstalledSkins(resources.c_str(), data.c_str());
    std::vector<std::string> keys;
    for (const auto& entry : manager.getSkins())
        keys.push_back(entry.first);
    // Only the skin from the data folder gets the label, so both "A" entries survive. The
    // comparison also fixes the order in which getSkins() iterates.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "A [u]", "B", "Z"}));
}
