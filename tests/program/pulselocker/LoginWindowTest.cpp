#include "ServiceClientFixture.h"
#include "base/modal/ZUDialogs.h"
#include "program/pulselocker_login/ZUPulselockerLogin.h"

#include <JavaScriptCore/JavaScript.h>
#include <cairo.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

// WebKit's JavaScript engine keeps small process-wide allocations until exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjavascriptcoregtk-4.0.so\n";
}

namespace {
using namespace dravik::test;
using Clock = std::chrono::steady_clock;

// Starts the toolkit once, in start-up's order: WebKit's web context first, then a
// JavaScript context on the main thread (as the script engines make), then web views.
bool startToolkit() {
    static int state = -1;
    if (state < 0) {
        state = 0;
        if (std::getenv("DISPLAY")) {
            setenv("GDK_BACKEND", "x11", 1);
            static int argc = 1;
            static char name[] = "login-test";
            static char* argv[] = {name, nullptr};
            wxApp::SetInstance(new wxApp);
            state = wxEntryStart(argc, argv) ? 1 : 0;
            // The toolkit's errors go to the test's output, never into a message box.
            delete wxLog::SetActiveTarget(new wxLogStderr);
            plPrepareWebContext();
            static JSGlobalContextRef script = JSGlobalContextCreate(nullptr);
            (void)script;
        }
    }
    return state == 1;
}

struct RecordedDialogs : ZUDialogProvider {
    bool confirm(const ZUString&, const ZUString&) override { return false; }
    void message(const ZUString& text, const ZUString& caption) override {
        shown.push_back(caption.toStdString() + ": " + text.toStdString());
    }
    ZUString getText(const ZUString&, const ZUString&, const ZUString&) override { return ZUString(); }
    std::vector<std::string> shown;
};

// Calls step every 50 ms while the window's modal loop runs; a step that returns true
// closes the window as the user would. After the time limit the window is closed too.
class Driver : public wxTimer {
public:
    Driver(ZUPulselockerLogin& window, std::function<bool()> step) : window(window), step(std::move(step)) {
        Start(50);
    }
    void Notify() override {
        if (step() || Clock::now() - started > std::chrono::seconds(60)) {
            Stop();
            timedOut = Clock::now() - started > std::chrono::seconds(60);
            window.Close();
        }
    }
    ZUPulselockerLogin& window;
    std::function<bool()> step;
    Clock::time_point started = Clock::now();
    bool timedOut = false;
};

class LoginWindowTest : public ServiceClientTest {
protected:
    void SetUp() override {
        if (!startToolkit()) GTEST_SKIP() << "no display";
        // Main-thread tasks go through the toolkit, as in the program.
        installLinks(&runOnToolkitMainThread);
        setDialogProvider(&dialogs);
        client = std::make_unique<ZUPulselocker>(&browser, &library_);
    }
    void TearDown() override {
        client.reset();
        setDialogProvider(nullptr);
    }

    static bool onLoginPage(ZUPulselockerLogin& window) {
        return window.getWebView()->GetCurrentURL().Contains("/auth/login") && !window.getWebView()->IsBusy();
    }
    // Submits the login form with the given extra values, once the page shows.
    static std::function<bool()> submitWhenShown(ZUPulselockerLogin& window, const std::string& values,
                                                 bool* submitted) {
        return [&window, values, submitted] {
            if (!*submitted && onLoginPage(window)) {
                wxString result;
                window.getWebView()->RunScript("(function() { var f = document.forms[0]; if (!f) return 'not yet'; " +
                                                   values + " f.submit(); return 'sent'; })()",
                                               &result);
                *submitted = result == "sent";
            }
            return false;
        };
    }
    std::vector<std::string> requests() {
        std::vector<std::string> lines;
        for (const pl::JSONNode& entry : sim.control(HTTP_GET, "log").elements())
            lines.push_back(entry.textAt("method") + " " + entry.textAt("path"));
        return lines;
    }
    bool requested(const std::string& line) {
        for (const std::string& seen : requests())
            if (seen == line) return true;
        return false;
    }

    RecordedDialogs dialogs;
    std::unique_ptr<ZUPulselocker> client;
};

// What the user sees of the page: WebKit draws its visible part into a picture, later, on
// the main loop; saved tells when the file is written.
void savePng(ZUPulselockerLogin& window, const std::string& name, bool* saved) {
    struct Request {
        std::string path;
        bool* saved;
    };
    mkdir(DRAVIK_TEST_ARTIFACTS, 0755);
    auto* request = new Request{std::string(DRAVIK_TEST_ARTIFACTS) + "/" + name + ".png", saved};
    auto* view = static_cast<WebKitWebView*>(window.getWebView()->GetNativeBackend());
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* request = static_cast<Request*>(data);
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            EXPECT_NE(surface, nullptr);
            if (surface) {
                EXPECT_EQ(cairo_surface_write_to_png(surface, request->path.c_str()), CAIRO_STATUS_SUCCESS);
                cairo_surface_destroy(surface);
            }
            *request->saved = true;
            delete request;
        },
        request);
}

TEST_F(LoginWindowTest, SignsInThroughARedirectOrAScriptAndCloses) {
    // Each case is a window of its own in this one process.
    for (const char* values : {"", "f.elements['redirect'].value = 'script';", ""}) {
        SCOPED_TRACE(values);
        client->logoutDeinit(true);
        ZUPulselockerLogin window(client.get(), nullptr, "Sign in");
        bool submitted = false, snapshot = false, saved = false;
        auto submit = submitWhenShown(window, values, &submitted);
        Clock::time_point shown{};
        Driver driver(window, [&] {
            if (shown == Clock::time_point{} && onLoginPage(window)) shown = Clock::now();
            // The page is painted a moment after it has loaded.
            if (!snapshot && shown != Clock::time_point{} && Clock::now() - shown > std::chrono::milliseconds(700)) {
                snapshot = true;
                savePng(window, "pl_login_page", &saved);
            }
            return saved && submit();
        });
        EXPECT_EQ(window.ShowModal(), wxID_OK);
        EXPECT_TRUE(submitted);
        EXPECT_TRUE(client->isUserLoggedIn());
        EXPECT_EQ(browser.name(FakeBrowser::RootNode), text(txt_pl_name_connected));
        EXPECT_TRUE(dialogs.shown.empty());
    }
    std::string all = log.text();
    EXPECT_NE(all.find("OnDoChangeURL 'about:blank'"), std::string::npos);
    EXPECT_NE(all.find("urlCalled OK ('pulselocker://auth/callback?code=***&state=***')"), std::string::npos);
    EXPECT_NE(all.find("client_token=***"), std::string::npos);
    EXPECT_EQ(all.find("client_token=ct-"), std::string::npos);
    EXPECT_EQ(all.find("code=code-"), std::string::npos);
}

TEST_F(LoginWindowTest, ARefusalShowsItsTextAndTheWindowStaysOpen) {
    struct Case {
        const char* values;
        const char* fault;  // armed before the form is sent
        const char* shown;  // begins the box's text
        bool redeemed;
    };
    const Case cases[] = {
        {"", "kind=status&status=400&path=/v1/auth/token", "Message: Pulselocker error (HTTP 400)", true},
        {"f.elements['deny'].value = '1';", nullptr, "Message: The user refused", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        dialogs.shown.clear();
        if (c.fault) sim.control(HTTP_POST, "fault", c.fault);
        sim.control(HTTP_DELETE, "log");
        ZUPulselockerLogin window(client.get(), nullptr, "Sign in");
        bool submitted = false;
        auto submit = submitWhenShown(window, c.values, &submitted);
        Clock::time_point boxShown{};
        Driver driver(window, [&] {
            submit();
            if (dialogs.shown.empty()) return false;
            if (boxShown == Clock::time_point{}) boxShown = Clock::now();
            EXPECT_TRUE(window.IsShown());
            // The user reads the box and closes the window a little later.
            return Clock::now() - boxShown > std::chrono::milliseconds(300);
        });
        EXPECT_EQ(window.ShowModal(), wxID_CANCEL);
        EXPECT_FALSE(driver.timedOut);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].rfind(c.shown, 0), 0u) << dialogs.shown[0];
        EXPECT_EQ(requested("POST /v1/auth/token"), c.redeemed);
        EXPECT_FALSE(client->isUserLoggedIn());
    }
    EXPECT_NE(log.text().find("doAuth after  authPtr#=0"), std::string::npos);
}

// The page's text, as the user reads it.
std::string pageText(ZUPulselockerLogin& window) {
    wxString result;
    if (!window.getWebView()->RunScript("document.body ? document.body.innerText : ''", &result)) return "";
    return result.utf8_string();
}

// A real Escape key through the X server, the pointer over the window (no window manager
// gives the focus: the pointer's window has it).
void pressEscape(ZUPulselockerLogin& window) {
    wxUIActionSimulator keys;
    const wxRect frame = window.GetScreenRect();
    keys.MouseMove(frame.GetLeft() + frame.GetWidth() / 2, frame.GetTop() + frame.GetHeight() / 2);
    keys.Char(WXK_ESCAPE);
}

TEST_F(LoginWindowTest, AFailedBeginSaysWhyInTheWindowAndEscapeClosesIt) {
    struct Case {
        const char* address;  // of the service
        const char* shown;
        const char* advice;
        const char* picture;
    };
    // Unset, the address is the built-in placeholder, which is no address to reach either.
    const Case cases[] = {
        {"http://127.0.0.1:9/v1", "Pulselocker cannot be reached", "Check the connection",
         "pl_login_failed_unreachable"},
        {"file:///nowhere", "No Pulselocker address is set", "DRAVIK_SERVICE_URL", "pl_login_failed_bad_address"},
        {"", "No Pulselocker address is set", "DRAVIK_SERVICE_URL", "pl_login_failed_no_address"},
    };
    const std::string service = std::getenv("DRAVIK_SERVICE_URL");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        if (*c.address)
            setenv("DRAVIK_SERVICE_URL", c.address, 1);
        else
            unsetenv("DRAVIK_SERVICE_URL");
        ZUPulselockerLogin window(client.get(), nullptr, "Sign in");
        bool snapshot = false, saved = false, escaped = false;
        Clock::time_point shown{};
        Driver driver(window, [&] {
            const std::string page = pageText(window);
            if (shown == Clock::time_point{} && page.find(c.shown) != std::string::npos &&
                page.find(c.advice) != std::string::npos)
                shown = Clock::now();
            if (!snapshot && shown != Clock::time_point{} && Clock::now() - shown > std::chrono::milliseconds(700)) {
                snapshot = true;
                savePng(window, c.picture, &saved);
            }
            if (saved && !escaped) {
                escaped = true;
                pressEscape(window);
            }
            return false;  // only Escape closes it
        });
        EXPECT_EQ(window.ShowModal(), wxID_CANCEL);
        EXPECT_FALSE(driver.timedOut);
        EXPECT_TRUE(saved);
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_NE(log.text().find(std::string("sign-in failed: ") + c.shown), std::string::npos);
        EXPECT_NE(log.text().find("login window closed with Escape"), std::string::npos);
    }
    setenv("DRAVIK_SERVICE_URL", service.c_str(), 1);
    EXPECT_FALSE(client->isUserLoggedIn());
}

// The dialog as the X server shows it: its own controls and what the web view has drawn.
void saveWindowPng(wxWindow& window, const std::string& name) {
    mkdir(DRAVIK_TEST_ARTIFACTS, 0755);
    GdkWindow* shown = gtk_widget_get_window(window.GetHandle());
    ASSERT_NE(shown, nullptr);
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(shown, 0, 0, gdk_window_get_width(shown), gdk_window_get_height(shown));
    ASSERT_NE(picture, nullptr);
    const std::string path = std::string(DRAVIK_TEST_ARTIFACTS) + "/" + name + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
}

// The web view draws nothing until its web process is up, seconds on a busy machine: the
// dialog says meanwhile that the page is coming, and stops saying it once the view has a page.
TEST_F(LoginWindowTest, TheWindowSaysItIsLoadingUntilItsViewHasAPage) {
    ZUPulselockerLogin window(client.get(), nullptr, "Sign in");
    EXPECT_TRUE(window.isWaitingShown());
    bool pictured = false, loaded = false, escaped = false;
    Driver driver(window, [&] {
        if (!pictured && window.IsShownOnScreen()) {
            pictured = true;
            saveWindowPng(window, "pl_login_waiting");
        }
        if (pictured && !window.isWaitingShown()) loaded = true;
        if (loaded && !escaped) {
            escaped = true;
            pressEscape(window);
        }
        return false;
    });
    EXPECT_EQ(window.ShowModal(), wxID_CANCEL);
    EXPECT_FALSE(driver.timedOut);
    EXPECT_TRUE(loaded);
}

// Files under the folder that hold the text.
int filesHolding(const std::string& folder, const std::string& text) {
    int found = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        found += bytes.find(text) != std::string::npos;
    }
    return found;
}

// The login page, with its short-lived sign-in state, is kept nowhere on disk.
TEST_F(LoginWindowTest, TheLoginPageStaysOffTheDisk) {
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
    // Deprecated for a data manager of one's own; the default one still tells its folder.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const char* cacheFolder = webkit_website_data_manager_get_disk_cache_directory(data);
    G_GNUC_END_IGNORE_DEPRECATIONS
    ZUPulselockerLogin window(client.get(), nullptr, "Sign in");
    std::string state;
    Clock::time_point shown{};
    Driver driver(window, [&] {
        if (shown == Clock::time_point{} && onLoginPage(window)) {
            shown = Clock::now();
            auto url = pl::http::Url::fromString(window.getWebView()->GetCurrentURL().utf8_string());
            state = url ? url->queryValue("state").value_or("") : "";
        }
        // A moment for a cache to write what it keeps.
        return shown != Clock::time_point{} && Clock::now() - shown > std::chrono::seconds(2);
    });
    window.ShowModal();
    EXPECT_FALSE(driver.timedOut);
    ASSERT_FALSE(state.empty());
    ASSERT_NE(cacheFolder, nullptr);
    EXPECT_EQ(filesHolding(cacheFolder, state), 0) << cacheFolder;
}

TEST_F(LoginWindowTest, ARedirectOfAnotherSignInRedeemsNothing) {
    ZUPulselockerLogin window(client.get(), nullptr, "Sign in");
    sim.control(HTTP_DELETE, "log");
    Driver driver(window, [&] {
        if (!onLoginPage(window)) return false;
        window.urlCalled("pulselocker://auth/callback?code=abc&state=not-ours");
        window.urlCalled("pulselocker://other/callback?code=abc");
        return true;
    });
    window.ShowModal();
    EXPECT_FALSE(driver.timedOut);
    EXPECT_FALSE(requested("POST /v1/auth/token"));
    std::string all = log.text();
    EXPECT_NE(all.find("urlCalled error ('pulselocker://auth/callback?code=***&state=***')"), std::string::npos);
    EXPECT_NE(all.find("urlCalled error ('pulselocker://other/callback?code=***')"), std::string::npos);
    EXPECT_FALSE(client->isUserLoggedIn());
}
}  // namespace

// Where the login window lets a navigation go, with the service at a production-like address
// and on loopback (the simulator).
TEST(LoginNavigation, OnlyTheServicesOwnPagesLoad) {
    using N = ZULoginNavigation;
    const std::string login = "https://login.pulselocker.example/v1/auth/login?x=1";
    const struct {
        const char* service;
        std::string target, current;
        N expected;
    } cases[] = {
        {"https://api.pulselocker.example/v1", "about:blank", "", N::Load},
        {"https://api.pulselocker.example/v1", "https://api.pulselocker.example/v1/auth/login", "about:blank", N::Load},
        {"https://api.pulselocker.example/v1", login, "about:blank", N::Load},
        {"https://api.pulselocker.example/v1", "https://pulselocker.example/help", login, N::Load},
        {"https://api.pulselocker.example/v1", "http://login.pulselocker.example/", login, N::OpenOutside},
        {"https://api.pulselocker.example/v1", "https://evilpulselocker.example/", login, N::OpenOutside},
        {"https://api.pulselocker.example/v1", "https://pulselocker.example.evil.example/", login, N::OpenOutside},
        {"https://api.pulselocker.example/v1", "https://127.0.0.1/", login, N::OpenOutside},
        {"https://api.pulselocker.example/v1", "pulselocker://auth/callback?code=1", login, N::Callback},
        {"https://api.pulselocker.example/v1", "PULSELOCKER://auth/callback?code=1", login, N::Callback},
        {"https://api.pulselocker.example/v1", "pulselocker://auth/callback?code=1", "https://elsewhere.example/",
         N::Refuse},
        {"https://api.pulselocker.example/v1", "pulselocker://auth/callback?code=1", "http://api.pulselocker.example/",
         N::Refuse},
        {"https://api.pulselocker.example/v1", "file:///etc/passwd", login, N::Refuse},
        {"https://api.pulselocker.example/v1", "javascript:alert(1)", login, N::Refuse},
        {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/auth/login", "about:blank", N::Load},
        {"http://127.0.0.1:8080/v1", "pulselocker://auth/callback", "http://127.0.0.1:8080/v1/auth/login", N::Callback},
        {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8081/", "http://127.0.0.1:8080/v1/auth/login", N::OpenOutside},
        {"http://127.0.0.1:8080/v1", "pulselocker://auth/callback", "http://127.0.0.1:8081/", N::Refuse},
    };
    for (const auto& c : cases) {
        setenv("DRAVIK_SERVICE_URL", c.service, 1);
        EXPECT_EQ(loginNavigation(c.target, c.current), c.expected) << c.service << " " << c.target;
    }
    // A frame's page elsewhere is not opened in the browser.
    EXPECT_EQ(loginNavigation("https://elsewhere.example/", login, false), N::Refuse);
    unsetenv("DRAVIK_SERVICE_URL");
}
