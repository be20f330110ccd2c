// The identity reply arrives on the MIDI driver's thread while the tick may be ending the
// same controller's matching by name: exactly one of them decides.
#include "ControllerWorld.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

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
}  // namespace
