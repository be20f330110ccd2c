// The banks file "sampler.xml": what each sampler slot holds, from one run to the next.

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUDamagedCopy.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUXml.h"
#include "engine/players/ZUSamplerPlayer.h"
#include "program/handlers/ZUHandlerSupport.h"
#include "program/handlers/ZUSamplerHandlers.h"

#include <cstring>
#include <sstream>
#include <vector>

using namespace handlers;

namespace {

constexpr int kSlots = ZUHandlerContext::kSamplerSlots;
constexpr int kMaxPathBytes = 4095;
// A sample whose name is no UTF-8 keeps its bytes here too.
constexpr const char* kFileBytes = "file_bytes";
// What a sample element without the attribute gets.
constexpr int kDefaultVolume = 127;
constexpr int kDefaultPitch = 0;
constexpr int kDefaultBeats = 0;

int sliderPosition(const char* firstSlotAction, int slot) {
    ZUHandlerControls* c = controls();
    return c ? c->getPosition(GetActionIndex(firstSlotAction) + slot, -1) : 0;
}

std::string escaped(const ZUString& text) {
    char path[kMaxPathBytes + 1];
    if (!text.toUTF8(path, sizeof path)) path[0] = '\0';
    std::vector<char> out(std::strlen(path) * 6 + 1);
    EscapeStrForXML(path, out.data());
    return out.data();
}

int intOr(xmlNode* node, const char* name, int absent) {
    bool found = false;
    const int value = decodeIntNode(node, name, &found);
    return found ? value : absent;
}

}  // namespace

std::string SamplerBanksXml() {
    std::ostringstream out;
    writeXmlHeaderUTF8(out);
    out << "<sampler version=\"2\">\n";
    for (int i = 0; i < kSlots; i++) {
        ZUSamplerPlayer* s = handlerContext().engine->sampler[i];
        if (!s) continue;
        // A slot that waits for its file keeps it: a drive slow to answer loses no sample.
        SamplerSlotAsked asked;
        const bool waiting = samplerSlotAsked(i, asked);
        if (!waiting && (!s->loaded.load() || s->getFileName().isEmpty())) continue;
        const ZUString file = waiting ? asked.path : s->getFileName();
        std::ostringstream line;
        auto attribute = [&line](const char* name, const std::string& value) {
            line << name << "=\"" << value << "\" ";
        };
        attribute("index", std::to_string(i + 1));
        attribute("file", escaped(file));
        if (const std::string bytes = pathBytesAttribute(file, kFileBytes); !bytes.empty())
            line << bytes.substr(1) << ' ';
        attribute("beats", std::to_string(waiting ? asked.beats : s->GetTotalBeats()));
        attribute("autosync", (waiting ? asked.autosync : s->GetAutoSync() != 0) ? "1" : "0");
        attribute("loop", (waiting ? asked.loop : s->loop.load() != 0) ? "1" : "0");
        attribute("pitch", std::to_string(waiting ? asked.pitch : sliderPosition("sampler1_pitch", i)));
        attribute("volume", std::to_string(waiting ? asked.volume : sliderPosition("sampler1_vol", i)));
        out << "<sample " << line.str() << "/>\n";
    }
    out << "</sampler>\n";
    return out.str();
}

bool SaveSamplerBanks(const ZUString& file) {
    return writeFileAtomically(file, SamplerBanksXml());
}

int LoadSamplerBanks(const ZUString& file, const ZUString& prefix) {
    // A save killed mid-way left its temporary: the next save would remove it, but a run
    // that changes no bank never saves.
    if (int stale = removeStaleTemporaries(file))
        ZULOG("removed %d unfinished temporary files of '%s'", stale, file.toStdString().c_str());
    // No banks saved yet (a first start) is no error: nothing to load.
    if (!FileExists(file)) return 0;
    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    if (!openXMLFile(file.toStdString().c_str(), "sampler", &doc, &root, 0, 1)) {
        KeepUnreadFile(file, "sampler banks file");
        return 0;
    }
    int samples = 0;
    for (xmlNode* node = root->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), "sample") != 0)
            continue;
        const int index = decodeIntNode(node, "index");
        if (index < 1 || index > kSlots) continue;
        const ZUString path = prefix + decodePathNode(node, "file", kFileBytes);
        samplerLoadAudioAndSetDetails(index - 1, path, nullptr, 0, intOr(node, "volume", kDefaultVolume),
                                      intOr(node, "pitch", kDefaultPitch), intOr(node, "beats", kDefaultBeats),
                                      decodeBooleanNode(node, "autosync"), decodeBooleanNode(node, "loop"));
        ++samples;
    }
    closeXMLFile(doc);
    return samples;
}
