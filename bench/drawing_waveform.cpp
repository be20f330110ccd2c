// Waveform drawing on Mesa's software renderer: three layers across a full-HD width on a draw
// context, and two deck waveform nodes following two playing decks, each frame drawn and
// shown as a texture. Part of "tools/bench drawing"; starts itself under Xvfb when there is
// no display.

#include "BenchGL.h"
#include "BenchTool.h"
#include "base/common/CZUParameterList.h"
#include "drawing/gl/ZUDrawContext.h"
#include "drawing/gl/ZUGLUtils.h"
#include "drawing/gl/ZUSoundDisplayLogicNew.h"
#include "drawing/gl/ZUTexture.h"
#include "engine/deck/CSoundSource.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui_nodes/ZUNodeSoundDisplay.h"

#include <GL/glew.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::microsecondsSince;

// Music-like display values: a swelling level with a beat mark every 220 values.
std::vector<float> displayValues(int count, float phase) {
    // The same count and phase give the same values, so runs can be compared; the phase shifts
    // only the slow swell.
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The level moves between 0.1 and 0.9 and the faster ripple scales it by 0.4 to 1.0, so
        // values away from a beat lie between about 0.04 and 0.9.
        const float level = 0.5f + 0.4f * std::sin(static_cast<float>(i) * 0.002f + phase);
        values[static_cast<size_t>(i)] = level * (0.7f + 0.3f * std::sin(static_cast<float>(i) * 0.37f));
        // The sum is level plus mark. Value 440 gets 55 added, while value 880, a multiple of both
        // 220 and 880, gets 65: every fourth beat stands out.
        if (i % 220 == 0) values[static_cast<size_t>(i)] += i % 880 == 0 ? 65.0f : 55.0f;
    }
    return values;
}

// Returns the median of 60 redraws. Each timed run covers clearing, all three layers, the extras
// of the first layer and the final pixel read.
double threeLayersMicroseconds() {
    constexpr int w = 1920, h = 100, count = 441 * 300;
    // The layers keep plain pointers into these arrays, so the arrays must stay alive and
    // unresized until the last run.
    const std::vector<float> full = displayValues(count, 0), low = displayValues(count, 1),
                             high = displayValues(count, 2);
    ZUDrawContext canvas(w, h, 1);
    ZUWaveformPrivateData layers[3];
    const std::vector<float>* arrays[3] = {&full, &low, &high};
    for (int i = 0; i < 3; ++i) {
        // The reset comes first so that it cannot undo the fields set below.
        resetWaveformPrivateData(&layers[i]);
        layers[i].width = w;
        layers[i].height = h;
        layers[i].values = arrays[i]->data();
        layers[i].length = count;
        layers[i].zoom = 8;
        layers[i].cursorColumn = w / 3;
        layers[i].dataColor = {0.3f + 0.2f * i, 0.5f, 0.9f, 1};
    }
    std::vector<double> times;
    for (int run = 0; run < 60; ++run) {
        const auto start = Clock::now();
        canvas.clear();
        // Built anew in each run, so its setup and release count towards the frame. It lives to
        // the end of the loop body, past the reading of the clock.
        ZUAdaptiveDrawingContext adaptive(&canvas, 0, 0, w, h, false);
        for (ZUWaveformPrivateData& layer : layers) {
            // Advances 61 values per run, from 40000 to 43599, well inside the 132300 values of
            // each layer.
            layer.position = 40000 + run * 61;
            updateWaveformDisplay(&adaptive, &layer);
        }
        // The position passes this cue during the test: run 16 stands at 40976 and run 17 at
        // 41037.
        layers[0].cue = 41000;
        updateWaveformDisplayExtras(&adaptive, &layers[0]);
        canvas.getDataAlwaysInRGBA(false);  // what the upload reads
        times.push_back(microsecondsSince(start));
    }
    return median(times);
}

// Two decks side by side across a full-HD skin: a 960 x 100 display over each playing deck.
// Each frame the decks advance by a frame's audio (not timed) and both displays redraw and
// show their textures in a full-HD framebuffer.
double twoScrollingWaveformsMicroseconds(const std::string& track, const std::string& stripes) {
    // 735 audio frames are one video frame's share: 44100 / 60.
    constexpr int w = 1920, h = 1080, displayWidth = 960, displayHeight = 100, framesPerVideoFrame = 735;
    GLuint framebuffer = 0, renderbuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    glViewport(0, 0, w, h);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glEnable2D(true, w, h, 1);
    // Must come before the creation of the sheet texture below, which uses the default device.
    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
    // Nodes draw their sprites from their manager's sheet: a headless manager holds it.
    ZUNodeManager sheets(nullptr, ZUNodeClasses{});
    sheets.setMainTexture(ZUTexture::createTextureWithDefaultDevice(false, 1));
    std::vector<unsigned char> sheet(64 * 64 * 4, 0);
    sheets.mainTexture()->initWithOrRefreshData(sheet.data(), 64, 64, ZUPixelFormatBGRA, false);

    // Declaration order matters here: locals are destroyed in reverse, so the displays go before
    // the decks they point to, and the decks before the library.
    ZUDatabase library;
    std::unique_ptr<CSoundSource> decks[2];
    std::unique_ptr<ZUNodeSoundDisplay> displays[2];
    for (int d = 0; d < 2; ++d) {
        decks[d] = std::make_unique<CSoundSource>(d, ZUString(stripes.c_str()), &library);
        ZUCodecBase::OpenStruct os;
        os.path = ZUString(track.c_str());
        os.playAfterLoading = true;
        decks[d]->OpenFileName(&os, nullptr);
        displays[d] = std::make_unique<ZUNodeSoundDisplay>(&sheets, nullptr, 1.0f, 695, d, 0);
        CZUParameterList list;
        // Deck 0 sits at x = 0 and deck 1 at x = 960. These strings are named variables because
        // the attribute table holds only pointers to their characters.
        const std::string x = std::to_string(d * displayWidth), size = std::to_string(displayWidth);
        const std::string tall = std::to_string(displayHeight);
        const std::pair<const char*, const char*> attributes[] = {
            {"posx", x.c_str()},      {"posy", "40"},           {"width", size.c_str()},
            {"height", tall.c_str()}, {"datacolor", "#4070D0"}, {"dataflashcolor", "#FF3030"},
            {"cuecolor", "#FFD000"},  {"loopcolor", "#30FF30"}, {"cursorcolor", "#FFFFFF"}};
        for (const auto& [name, value] : attributes)
            list.Add(name, value);
        displays[d]->refreshCoordinates(&list);
        displays[d]->setCSoundSource(decks[d].get());
        displays[d]->setZoom(8);
    }
    // Waits at most 3000 x 10 ms, about 30 seconds, and then goes on whether or not both decks
    // have reported ready.
    for (int wait = 0; wait < 3000; ++wait) {
        if (decks[0]->GetLoadingProgressPercent() == 100 && decks[1]->GetLoadingProgressPercent() == 100 &&
            !decks[0]->isLoadPending() && !decks[1]->isLoadPending() && decks[0]->isAnalysisDone() &&
            decks[1]->isAnalysisDone())
            break;  // no analysis left running beside the timed frames
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    decks[0]->PlayPause(1);
    decks[1]->PlayPause(1);
    // A different pitch makes the two waveforms scroll at different speeds.
    decks[1]->SetPitch(800);

    // Room for 735 stereo frames, 1470 floats. Both decks write into it in turn and the sound is
    // thrown away; pulling it is what moves the decks forward.
    std::vector<float> audio(2 * framesPerVideoFrame);
    std::vector<double> times;
    for (int frame = 0; frame < 240; ++frame) {
        for (auto& deck : decks) {
            deck->BeforeGetSamples(0);
            deck->GetSamples(audio.data(), framesPerVideoFrame);
        }
        // The clock starts after the audio work, so the figure holds only the drawing of both
        // displays and the wait for GL.
        const auto start = Clock::now();
        for (auto& display : displays)
            display->render(1.0 / 60);
        glFinish();
        // The first 30 frames are a warm-up; the median is taken over the remaining 210.
        if (frame >= 30) times.push_back(microsecondsSince(start));
    }
    // The display textures are released explicitly while the nodes, their manager and the GL
    // context all still exist.
    for (auto& display : displays)
        display->destroyTexture();
    // The sheet was created here and is deleted here. Clearing the manager's pointer straight
    // afterwards keeps it from holding a deleted texture.
    delete sheets.mainTexture();
    sheets.setMainTexture(nullptr);
    glDisable2D();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1920x1080x24 +extension GLX")};
        // The restarted program finds DISPLAY set by xvfb-run, so it passes this branch and does
        // not start itself again.
        args.push_back(argv[0]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::fprintf(stderr, "bench_drawing_waveform: no display and no xvfb-run\n");
        return 1;
    }
    if (!bench::startGL("bench_drawing_waveform")) {
        std::fprintf(stderr, "bench_drawing_waveform: no OpenGL context\n");
        return 1;
    }
    // A writable array, because mkdtemp replaces the six X characters in place.
    char folder[] = "/tmp/bench_waveform_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string track = std::string(folder) + "/track.wav";
    // The track lasts 90 seconds while the 240 frames use about 4, so neither deck reaches its
    // end.
    if (!bench::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=110:beep_factor=4:duration=90", "-ac", "2", "-ar", "44100", track})) {
        std::fprintf(stderr, "bench_drawing_waveform: ffmpeg could not make the track\n");
        return 1;
    }
    std::printf("waveform 3 layers 1920 px: %.0f us\n", threeLayersMicroseconds());
    std::printf("two scrolling waveforms 60 fps: %.0f us per frame\n",
                twoScrollingWaveformsMicroseconds(track, folder));
    std::fflush(stdout);
    // The track goes first, as rmdir removes only an empty folder.
    unlink(track.c_str());
    rmdir(folder);
    _exit(0);
}
