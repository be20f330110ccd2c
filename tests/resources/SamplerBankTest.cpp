// The sampler's default bank: the banks file names a sound for each of the eight slots, with
// every setting the loader would otherwise read as 0, and each sound decodes.

#include "ResourceFiles.h"
#include "base/common/ZUXml.h"
#include "media/codecs/ZUMasterCodec.h"
#include "signal/dspcore/TDSPAudioFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

constexpr int kSlots = 8;
constexpr int kMaxSampleFrames = 30 * 44100;
constexpr double kBankTempo = 128.0;

std::string text(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

TEST(SamplerBank, FillsAllEightSlotsWithSoundsThatDecode) {
    const std::string folder = dravik::test::resourcesDir("samples/");
    xmlDoc* doc = readXMLFile((folder + "sampler.xml").c_str());
    ASSERT_NE(doc, nullptr);
    xmlNode* root = xmlDocGetRootElement(doc);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "sampler");

    std::set<int> slots;
    for (xmlNode* sample = root->children; sample; sample = sample->next) {
        if (sample->type != XML_ELEMENT_NODE) continue;
        EXPECT_STREQ(reinterpret_cast<const char*>(sample->name), "sample");
        const int index = decodeIntNode(sample, "index");
        const std::string file = text(sample, "file");
        SCOPED_TRACE(file);
        EXPECT_TRUE(index >= 1 && index <= kSlots) << index;
        EXPECT_TRUE(slots.insert(index).second) << "slot named twice: " << index;
        // Relative names: the first run reads them against the user's Samples folder.
        EXPECT_TRUE(!file.empty() && file.find('/') == std::string::npos);

        bool found = false;
        const int volume = decodeIntNode(sample, "volume", &found);
        EXPECT_TRUE(found && volume > 0 && volume <= 127) << volume;
        const int pitch = decodeIntNode(sample, "pitch", &found);
        EXPECT_TRUE(found && pitch == 0);
        const int beats = decodeIntNode(sample, "beats", &found);
        EXPECT_TRUE(found && (beats == 0 || (beats > 0 && beats <= 64 && (beats & (beats - 1)) == 0))) << beats;

        ZUMasterCodec codec(ZUMasterCodec::kSamplerPlayerId);
        ZUCodecBase::OpenStruct os;
        os.path = ZUString((folder + file).c_str());
        os.format.sampleRate = 44100;
        os.format.channels = 2;
        os.format.bitDepth = 16;
        ASSERT_TRUE(codec.openFileOrStream(&os, kMaxSampleFrames));
        const int frames = codec.fileFormat().length;
        EXPECT_GT(frames, 4410);
        EXPECT_LE(frames, kMaxSampleFrames);
        // A sound given a length in beats gets its tempo from it: the bank's tempo.
        if (beats > 0) {
            EXPECT_NEAR(beats * 60.0 * 44100 / frames, kBankTempo, 0.05);
        }
        codec.close();
    }
    closeXMLFile(doc);
    EXPECT_EQ(slots.size(), static_cast<size_t>(kSlots));
}

}  // namespace
