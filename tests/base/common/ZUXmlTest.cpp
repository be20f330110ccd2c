/*
 * Writes small XML files into a temporary folder and checks how they are read, as a tree and
 * through the streaming reader, and how they are written. The tree tests share a fixture that
 * holds the open document; nodes point into it, so they are valid only until it is closed.
 * LogCapture objects live in short blocks, created before the calls whose messages they check. The
 * remaining tests cover documents that declare entities, paths that lead to no regular file, and
 * the replacement of a file on close.
 */
#include "LogCapture.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUXml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using dravik::test::LogCapture;
using dravik::test::TempDir;

using dravik::test::readTextFile;
using dravik::test::writeTextFile;

// Gives six bytes of room for each input byte, the length of "&quot;", plus one for the
// terminator. Returning through c_str() ends the result at the terminator and drops the unused
// zeros behind it.
std::string escape(const std::string& in) {
    std::string out(in.size() * 6 + 1, '\0');
    EscapeStrForXML(in.c_str(), out.data());
    return out.c_str();
}

TEST(ZUXml, Escaping) {
    EXPECT_EQ(escape("a<b & \"c\""), "a&lt;b &amp; &quot;c&quot;");
    EXPECT_EQ(escape("it's >"), "it&#39;s &gt;");
    // A control character XML does not allow becomes a space. Tab, newline and carriage return
    // become character references, because a parser would turn the raw characters into spaces
    // inside an attribute. The literal is split so that the b is not read as part of the hex
    // escape.
    EXPECT_EQ(escape("a\x07"
                     "b\tc\nd\re"),
              "a b&#x09;c&#x0A;d&#x0D;e");
    // U+FFFF and U+FFFE are not allowed in XML and vanish. U+FFFD on the next line starts with the
    // same two bytes, so the third byte has to decide.
    EXPECT_EQ(escape("x\xEF\xBF\xBFy\xEF\xBF\xBEz"), "xyz");
    EXPECT_EQ(escape("caf\xC3\xA9 \xEF\xBF\xBD"), "caf\xC3\xA9 \xEF\xBF\xBD");  // other characters pass
    EXPECT_EQ(escape("\xEF\xBF"), "\xEF\xBF");                                  // cut sequence at the end
    // Each apostrophe becomes the five bytes of "&#39;", hence 500.
    std::string worst(100, '\'');
    EXPECT_EQ(escape(worst).size(), 500u);
}

// Owns the document that a test opens. doc_ starts as null and stays null when opening fails, so
// TearDown also runs closeXMLFile on null. Only the document held at the end is closed there; a
// test that parses one by other means has to free it itself.
class ZUXmlFile : public ::testing::Test {
protected:
    // Returns the root node, or null if the file is refused or its root has another name. The node
    // belongs to doc_ and must not be used after the test body.
    xmlNode* open(const std::string& body, const char* root = "settings") {
        std::string path = dir_.file("f.xml");
        writeTextFile(path, body);
        xmlNode* node = nullptr;
        if (!openXMLFile(path.c_str(), root, &doc_, &node, 0, 0)) return nullptr;
        return node;
    }
    void TearDown() override { closeXMLFile(doc_); }
    TempDir dir_;
    xmlDoc* doc_ = nullptr;
};

TEST_F(ZUXmlFile, AttributeRules) {
    std::string longText(10000, 'x');
    // The character occupies bytes 8190 and 8191. Keeping 8191 bytes would leave its first half at
    // the end, so the expected text stops at 8190.
    longText.replace(8190, 2, "\xC3\xA9");  // a two-byte character across the cut
    xmlNode* root = open(
        "<settings b1=\"yes\" b2=\"Y\" b3=\"true\" b4=\"ok\" b5=\"1\" b6=\"on\" b7=\"2\""
        " i1=\"12abc\" i2=\"  -7\" i3=\"x\" f1=\"2.5\" f2=\"-0.125e1\" s=\"caf&#233; &amp; co\""
        " long=\"" +
        longText + "\" al=\"TopRight\" al2=\"middle\" st=\"BoldItalic\"/>");
    ASSERT_NE(root, nullptr);
    // "yes", "Y", "true", "ok" and "1" count as true. Everything in the second list is false, and
    // so is an absent attribute, so the result does not tell "absent" from "no".
    for (const char* name : {"b1", "b2", "b3", "b4", "b5"})
        EXPECT_TRUE(decodeBooleanNode(root, name)) << name;
    for (const char* name : {"b6", "b7", "absent"})
        EXPECT_FALSE(decodeBooleanNode(root, name)) << name;

    bool found = true;
    // Reading skips leading blanks and stops at the first character that is no digit, so "12abc"
    // gives 12 and "x" gives 0. An absent attribute gives -1, which a file could also contain;
    // only the found flag tells the two apart.
    EXPECT_EQ(decodeIntNode(root, "i1", &found), 12);
    EXPECT_TRUE(found);
    EXPECT_EQ(decodeIntNode(root, "i2"), -7);
    EXPECT_EQ(decodeIntNode(root, "i3"), 0);
    EXPECT_EQ(decodeIntNode(root, "absent", &found), -1);
    EXPECT_FALSE(found);

    // Exponents are understood: -0.125e1 is -1.25. An absent float gives 0, unlike the -1 of an
    // absent integer.
    EXPECT_FLOAT_EQ(decodeFloatNode(root, "f1"), 2.5f);
    EXPECT_FLOAT_EQ(decodeFloatNode(root, "f2"), -1.25f);
    EXPECT_FLOAT_EQ(decodeFloatNode(root, "absent", &found), 0.0f);
    EXPECT_FALSE(found);

    // References are already resolved in the value: "&#233;" arrives as two UTF-8 bytes and
    // "&amp;" as a plain ampersand.
    EXPECT_EQ(decodeStrNode2(root, "s", &found).toStdString(), "caf\xC3\xA9 & co");
    EXPECT_TRUE(found);
    EXPECT_EQ(decodeStrNode2(root, "absent", &found).len(), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(decodeStrNode2(root, "long").toStdString(), std::string(8190, 'x'));  // cut before the character

    // This variant returns raw libxml2 memory that the caller must release with xmlFree, or null
    // if the attribute is absent. The ZUString variant above leaves nothing to release.
    xmlChar* raw = decodeStrNode1(root, "i1");
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(raw), "12abc");
    xmlFree(raw);
    EXPECT_EQ(decodeStrNode1(root, "absent"), nullptr);

    // An unknown word and an absent attribute both give -1.
    EXPECT_EQ(decodeTextAlignNode(root, "al"), 2);
    EXPECT_EQ(decodeTextAlignNode(root, "al2"), -1);
    EXPECT_EQ(decodeTextAlignNode(root, "absent"), -1);
    EXPECT_EQ(decodeTextStyleNode(root, "st"), 2);
    EXPECT_EQ(decodeTextStyleNode(root, "absent"), -1);
}

TEST_F(ZUXmlFile, OpeningChecksTheRootAndLogs) {
    std::string path = dir_.file("f.xml");
    xmlNode* node = nullptr;
    {
        LogCapture log;
        writeTextFile(path, "<settings/>");
        EXPECT_FALSE(openXMLFile(path.c_str(), "preferences", &doc_, &node, 0, 0));
        // A document with the wrong root is not handed out, so the caller has nothing to close
        // after a failure.
        EXPECT_EQ(doc_, nullptr);
        EXPECT_NE(log.text().find("error: XML root node is NOT 'preferences' in '" + path + "'"), std::string::npos);
    }
    {
        LogCapture log;
        writeTextFile(path, "<settings><unclosed></settings>");
        EXPECT_FALSE(openXMLFile(path.c_str(), "settings", &doc_, &node, 0, 0));
        EXPECT_NE(log.text().find("error: XML not parsed successfully '" + path + "'"), std::string::npos);
    }
    {
        // The last argument decides whether a missing file or a null path is logged. With 0 both
        // stay silent, while the wrong root and the malformed text above are logged even then.
        LogCapture log;
        EXPECT_FALSE(openXMLFile(dir_.file("missing.xml").c_str(), "settings", &doc_, &node, 0, 0));
        EXPECT_FALSE(openXMLFile(nullptr, "settings", &doc_, &node, 0, 0));
        EXPECT_EQ(log.text(), "");
        EXPECT_FALSE(openXMLFile(dir_.file("missing.xml").c_str(), "settings", &doc_, &node, 0, 1));
        EXPECT_FALSE(openXMLFile(nullptr, "settings", &doc_, &node, 0, 1));
        std::string text = log.text();
        EXPECT_NE(text.find("error: file does not exist"), std::string::npos);
        EXPECT_NE(text.find("error: params not ok (NULL)"), std::string::npos);
    }
    writeTextFile(path, "<settings><first a=\"1\"/><second/></settings>");
    {
        LogCapture log;
        // With both flags set, success is logged too and the node is the first child instead of
        // the root: "first", not "settings". The document still has to be closed through doc_.
        ASSERT_TRUE(openXMLFile(path.c_str(), "settings", &doc_, &node, 1, 1));
        EXPECT_NE(log.text().find("XML parsed OK"), std::string::npos);
    }
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(node->name), "first");
    EXPECT_EQ(decodeIntNode(node, "a"), 1);
}

TEST_F(ZUXmlFile, ExternalEntitiesAndNetworkAreNeverFetched) {
    std::string secret = dir_.file("secret.txt");
    writeTextFile(secret, "SECRET-CONTENT");
    std::string path = dir_.file("f.xml");
    writeTextFile(path,
                  "<?xml version=\"1.0\"?>\n<!DOCTYPE settings [\n<!ENTITY leak SYSTEM \"file://" + secret +
                      "\">\n<!ENTITY remote SYSTEM \"http://127.0.0.1:1/x\">\n]>\n<settings>&leak;&remote;</settings>");
    xmlNode* node = nullptr;
    // Refusing the file and opening it without the entity's text are both accepted here; what
    // counts is that the content of the other file does not appear.
    if (openXMLFile(path.c_str(), "settings", &doc_, &node, 0, 0)) {
        ZUString content;
        XMLGetNodeContentString(node, content);
        EXPECT_EQ(content.toStdString().find("SECRET"), std::string::npos);
    }
    // The streaming reader does open this file, so every value it delivers is collected and
    // searched.
    xmlTextReaderPtr reader = openXMLReader(path.c_str());
    ASSERT_NE(reader, nullptr);
    std::string all;
    // The call returns 1 for each node, 0 at the end and a negative value on an error, so the loop
    // also ends at an unresolved entity.
    while (xmlTextReaderRead(reader) == 1) {
        const xmlChar* value = xmlTextReaderConstValue(reader);
        if (value) all += reinterpret_cast<const char*>(value);
    }
    xmlFreeTextReader(reader);
    EXPECT_EQ(all.find("SECRET"), std::string::npos);
}

// One 100 KB entity used 50,000 times in a 250 KB file expands to 5 GB when read.
std::string entityBomb(const char* root) {
    // The same run of references goes into an attribute and into a child element, so that reading
    // attributes and reading content are both put to the test.
    std::string uses;
    for (int i = 0; i < 50000; ++i)
        uses += "&e;";
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE " + std::string(root) + " [\n<!ENTITY e \"" + std::string(100000, 'x') +
           "\">\n]>\n<" + root + " name=\"" + uses + "\"><key>" + uses + "</key></" + root + ">";
}

TEST_F(ZUXmlFile, DocumentsDeclaringEntitiesAreRefused) {
    std::string path = dir_.file("f.xml");
    writeTextFile(path, entityBomb("settings"));
    xmlNode* node = nullptr;
    {
        LogCapture log;
        EXPECT_FALSE(openXMLFile(path.c_str(), "settings", &doc_, &node, 0, 0));
        EXPECT_EQ(readXMLFile(path.c_str()), nullptr);
        EXPECT_NE(log.text().find("error: XML declares entities, refused '" + path + "'"), std::string::npos);
    }
    // A tree parsed elsewhere gives no value either, so no read expands the entity.
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, kZUXmlParseOptions | XML_PARSE_NOERROR);
    ASSERT_NE(doc, nullptr);
    xmlNode* root = xmlDocGetRootElement(doc);
    bool found = true;
    // The attribute exists, yet it is reported as not found, with an empty value. Callers thus
    // treat it like an absent one.
    EXPECT_EQ(decodeStrNode2(root, "name", &found).toStdString(), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(decodeStrNode1(root, "name"), nullptr);
    // The string keeps its earlier text when the content is refused, and the integer variant gives
    // 0.
    ZUString content("unchanged");
    XMLGetNodeContentString(root->children, content);
    EXPECT_EQ(content.toStdString(), "unchanged");
    EXPECT_EQ(XMLGetNodeContentInt(root->children), 0);
    xmlFreeDoc(doc);

    // Parameter entities count too; a type declaration without entities is fine.
    writeTextFile(path, "<!DOCTYPE settings [<!ENTITY % p \"x\">]><settings a=\"1\"/>");
    EXPECT_EQ(readXMLFile(path.c_str()), nullptr);
    // "&amp;" is predefined and "&#65;" is a character reference. Neither needs a declaration, so
    // both still resolve, to "&A".
    writeTextFile(path, "<!DOCTYPE settings [<!ELEMENT settings ANY>]><settings a=\"1\">&amp;&#65;</settings>");
    ASSERT_TRUE(openXMLFile(path.c_str(), "settings", &doc_, &node, 0, 0));
    EXPECT_EQ(decodeIntNode(node, "a"), 1);
    XMLGetNodeContentString(node, content);
    EXPECT_EQ(content.toStdString(), "&A");
}

TEST_F(ZUXmlFile, StreamingReaderAttributes) {
    std::string path = dir_.file("f.xml");
    writeTextFile(path, "<db><song title=\"T&#233;\" n=\"42x\" ok=\"TRUE\" f=\"0.5\" c=\"#FF800080\"/></db>");
    xmlTextReaderPtr reader = openXMLReader(path.c_str());
    ASSERT_NE(reader, nullptr);
    // The attribute helpers read from the node the reader stands on, so it is first moved to the
    // song element. The loop also ends if the input runs out.
    while (xmlTextReaderRead(reader) == 1 && xmlStrcmp(xmlTextReaderConstName(reader), BAD_CAST "song") != 0) {
    }
    bool found = false;
    EXPECT_EQ(decodeNewStrNode2(reader, "title", &found).toStdString(), "T\xC3\xA9");
    EXPECT_TRUE(found);
    // The same rules hold as for the tree: "42x" gives 42, and an absent number gives -1 with
    // found set to false.
    EXPECT_EQ(decodeNewIntNode(reader, "n"), 42);
    EXPECT_EQ(decodeNewIntNode(reader, "absent", &found), -1);
    EXPECT_FALSE(found);
    EXPECT_TRUE(decodeNewBooleanNode(reader, "ok"));
    EXPECT_FLOAT_EQ(decodeNewFloatNode(reader, "f"), 0.5f);
    ZUColorFloat c = decodeNewColorNode2(reader, "c", &found);
    EXPECT_TRUE(found);
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    EXPECT_NEAR(c.g, 0.502f, 0.001f);
    EXPECT_NEAR(c.a, 0.502f, 0.001f);
    // An absent colour gives opaque black, so only the flag tells it from a stored black.
    ZUColorFloat black = decodeNewColorNode2(reader, "absent", &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(black.r + black.g + black.b, 0.0f);
    EXPECT_EQ(black.a, 1.0f);
    xmlFreeTextReader(reader);
    EXPECT_EQ(openXMLReader(dir_.file("missing.xml").c_str()), nullptr);
}

TEST_F(ZUXmlFile, PropertyListContent) {
    // There are no blanks between the tags, since each would add a text node to the children
    // walked below.
    xmlNode* root = open(
        "<plist><dict><key>Name</key><string>A &amp; B</string><integer>123</integer><true/><false/>"
        "<real>1.5</real><array/><date>2020</date><data>AA==</data><other/></dict></plist>",
        "plist");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(XMLGetNodeType(root), 100);
    std::vector<int> kinds;
    xmlNode* integer = nullptr;
    xmlNode* string = nullptr;
    for (xmlNode* n = root->children->children; n; n = n->next) {
        kinds.push_back(XMLGetNodeType(n));
        if (XMLGetNodeType(n) == xmlNodeInteger) integer = n;
        if (XMLGetNodeType(n) == xmlNodeString) string = n;
        if (XMLGetNodeType(n) == xmlNodeBool) {
            // The value of a boolean lies in the element's name, not in its content: <true/>
            // against <false/>.
            EXPECT_EQ(XMLGetNodeContentBool(n), std::string("true") == reinterpret_cast<const char*>(n->name));
        }
    }
    // The codes follow the order of the children: key 1, string 3, integer 2, both booleans 8,
    // real 9, array 5, date 6, data 7, and 0 for an unknown element.
    EXPECT_EQ(kinds, (std::vector<int>{1, 3, 2, 8, 8, 9, 5, 6, 7, 0}));
    EXPECT_EQ(XMLGetNodeType(root->children), 4);
    EXPECT_EQ(XMLGetNodeContentInt(integer), 123);
    EXPECT_EQ(XMLGetNodeContentInt(nullptr), 0);
    // A null node leaves the output text as it was, while the integer and boolean variants give 0
    // and false.
    ZUString text("unchanged");
    XMLGetNodeContentString(nullptr, text);
    EXPECT_EQ(text.toStdString(), "unchanged");
    XMLGetNodeContentString(string, text);
    EXPECT_EQ(text.toStdString(), "A & B");
    EXPECT_FALSE(XMLGetNodeContentBool(nullptr));
}

TEST(ZUXmlWrite, HeaderAndNumbersThenReadBack) {
    TempDir dir;
    std::string path = dir.file("out.xml");
    writeTextFile(path, "previous");
    {
        ZUAtomicFileStream out;
        ASSERT_TRUE(writeXmlHeaderUTF8(out, ZUString(path.c_str())));
        std::string value = "a<b \"q\"\n";
        std::string escaped(value.size() * 6 + 1, '\0');
        EscapeStrForXML(value.c_str(), escaped.data());
        out << "<settings v=\"" << 1.5f << "\" t=\"" << escaped.c_str() << "\"/>\n";
        // Until close() the path still shows the old content; the new text replaces it only there.
        // That is why the result of close() has to be checked.
        EXPECT_EQ(readTextFile(path), "previous");
        EXPECT_TRUE(out.close());
    }
    // The file starts with a UTF-8 byte order mark, and floats are written with four decimals, so
    // 1.5f becomes 1.5000.
    EXPECT_EQ(readTextFile(path),
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
              "<settings v=\"1.5000\" t=\"a&lt;b &quot;q&quot;&#x0A;\"/>\n");
    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    ASSERT_TRUE(openXMLFile(path.c_str(), "settings", &doc, &root, 0, 0));
    // The newline comes back unchanged only because it was written as "&#x0A;".
    EXPECT_EQ(decodeStrNode2(root, "t").toStdString(), "a<b \"q\"\n");
    closeXMLFile(doc);

    // If the folder does not exist, the failure already shows when the header is written.
    ZUAtomicFileStream bad;
    EXPECT_FALSE(writeXmlHeaderUTF8(bad, ZUString(dir.file("missing/out.xml").c_str())));
}

// Whatever is at a settings file's place that is no regular file (a named pipe once kept the
// start waiting in its open for good) reads as a missing file, says so, and is never saved over.
TEST(ZUXmlRegularFiles, OnlyARegularFileIsReadAndSavedOver) {
    TempDir dir;
    const std::string pipe = dir.file("pipe.xml");
    // A plain open for reading would wait here until some process opens the pipe for writing, so a
    // wrong order of check and open shows as a hanging test.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string device = dir.file("device.xml");
    // The link leads to a device that never ends, so the check has to look at the target and not
    // at the link.
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    const std::string folder = dir.file("folder.xml");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path : {pipe, device, folder}) {
        SCOPED_TRACE(path);
        LogCapture log;
        xmlDoc* doc = nullptr;
        xmlNode* root = nullptr;
        EXPECT_FALSE(openXMLFile(path.c_str(), "settings", &doc, &root, 0, 0));
        EXPECT_EQ(readXMLFile(path.c_str(), true), nullptr);
        EXPECT_EQ(openXMLReader(path.c_str()), nullptr);
        EXPECT_EQ(OpenRegularFile(ZUString(path.c_str())), nullptr);
        EXPECT_NE(log.text().find("error: '" + path + "' is not a regular file: not read"), std::string::npos)
            << log.text();
        ZUAtomicFileStream out;
        EXPECT_FALSE(writeXmlHeaderUTF8(out, ZUString(path.c_str())));
        EXPECT_NE(log.text().find("error: not saving over '" + path + "'"), std::string::npos) << log.text();
    }
    // The refused saves must have left everything in place. lstat is used for the link because
    // stat would follow it and describe the device.
    struct stat info;
    ASSERT_EQ(stat(pipe.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(lstat(device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    // A regular file, also through a link, reads as before.
    const std::string file = dir.file("f.xml");
    writeTextFile(file, "<settings a=\"1\"/>");
    const std::string link = dir.file("link.xml");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    ASSERT_TRUE(openXMLFile(link.c_str(), "settings", &doc, &root, 0, 0));
    EXPECT_EQ(decodeIntNode(root, "a"), 1);
    closeXMLFile(doc);
    xmlTextReaderPtr reader = openXMLReader(file.c_str());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(xmlTextReaderRead(reader), 1);
    xmlFreeTextReader(reader);
    // The stream starts at the first byte, and the caller has to close it.
    FILE* stream = OpenRegularFile(ZUString(file.c_str()));
    ASSERT_NE(stream, nullptr);
    char first = 0;
    EXPECT_EQ(std::fread(&first, 1, 1, stream), 1u);
    EXPECT_EQ(first, '<');
    std::fclose(stream);
}

}  // namespace
