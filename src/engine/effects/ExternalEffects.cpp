#include "engine/effects/ExternalEffects.h"

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUDamagedCopy.h"
#include "base/common/ZUXml.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxUtf8 = 4096;

// UTF-8 of at most kMaxUtf8 - 1 bytes, cut at a character boundary.
std::string boundedUtf8(const ZUString& text) {
    std::string utf8 = text.toStdString();
    if (utf8.size() >= kMaxUtf8) {
        size_t cut = kMaxUtf8 - 1;
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
            cut--;
        utf8.resize(cut);
    }
    return utf8;
}

std::string escaped(const ZUString& text) {
    const std::string utf8 = boundedUtf8(text);
    std::vector<char> out(utf8.size() * 6 + 1);
    EscapeStrForXML(utf8.c_str(), out.data());
    return out.data();
}

void writeAttribute(std::ostream& out, const char* name, const std::string& value) {
    out << name << "=\"" << value << "\" ";
}

}  // namespace

bool ZUExternalEffectsList::add(int type, int subType, int componentId, const ZUString& filename,
                                const ZUString& name) {
    if (count() >= kMaxExternalEffects) return false;
    entries_.push_back({type, subType, componentId, filename, name});
    return true;
}

bool ZUExternalEffectsList::load(const ZUString& path) {
    const std::string file = boundedUtf8(path);
    // The list reports failure by its result only.
    xmlDoc* doc = readXMLFile(file.c_str());
    xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!root || std::strcmp(reinterpret_cast<const char*>(root->name), "exteffects") != 0) {
        if (doc) xmlFreeDoc(doc);
        KeepUnreadFile(path, "effects list file");
        return false;
    }
    bool result = true;
    for (xmlNode* node = root->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), "exteffect") != 0)
            continue;
        const int type = decodeIntNode(node, "type");
        const int subType = decodeIntNode(node, "subType");
        const int componentId = decodeIntNode(node, "componentId");
        const ZUString name = decodeStrNode2(node, "name");
        const ZUString filename = decodeStrNode2(node, "filename");
        if (!add(type, subType, componentId, filename, name)) {
            result = false;
            break;
        }
    }
    xmlFreeDoc(doc);
    return result;
}

bool ZUExternalEffectsList::save(const ZUString& path) const {
    ZUAtomicFileStream out;
    if (!writeXmlHeaderUTF8(out, path)) return false;
    out << "<exteffects version=\"100\">\n";
    for (const ExternalEffectInfo& entry : entries_) {
        out << "<exteffect ";
        writeAttribute(out, "type", std::to_string(entry.type));
        writeAttribute(out, "subType", std::to_string(entry.subType));
        writeAttribute(out, "componentId", std::to_string(entry.componentId));
        writeAttribute(out, "name", escaped(entry.name));
        writeAttribute(out, "filename", escaped(entry.filename));
        out << "/>\n";
    }
    out << "</exteffects>\n";
    return out.close();
}
