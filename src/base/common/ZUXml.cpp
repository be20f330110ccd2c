/*
 * Parses XML files into libxml2 trees or text readers, turns their attributes and element content
 * into program values, and writes the header and escaped text of such files. A tree read goes from
 * a descriptor on a regular file through the parser to the entity check, so the caller gets a
 * document that passed or null. The tree and reader decoders fetch raw values through one helper
 * each and share the same converters, so both ways of reading agree on numbers, flags and text.
 * Values from a tree are copies that must be freed; those from a reader stay the reader's.
 */
#include "base/common/ZUXml.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"

#include <libxml/hash.h>

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <locale>
#include <string>
#include <vector>

namespace {

// Counts bytes without the terminating NUL: a text of exactly 8191 bytes is kept whole.
constexpr size_t kMaxTextBytes = 8191;

// Leading digits count and the rest is ignored: "12px" gives 12 and "abc" gives 0. Values outside
// int are held at its limits, so "99999999999" gives 2147483647 instead of wrapping in the cast.
int parseInt(const char* text) {
    if (!text) return 0;
    long value = std::strtol(text, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

float parseFloat(const char* text) {
    return static_cast<float>(parseRealC(text));
}

// The whole text must equal one of the words: "yes" is true, while "yes " with a trailing blank,
// "2" and null are false.
bool parseBool(const char* text) {
    if (!text) return false;
    for (const char* word : {"OK", "YES", "Y", "TRUE", "1"})
        if (strcasecmp(text, word) == 0) return true;
    return false;
}

ZUString cutText(const char* text) {
    if (!text) return ZUString();
    size_t length = std::strlen(text);
    if (length <= kMaxTextBytes) return ZUString(text);
    // Step back to a character boundary so the cut text stays valid UTF-8.
    size_t end = kMaxTextBytes;
    // text[end] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut
    // would split a character: one that starts at 8190 and goes on at 8191 moves end back to 8190
    // and is left out whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return ZUString(std::string(text, end).c_str());
}

void setFound(bool* found, bool value) {
    if (found) *found = value;
}

// Owns a value returned by libxml2.
struct XmlText {
    xmlChar* text;
    explicit XmlText(xmlChar* t) : text(t) {}
    ~XmlText() { xmlFree(text); }
    // A copy would free the same text twice.
    XmlText(const XmlText&) = delete;
    XmlText& operator=(const XmlText&) = delete;
    const char* c() const { return reinterpret_cast<const char*>(text); }
};

bool declaresEntities(const xmlDtd* dtd) {
    // libxml2 keeps these tables as untyped pointers and creates them with the first declaration,
    // so null counts as none. The predefined &amp; and its like are not kept there, so using them
    // does not get a file refused.
    auto size = [](void* table) { return table ? xmlHashSize(static_cast<xmlHashTablePtr>(table)) : 0; };
    return dtd && (size(dtd->entities) > 0 || size(dtd->pentities) > 0);
}

// Reading a value expands the entity references in it, so a document that could have been
// handed over without readXMLFile is checked here too.
bool readable(const xmlNode* node) {
    return node && !xmlDocDeclaresEntities(node->doc);
}

xmlChar* attribute(xmlNode* node, const char* name, bool* found) {
    // Cleared first so that each early return reports absent. An attribute that is present but
    // empty still counts as found.
    setFound(found, false);
    if (!readable(node) || !name) return nullptr;
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    setFound(found, value != nullptr);
    return value;
}

// The reader's attribute value (owned by the reader), or null.
const char* readerAttribute(xmlTextReaderPtr reader, const char* name, bool* found) {
    setFound(found, false);
    if (!reader || !name) return nullptr;
    // A successful move leaves the reader standing on the attribute. The value read there belongs
    // to the reader, so callers convert it at once instead of keeping the pointer.
    if (xmlTextReaderMoveToAttribute(reader, reinterpret_cast<const xmlChar*>(name)) != 1) return nullptr;
    const xmlChar* value = xmlTextReaderConstValue(reader);
    setFound(found, value != nullptr);
    return reinterpret_cast<const char*>(value);
}

}  // namespace

bool xmlDocDeclaresEntities(const xmlDoc* doc) {
    return doc && (declaresEntities(doc->intSubset) || declaresEntities(doc->extSubset));
}

namespace {
// Only a regular file is parsed: a named pipe at the path would keep the parser waiting.
xmlDoc* parseFile(const char* path, bool recover = false) {
    const int fd = OpenRegularFileDescriptor(path);
    if (fd < 0) return nullptr;
    xmlDoc* doc =
        xmlReadFd(fd, path, nullptr,
                  kZUXmlParseOptions | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | (recover ? XML_PARSE_RECOVER : 0));
    // xmlReadFd leaves the descriptor open, so it is closed here whether or not the parse worked.
    close(fd);
    return doc;
}

int readDescriptor(void* context, char* buffer, int len) {
    // A signal can interrupt read before any byte arrives. Handing that -1 to libxml2 would end
    // the parse as an input error, so the call is repeated.
    for (;;) {
        const ssize_t got = read(*static_cast<int*>(context), buffer, static_cast<size_t>(len));
        if (got >= 0 || errno != EINTR) return static_cast<int>(got);
    }
}

int closeDescriptor(void* context) {
    auto* fd = static_cast<int*>(context);
    close(*fd);
    // The number lives on the heap because the reader outlasts openXMLReader; it is released here,
    // together with the descriptor.
    delete fd;
    return 0;
}

// The document, or null (freed and logged) when it declares entities.
xmlDoc* refuseEntities(xmlDoc* doc, const char* path) {
    // A null document declares nothing and passes through as null without a log line, which leaves
    // the report of a failed parse to the caller.
    if (!xmlDocDeclaresEntities(doc)) return doc;
    ZULOG("error: XML declares entities, refused '%s'", path);
    xmlFreeDoc(doc);
    return nullptr;
}
}  // namespace

xmlDoc* readXMLFile(const char* path, bool recover) {
    return path ? refuseEntities(parseFile(path, recover), path) : nullptr;
}

// doc and root are written only on success, so after false the caller has nothing to free. On
// success the caller owns *doc and releases it with closeXMLFile; *root points into that tree and
// ends with it.
bool openXMLFile(const char* path, const char* rootName, xmlDoc** doc, xmlNode** root, int firstChild,
                 int showDebugInfo) {
    if (showDebugInfo) ZULOG("openXMLFile starting (showDebugInfo=true)");
    if (!path || !rootName || !doc || !root) {
        if (showDebugInfo) ZULOG("error: params not ok (NULL)");
        return false;
    }
    // Opened only to tell an unusable path from a failed parse, since parseFile returns null for
    // both.
    const int fd = OpenRegularFileDescriptor(path);
    if (fd < 0) {
        if (showDebugInfo) ZULOG("error: file does not exist");
        return false;
    }
    close(fd);
    xmlDoc* parsed = parseFile(path);
    if (showDebugInfo) ZULOG("xmlParseFile finished");
    if (!parsed) {
        ZULOG("error: XML not parsed successfully '%s'", path);
        return false;
    }
    parsed = refuseEntities(parsed, path);
    if (!parsed) return false;
    xmlNode* element = xmlDocGetRootElement(parsed);
    if (showDebugInfo) ZULOG("xmlDocGetRootElement finished");
    if (!element) {
        ZULOG("error: XML is empty '%s'", path);
        xmlFreeDoc(parsed);
        return false;
    }
    if (std::strcmp(reinterpret_cast<const char*>(element->name), rootName) != 0) {
        ZULOG("error: XML root node is NOT '%s' in '%s'", rootName, path);
        xmlFreeDoc(parsed);
        return false;
    }
    if (firstChild) {
        // This is the first node of whatever type, often the white space between tags, and null
        // when the root is empty. The function returns true even then, so a caller has to allow
        // for a null root.
        element = element->children;
        if (showDebugInfo) ZULOG("getting xmlChildrenNode finished");
    }
    if (showDebugInfo) ZULOG("XML parsed OK");
    *doc = parsed;
    *root = element;
    return true;
}

void closeXMLFile(xmlDoc* doc) {
    if (doc) xmlFreeDoc(doc);
}

xmlTextReaderPtr openXMLReader(const char* path) {
    const int fd = OpenRegularFileDescriptor(path);
    if (fd < 0) return nullptr;
    // The reader closes the descriptor when it is freed, or here when it cannot be made.
    return xmlReaderForIO(readDescriptor, closeDescriptor, new int(fd), path, nullptr,
                          kZUXmlParseOptions | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

xmlChar* decodeStrNode1(xmlNode* node, const char* name) {
    return attribute(node, name, nullptr);
}

ZUString decodeStrNode2(xmlNode* node, const char* name, bool* found) {
    XmlText value(attribute(node, name, found));
    return cutText(value.c());
}

ZUString decodePathNode(xmlNode* node, const char* name, const char* bytesName) {
    bool found = false;
    XmlText bytes(attribute(node, bytesName, &found));
    // Unlike the readable text, the path bytes are not cut to kMaxTextBytes.
    if (found && bytes.text) return ZUString::fromEscapedFileSystem(bytes.c());
    return decodeStrNode2(node, name);
}

int decodeIntNode(xmlNode* node, const char* name, bool* found) {
    XmlText value(attribute(node, name, found));
    // An empty attribute gives 0, since parseInt finds no digits. A stored -1 can be told from an
    // absent attribute only through found.
    return value.text ? parseInt(value.c()) : -1;
}

bool decodeBooleanNode(xmlNode* node, const char* name, bool* found) {
    XmlText value(attribute(node, name, found));
    return parseBool(value.c());
}

float decodeFloatNode(xmlNode* node, const char* name, bool* found) {
    XmlText value(attribute(node, name, found));
    return parseFloat(value.c());
}

int decodeTextAlignNode(xmlNode* node, const char* name) {
    // A missing attribute reaches decodeTextAlignStr as null, so that function picks the result.
    XmlText value(attribute(node, name, nullptr));
    return decodeTextAlignStr(value.c());
}

int decodeTextStyleNode(xmlNode* node, const char* name) {
    XmlText value(attribute(node, name, nullptr));
    return decodeTextStyleStr(value.c());
}

ZUString decodeNewStrNode2(xmlTextReaderPtr reader, const char* name, bool* found) {
    return cutText(readerAttribute(reader, name, found));
}

int decodeNewIntNode(xmlTextReaderPtr reader, const char* name, bool* found) {
    const char* value = readerAttribute(reader, name, found);
    return value ? parseInt(value) : -1;
}

bool decodeNewBooleanNode(xmlTextReaderPtr reader, const char* name, bool* found) {
    return parseBool(readerAttribute(reader, name, found));
}

float decodeNewFloatNode(xmlTextReaderPtr reader, const char* name, bool* found) {
    return parseFloat(readerAttribute(reader, name, found));
}

ZUColorFloat decodeNewColorNode2(xmlTextReaderPtr reader, const char* name, bool* found) {
    return decodeColorStr2(readerAttribute(reader, name, found));
}

void XMLGetNodeContentString(xmlNode* node, ZUString& out) {
    if (!readable(node)) return;
    XmlText content(xmlNodeGetContent(node));
    // xmlNodeGetContent joins the text of all descendants, and the result is not cut to a maximum
    // length here.
    if (content.text) out = ZUString(content.c());
}

int XMLGetNodeContentInt(xmlNode* node) {
    if (!readable(node)) return 0;
    XmlText content(xmlNodeGetContent(node));
    // No content gives 0 here, not the -1 of the attribute decoders.
    return parseInt(content.c());
}

// A property list puts the flag in the element's name, so no content is read and no entity check
// is needed.
bool XMLGetNodeContentBool(xmlNode* node) {
    return node && node->name && std::strcmp(reinterpret_cast<const char*>(node->name), "true") == 0;
}

int XMLGetNodeType(xmlNode* node) {
    if (!node || !node->name) return xmlNodeOther;
    // Names match in exact case. "true" and "false" share one kind, and XMLGetNodeContentBool
    // tells them apart. libxml2 names text nodes "text", so white space between elements comes out
    // as xmlNodeOther.
    static const struct {
        const char* name;
        int kind;
    } kinds[] = {{"plist", xmlNodePlist},   {"key", xmlNodeKey},   {"integer", xmlNodeInteger},
                 {"string", xmlNodeString}, {"dict", xmlNodeDict}, {"array", xmlNodeArray},
                 {"date", xmlNodeDate},     {"data", xmlNodeData}, {"true", xmlNodeBool},
                 {"false", xmlNodeBool},    {"real", xmlNodeReal}};
    for (const auto& kind : kinds)
        if (std::strcmp(reinterpret_cast<const char*>(node->name), kind.name) == 0) return kind.kind;
    return xmlNodeOther;
}

bool writeXmlHeaderUTF8(ZUAtomicFileStream& out, const ZUString& path) {
    if (!out.open(path)) return false;
    writeXmlHeaderUTF8(static_cast<std::ostream&>(out));
    // A successful open is not enough: a failed write of the header gives false too.
    return out.good();
}

void writeXmlHeaderUTF8(std::ostream& out) {
    // A stream locale with a decimal comma or digit grouping could write 1234.5 as "1.234,5000";
    // the classic one gives "1234.5000".
    out.imbue(std::locale::classic());
    out << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";
    out << std::fixed << std::setprecision(4);
}

void EscapeStrForXML(const char* in, char* out) {
    if (!out) return;
    if (!in) {
        *out = '\0';
        return;
    }
    char* o = out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; ++p) {
        // The tests run left to right and stop at the terminating NUL, so a sequence cut short at
        // the end of the text is not read past.
        if (p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) {
            p += 2;  // U+FFFE and U+FFFF are not allowed in XML
            continue;
        }
        const char* replacement = nullptr;
        switch (*p) {
            case '&':
                replacement = "&amp;";
                break;
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                replacement = "&gt;";
                break;
            case '"':
                replacement = "&quot;";
                break;
            case '\'':
                replacement = "&#39;";
                break;
            // Written raw, a tab, line feed or carriage return would be read back as a blank,
            // because parsers normalize white space in attribute values. Character references
            // survive.
            case '\t':
                replacement = "&#x09;";
                break;
            case '\n':
                replacement = "&#x0A;";
                break;
            case '\r':
                replacement = "&#x0D;";
                break;
            default:
                break;
        }
        // The longest replacements, such as &quot;, take 6 bytes, which sets the size rule for
        // out. Other control characters become one blank, as XML 1.0 does not allow them.
        if (replacement) {
            size_t n = std::strlen(replacement);
            std::memcpy(o, replacement, n);
            o += n;
        } else {
            *o++ = *p < 32 ? ' ' : static_cast<char>(*p);
        }
    }
    *o = '\0';
}

std::string pathBytesAttribute(const ZUString& path, const char* bytesName) {
    if (!path.hasKeptBytes()) return std::string();
    const std::string bytes = path.toEscapedFileSystem();
    // Room for the worst case of 6 output bytes for each input byte, plus the NUL: 10 bytes need
    // 61.
    std::vector<char> escaped(bytes.size() * 6 + 1);
    EscapeStrForXML(bytes.c_str(), escaped.data());
    // The blank in front lets the result be appended directly after another attribute.
    return std::string(" ") + bytesName + "=\"" + escaped.data() + "\"";
}
