// The identity reply arrives on the MIDI driver's thread while the tick may be ending the
// same controller's matching by name: exactly one of them decides. The settings' controller
// list reads the MIDI lists and which controllers a script serves on the main thread while
// the tick rescans and reopens them.
#include "ControllerWorld.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {
using dravik::test::ControllerWorld;
using dravik::test::FakeMidiBackend;

const std::vector<unsigned char> kIdentityReply = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x00, 0x20,
                                                   0x1F, 0x01, 0x00, 0x02, 0x00, 0x01, 0xF7};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(ControllerThreads, IdentityReplyRacesTheNameFallback) {
    ControllerWorld world;
    const std::string events = "function controllerInit(id){ record('init'); }\n";
    world.userScript("a-sysex.js", std::string(dravik::test::kScriptHeader) + events +
                                       "function getSupportedMidiSysExIdString(){ return '00201F'; }\n");
    world.userScript("b-named.js", std::string(dravik::test::kScriptHeader) + events +
                                       "function getSupportedMidiDeviceNameForInput(){ return 'Box'; }\n"
                                       "function getSupportedMidiDeviceNameForOutput(){ return 'Box'; }\n");
    world.midi.fake->sources = {FakeMidiBackend::endpoint(0x100, "Box")};
    world.init();
    int byReply = 0, byName = 0;
    for (int round = 0; round < 40; ++round) {
        if (round) world.controllers->reinitializeAll(false);
        ZUHardwareController* c = world.at(0);
        ASSERT_FALSE(c->isReady());
        world.now += 3;
        dravik::test::LogCapture log;
        std::thread driver([&] { world.midi.fake->deliver(0x100, kIdentityReply); });
        for (int i = 0; i < 4; ++i)
            world.tick();
        driver.join();
        world.tick(2);
        ASSERT_TRUE(c->isReady());
        const std::string text = log.text();
        EXPECT_EQ(count(text, "matched to script"), 1u) << text;
        if (c->scriptIndex() == 0) {
            ++byReply;
        } else {
            ASSERT_EQ(c->scriptIndex(), 1);
            EXPECT_EQ(count(text, "identity reply after matching ended ignored"), 1u);
            ++byName;
        }
        EXPECT_EQ(world.take(), std::vector<std::string>{"init"});
    }
    EXPECT_EQ(byReply + byName, 40);
}

// Each read is one scan whole, never a list the rescan is still writing or has freed, and
// asking whether a script serves an input reaches no controller the tick deletes.
TEST(ControllerThreads, TheControllerListIsReadWhileTheTickRescans) {
    ControllerWorld world;
    world.userScript("box.js", std::string(dravik::test::kScriptHeader) +
                                   "function getSupportedMidiDeviceNameForInput(){ return 'Box'; }\n");
    const std::vector<ZUMidiEndpointInfo> one = {FakeMidiBackend::endpoint(0x100, "Box")};
    const std::vector<ZUMidiEndpointInfo> two = {FakeMidiBackend::endpoint(0x200, "Pads"),
                                                 FakeMidiBackend::endpoint(0x300, "Keys")};
    world.midi.fake->sources = one;
    world.init();
    const std::vector<std::string> oneNames = {"Box"}, twoNames = {"Pads", "Keys"};
    std::atomic<bool> done{false};
    int reads = 0, torn = 0;
    std::thread settings([&] {
        while (!done.load()) {
            const ZUMidiDeviceLists lists = world.controllers->midiPorts().lists();
            std::vector<std::string> names;
            for (const ZUMidiDevice& input : lists.inputs)
                names.push_back(input.name);
            if (names != oneNames && names != twoNames) ++torn;
            world.controllers->midiInputHasScript(0);
            world.controllers->hidDeviceHasScript(0);
            ++reads;
        }
    });
    for (int round = 0; round < 300; ++round) {
        world.midi.fake->sources = round % 2 ? one : two;
        world.controllers->reinitializeAll(true);
        world.now += 3;
        world.tick(2);
    }
    done.store(true);
    settings.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(world.controllers->midiPorts().lists().inputs.size(), 1u);
    EXPECT_TRUE(world.controllers->midiInputHasScript(0)) << "the last round's Box, matched by its name";
    EXPECT_FALSE(world.controllers->midiInputHasScript(1));
}
}  // namespace
