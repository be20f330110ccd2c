// Settings start-up: loading a preferences file that holds every key and applying each
// through the change callback, into the preferences dialog built beforehand.

#include "BenchTool.h"
#include "base/common/ZUAppFlags.h"
#include "base/modal/ZUDialogs.h"
#include "output/audiodevice/CCAoutput.h"
#include "skin/gui/ZUPreferences.h"
#include "skin/settings/ZUSettings.h"
#include "skin/settings/ZUSettingsLinks.h"

#include <unistd.h>
#include <wx/app.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Messages are not shown while measuring.
class Silent : public ZUDialogProvider {
public:
    bool confirm(const ZUString&, const ZUString&) override { return true; }
    void message(const ZUString&, const ZUString&) override {}
    ZUString getText(const ZUString&, const ZUString&, const ZUString&) override { return {}; }
};

// The engine without objects: what a setting would change on a deck, the mixer or the output
// is skipped.
class NoEngine : public ZUSettingsEngineLink {
public:
    const ZUEngineObjects& objects() const override { return objects_; }
    void batchSetDetectMusicalKey(bool) override {}
    void setKeyLock(int, bool) override {}
    void startAutoMixNext() override {}
    void controllerNotification(const char*, int, int) override {}

private:
    ZUEngineObjects objects_;
};

// The dialog stays: only the store is made, loaded and applied again.
void dropStore(ZUSettingsObjects& objects) {
    objects.dialog->setPreferencesObject(nullptr);
    delete objects.store;
    objects.store = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1920x1080x24")};
        args.push_back(argv[0]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::fprintf(stderr, "bench_settings: no display and no xvfb-run\n");
        return 1;
    }
    setenv("GDK_BACKEND", "x11", 1);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "bench_settings: the toolkit did not start\n");
        return 1;
    }
    Silent silent;
    setDialogProvider(&silent);
    ZUSettingsObjects objects;
    NoEngine engine;
    ZUSettingsWindow window;
    ZUSettingsControllers controllers;
    // No skin folders (the catalogue is not timed) and a run that has not finished starting.
    ZUAppFlags flags;
    installSettingsLinks({.objects = &objects,
                          .engine = &engine,
                          .window = &window,
                          .controllers = &controllers,
                          .resourcesFolder = ZUString(),
                          .userSkinsFolder = ZUString(),
                          .flags = &flags});
    // The device scan and the dialog talk on standard output; only the figure goes there.
    std::fflush(stdout);
    const int console = dup(STDOUT_FILENO);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    dup2(fileno(quiet), STDOUT_FILENO);
    scanAudioDevices();

    char folder[] = "/tmp/bench-settings-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string path = std::string(folder) + "/preferences.xml";
    createPreferencesSystem(nullptr, path.c_str());  // a file with every key
    objects.store->saveAll();
    dropStore(objects);

    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = bench::Clock::now();
        createPreferencesSystem(nullptr, path.c_str());
        times.push_back(bench::secondsSince(start) * 1000.0);
        dropStore(objects);
    }
    std::sort(times.begin(), times.end());
    std::remove(path.c_str());
    rmdir(folder);
    std::fflush(stdout);
    dup2(console, STDOUT_FILENO);
    std::printf("preferences load and apply: %.1f ms\n", times[times.size() / 2]);
    std::fflush(stdout);
    _exit(0);
}
