#include "program/appcore/ZUCloseWait.h"

#include "base/common/ZULogging.h"
#include "base/common/ZUThread.h"
#include "base/modal/ZUDialogs.h"
#include "program/appcore/ZUDataFolderLock.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

constexpr int kDialogBorder = 16;
// How often the window looks whether the step ended and which file it waits for.
constexpr int kLookMs = 100;

// What the step's thread and the close share; the thread keeps it when the close leaves it.
struct StepState {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

// The window while the step runs: the file it waits for, "Quit Now"; it ends by itself once the
// step ended. Escape and the window's close keep waiting (nothing is lost by waiting).
class WaitWindow : public wxDialog {
public:
    WaitWindow(StepState& state, const std::function<std::string()>& holding)
        : wxDialog(nullptr, wxID_ANY, kProgramName, wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP),
          state_(state),
          holding_(holding),
          timer_(this) {
        auto* column = new wxBoxSizer(wxVERTICAL);
        text_ = new wxStaticText(this, wxID_ANY, wxString());
        column->Add(text_, 0, wxALL, kDialogBorder);
        auto* quit = new wxButton(this, wxID_ABORT, wxGetTranslation("Quit Now"));
        column->Add(quit, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, kDialogBorder);
        SetSizer(column);
        SetEscapeId(wxID_NONE);
        Bind(
            wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_ABORT); }, wxID_ABORT);
        Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) { event.Veto(); });
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { look(); });
        showHolding();
        timer_.Start(kLookMs);
    }

private:
    void look() {
        {
            std::lock_guard<std::mutex> hold(state_.lock);
            if (state_.done) {
                timer_.Stop();
                EndModal(wxID_OK);
                return;
            }
        }
        showHolding();
    }

    void showHolding() {
        const std::string path = holding_();
        if (path == shown_ && text_->GetLabel().length() > 0) return;
        shown_ = path;
        ZULOG("closing: waiting for '%s'", path.c_str());
        text_->SetLabel(wxString::FromUTF8(closeWaitText(path)));
        Fit();
        // Without a window manager nothing places it: in the middle of the screen.
        CentreOnScreen();
    }

    StepState& state_;
    const std::function<std::string()>& holding_;
    wxTimer timer_;
    wxStaticText* text_ = nullptr;
    std::string shown_;
};

void addLines(const std::string& text, std::vector<std::string>& lines) {
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
        from = end + 1;
    }
}

// The X server takes down every window of a connection that ends: cut here, it ends even while
// a thread the kernel holds keeps the process, and with it the connection's socket, open.
void cutDisplayConnection() {
    const wxDisplayInfo display = wxGetDisplayInfo();
    if (display.type != wxDisplayX11 || !display.dpy) return;
    if (::shutdown(XConnectionNumber(static_cast<Display*>(display.dpy)), SHUT_RDWR) != 0)
        ZULOG("error: the connection to the X server could not be cut");
}

}  // namespace

std::string closeWaitText(const std::string& path) {
    const std::string waits =
        path.empty()
            ? wxGetTranslation("The program waits for work in progress to end before it closes.").utf8_string()
            : wxGetTranslation("The program waits to close until its drive answers for:").utf8_string() + "\n\n" + path;
    return waits + "\n\n" +
           wxGetTranslation(
               "Quit Now saves the library, the settings and what the decks hold, and closes the program "
               "without waiting.")
               .utf8_string();
}

bool ZUCloseWait::run(const char* name, std::function<void()> step, const std::function<std::string()>& holding) {
    const auto started = std::chrono::steady_clock::now();
    auto state = std::make_shared<StepState>();
    std::thread thread([state, step = std::move(step)] {
        setThreadName("closeWait");
        step();
        std::lock_guard<std::mutex> hold(state->lock);
        state->done = true;
        state->ended.notify_all();
    });
    bool done = false;
    {
        std::unique_lock<std::mutex> hold(state->lock);
        done = state->ended.wait_for(hold, kMoment, [&] { return state->done; });
    }
    while (!done && !abandoned_) {
        WaitWindow window(*state, holding);
        if (window.ShowModal() == wxID_ABORT) {
            abandoned_ = true;
            ZULOG("closing: the user quits without waiting for %s", name);
        }
        std::lock_guard<std::mutex> hold(state->lock);
        done = state->done;
    }
    if (!done) {
        // Never joined: the process ends without it.
        thread.detach();
        addLines(holding(), leftWaitingFor_);
        ZULOG("closing: %s left running", name);
        return false;
    }
    thread.join();
    const auto took = std::chrono::steady_clock::now() - started;
    if (took >= kMoment)
        ZULOG("closing: %s ended after %d ms", name,
              static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    return true;
}

void ZUCloseWait::endProcessIfAbandoned(int status) const {
    if (!abandoned_) return;
    ZULOG("closing: ending the process without the threads left running");
    noteEndingWithoutHeldThreads(leftWaitingFor_);
    cutDisplayConnection();
    // The logger writes each line through at once; nothing else may run now: a thread left
    // running may hold any lock, and the objects it uses must stay.
    ::_exit(status);
}
