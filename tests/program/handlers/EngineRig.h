#pragma once
// Two real decks on their mixer channels, the mixer and its output on a pumped device: the
// engine the handlers drive, played block by block on the test's thread.

#include "PumpedDevice.h"
#include "engine/deck/DeckTestSupport.h"
#include "library/database/ZUDatabase.h"
#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"
#include "output/mixer/CZUMixer.h"
#include "output/mixer/CZUMixerChannel.h"
#include "output/mixer/ZUAudioMultiOutput.h"

#include <memory>
#include <vector>

namespace handlertest {

class EngineRig {
public:
    static constexpr int kChannels = 2;
    static constexpr int kBlock = 512;

    // The decks' library (not owned) outlives the rig.
    EngineRig(const std::string& folder, ZUDatabase* library)
        : deckA(0, ZUString(folder.c_str()), library),
          deckB(1, ZUString(folder.c_str()), library),
          channelA(&deckA, nullptr, 0),
          channelB(&deckB, nullptr, 0),
          masterFx(nullptr, nullptr, 1),
          mixer(22050) {
        mixer.AddMixerChannel(&channelA);
        mixer.AddMixerChannel(&channelB);
        mixer.SetMasterFXChannel(&masterFx);
        mixer.SetCrossfaderChannel(0, 0);
        mixer.SetCrossfaderChannel(1, 1);
        mixer.SetFaderPosition(0, 127);
        mixer.SetFaderPosition(1, 127);
        const int index = dravik::test::listPumpedDevice(device, "pumped", kChannels);
        output = std::make_unique<ZUAudioMultiOutput>(&mixer, nullptr, nullptr, nullptr);
        output->updateAudioDevices(index, -1, kBlock, nullptr, 0);
        output->updateRoutingForOutputDeck(0, 1);
        output->updateRoutingForOutputDeck(1, 1);
    }
    ~EngineRig() {
        output.reset();
        clearExtraAudioDevices();
        freeScanAudioDevices();
    }

    // Plays `blocks` device blocks; false when the device was not open.
    bool play(int blocks) {
        std::vector<float> out(static_cast<size_t>(kBlock) * kChannels);
        for (int b = 0; b < blocks; b++)
            if (!device.pump(nullptr, out.data(), kBlock)) return false;
        return true;
    }

    CSoundSource deckA, deckB;
    CZUMixerChannel channelA, channelB, masterFx;
    CZUMixer mixer;
    ZUPumpedAudioDevice device;
    std::unique_ptr<ZUAudioMultiOutput> output;
};

}  // namespace handlertest
