// The default overlay list: it reads as an overlay list, and every medium it names is beside it.

#include "ResourceFiles.h"
#include "base/common/ZUXml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(DefaultOverlays, NameOnlyMediaThatShipWithThem) {
    const std::string folder = dravik::test::resourcesDir("overlays/");
    xmlDoc* doc = readXMLFile((folder + "default.xml").c_str());
    ASSERT_NE(doc, nullptr);
    xmlNode* root = xmlDocGetRootElement(doc);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "overlays");
    int overlays = 0, enabled = 0;
    for (xmlNode* item = root->children; item; item = item->next) {
        if (item->type != XML_ELEMENT_NODE) continue;
        ++overlays;
        // Enabled overlays are counted apart from the total, since a list whose entries are all
        // switched off would pass every other check here.
        enabled += decodeBooleanNode(item, "enabled") ? 1 : 0;
        xmlChar* type = xmlGetProp(item, BAD_CAST "type");
        xmlChar* file = xmlGetProp(item, BAD_CAST "file");
        const std::string kind = type ? reinterpret_cast<const char*>(type) : "";
        const std::string media = file ? reinterpret_cast<const char*>(file) : "";
        // xmlGetProp returns a copy the caller must free, or null when the attribute is absent.
        // Both values are already in std::string by now, absent ones as empty text.
        xmlFree(type);
        xmlFree(file);
        EXPECT_TRUE(kind == "text" || kind == "imageOrVideo") << kind;
        if (kind == "imageOrVideo") {
            // The name must have no slash, so that joining it to the folder can only mean a file
            // directly beside default.xml. Text overlays need no file.
            EXPECT_TRUE(!media.empty() && media.find('/') == std::string::npos) << media;
            EXPECT_TRUE(std::filesystem::is_regular_file(folder + media)) << media;
        }
    }
    closeXMLFile(doc);
    EXPECT_GE(overlays, 1);
    EXPECT_GE(enabled, 1);
}

}  // namespace
