#pragma once
// The shared conventions of the settings, library and list files: XML with the values in
// attributes, read with libxml2 (tree or text reader) and written as text by the program.
// Readers never fail: an absent attribute gives its rule's default and found = false.
// Parsing never touches the network and never expands external entities. Documents that
// declare entities of their own are refused: a few bytes of declarations can expand to
// gigabytes when a value is read. The streaming reader is left as it is.

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUString.h"
#include "base/common/ZUUtils.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

// The parser options every reader uses.
constexpr int kZUXmlParseOptions = XML_PARSE_NONET;

// Parses the file with the safe options; null (logged) when it does not parse or declares
// entities. Free with closeXMLFile. Every tree read goes through this. `recover` keeps what
// parses of a damaged file (for salvaging a user's settings).
xmlDoc* readXMLFile(const char* path, bool recover = false);
// True when the document's type declaration defines general or parameter entities.
bool xmlDocDeclaresEntities(const xmlDoc* doc);

// Parses the file (readXMLFile) and checks the root's name; root receives the root element or, with
// firstChild, its first child. A rejected document is freed.
bool openXMLFile(const char* path, const char* rootName, xmlDoc** doc, xmlNode** root, int firstChild,
                 int showDebugInfo);
void closeXMLFile(xmlDoc* doc);
// A streaming reader over the file with the safe options; null when it cannot be opened.
xmlTextReaderPtr openXMLReader(const char* path);

// ---- attributes of a tree element
// A document that declares entities gives nothing: every value reads as absent.
// The raw value, freed by the caller with xmlFree; null when absent.
xmlChar* decodeStrNode1(xmlNode* node, const char* name);
// Text cut to 8191 bytes (at a character boundary); "" when absent.
ZUString decodeStrNode2(xmlNode* node, const char* name, bool* found = nullptr);
// A path written by pathBytesAttribute: its bytes when the bytes attribute is there (a name
// that is no UTF-8), else its readable text.
ZUString decodePathNode(xmlNode* node, const char* name, const char* bytesName);
// atoi rules; -1 when absent.
int decodeIntNode(xmlNode* node, const char* name, bool* found = nullptr);
// OK, YES, Y, TRUE or 1 in any case.
bool decodeBooleanNode(xmlNode* node, const char* name, bool* found = nullptr);
// atof rules (always "." as the decimal point); 0 when absent.
float decodeFloatNode(xmlNode* node, const char* name, bool* found = nullptr);
int decodeTextAlignNode(xmlNode* node, const char* name);
int decodeTextStyleNode(xmlNode* node, const char* name);

// ---- attributes of the text reader's current element (the reader moves onto the attribute)
ZUString decodeNewStrNode2(xmlTextReaderPtr reader, const char* name, bool* found = nullptr);
int decodeNewIntNode(xmlTextReaderPtr reader, const char* name, bool* found = nullptr);
bool decodeNewBooleanNode(xmlTextReaderPtr reader, const char* name, bool* found = nullptr);
float decodeNewFloatNode(xmlTextReaderPtr reader, const char* name, bool* found = nullptr);
// Opaque black when absent.
ZUColorFloat decodeNewColorNode2(xmlTextReaderPtr reader, const char* name, bool* found = nullptr);

// ---- element content (property-list files); empty for documents that declare entities
enum ZUXmlNodeType : int {
    xmlNodeOther = 0,
    xmlNodeKey = 1,
    xmlNodeInteger = 2,
    xmlNodeString = 3,
    xmlNodeDict = 4,
    xmlNodeArray = 5,
    xmlNodeDate = 6,
    xmlNodeData = 7,
    xmlNodeBool = 8,
    xmlNodeReal = 9,
    xmlNodePlist = 100,
};
// Leaves out unchanged for a null node or no content.
void XMLGetNodeContentString(xmlNode* node, ZUString& out);
int XMLGetNodeContentInt(xmlNode* node);
// True when the element is named "true".
bool XMLGetNodeContentBool(xmlNode* node);
int XMLGetNodeType(xmlNode* node);

// ---- writing
// Opens out on the path (replacing the file when out is closed), writes the UTF-8 mark and the
// XML declaration line, and sets fixed notation with 4 decimals. False when it cannot be opened.
bool writeXmlHeaderUTF8(ZUAtomicFileStream& out, const ZUString& path);
// The same mark, line and number notation into any stream (a file's content made in memory).
void writeXmlHeaderUTF8(std::ostream& out);
// Escapes UTF-8 text for an attribute value. out must hold 6 bytes per input byte plus one.
void EscapeStrForXML(const char* in, char* out);
// ` bytesName="..."` with the path's own bytes when it holds a name that is no UTF-8 (its
// readable text would lose them), else nothing.
std::string pathBytesAttribute(const ZUString& path, const char* bytesName);
