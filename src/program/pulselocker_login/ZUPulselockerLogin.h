#pragma once
// The login window: a modal dialog with one web view showing the service's sign-in page.
// The client begins a web sign-in, the window loads its login page, and when the page
// sends the browser to the program's own scheme "pulselocker" the window checks the
// redirect against the begun sign-in, has the code redeemed, marks the client signed in
// and closes.
//
// Threads: everything here runs on the main thread; the redemption's answers arrive on the
// library's network thread and come back to the main thread before they touch the window,
// and they find no window once it is gone.

#include "program/pulselocker_service/ZUPulselocker.h"

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include <functional>
#include <memory>
#include <string>

class ZUPulselockerLogin;

// What the login window does with a navigation of its web view to target while it shows
// current: the service's own pages (https, or http on the loopback service) load, the
// program's scheme is a callback only from such a page, other web pages open in the system's
// browser (from the main frame; a frame's are refused), and anything else is refused.
enum class ZULoginNavigation { Load, Callback, OpenOutside, Refuse };
ZULoginNavigation loginNavigation(const std::string& target, const std::string& current, bool mainFrame = true);

// Receives the addresses of the scheme "pulselocker" the web view is sent to. WebKit
// refuses to follow a redirect to a scheme that is not http, and a scheme can be
// registered only once per process, so the window catches these addresses as the web view
// starts to navigate and hands them here; no handler is registered with the web view.
class ZUPulselockerWebViewHandler : public wxWebViewHandler {
public:
    explicit ZUPulselockerWebViewHandler(ZUPulselockerLogin* window)
        : wxWebViewHandler("pulselocker"), window(window) {}
    ~ZUPulselockerWebViewHandler() override = default;
    // Reports the address to the window; shows no file.
    wxFSFile* GetFile(const wxString& uri) override;

private:
    ZUPulselockerLogin* window;
};

class ZUPulselockerLogin : public wxDialog, public ZUPulselockerAuthWindow {
public:
    static constexpr int kCloseEvent = 101;
    static constexpr int kChangeUrlEvent = 102;

    ZUPulselockerLogin(ZUPulselocker* client, wxWindow* parent, const wxString& title);
    ~ZUPulselockerLogin() override;

    void doAuth(std::shared_ptr<pl::Auth> auth) override;
    // Shows what went wrong in the window, which Escape closes.
    void authFailed(const std::string& message, const std::string& advice) override;
    // The program's own page in the web view: what broke off, why, and the way out.
    void showFailure(const std::string& heading, const std::string& message, const std::string& advice);
    // Loads the address in the web view once the window's events are handled. Any thread.
    void changeUrlAsync(const std::string& address);
    void urlCalled(const std::string& address);

    wxWebView* getWebView() { return webView; }
    // Whether the dialog's own waiting line still shows (the web view has drawn nothing yet).
    bool isWaitingShown() const { return waiting && waiting->IsShown(); }

private:
    void onNavigating(wxWebViewEvent& event);
    // A page asking for a new window: its address goes the way of a navigation.
    void onNewWindow(wxWebViewEvent& event);
    void onCloseRequest(wxCommandEvent& event);
    void onDoChangeURL(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    void onCharHook(wxKeyEvent& event);
    void onLoaded(wxWebViewEvent& event);
    // A page of the service that could not load (the service went away meanwhile).
    void onError(wxWebViewEvent& event);
    // Runs task on the main thread if the window still exists then.
    static void whileOpen(std::shared_ptr<ZUPulselockerLogin*> window, std::function<void(ZUPulselockerLogin&)> task);

    wxWebView* webView = nullptr;
    // Drawn by the dialog until the web view's first page is in: the view shows nothing until
    // its web process is up, which takes seconds on a busy machine.
    wxStaticText* waiting = nullptr;
    // The last page the main frame was let go to.
    std::string page;
    // The service page whose failure the window shows, until a page is let through again.
    std::string failedPage;
    bool redirectCaught = false;
    ZUPulselocker* client;
    std::shared_ptr<pl::Auth> auth;
    std::unique_ptr<ZUPulselockerWebViewHandler> handler;
    // Cleared when the window goes; answers still on their way see it.
    std::shared_ptr<ZUPulselockerLogin*> self;
};

// Makes WebKit's default web context. Start-up calls it on the main thread before anything
// makes a JavaScript context there (the controllers' and the skin's script engines): a
// JavaScript context made first keeps every later web view from loading.
void plPrepareWebContext();
