#include "program/pulselocker_login/ZUPulselockerLogin.h"

#include "base/actions_dj/TextIds.h"
#include "base/common/ZULogging.h"
#include "base/language/ZULanguage.h"
#include "base/modal/ZUDialogs.h"
#include "media/pulselocker/pl/api/HostManager.h"
#include "media/pulselocker/pl/http/Url.h"
#include "program/pulselocker_service/ZUStreamingLinks.h"

#include <webkit2/webkit2.h>
#include <wx/sizer.h>

#include <cctype>
#include <optional>
#include <string>

namespace {
constexpr const char* kScheme = "pulselocker:";
constexpr const char* kBlankPage = "about:blank";
constexpr const char* kMessageCaption = "Message";
constexpr const char* kWaitingText = "Loading the Pulselocker sign-in page...";
// The way out of a sign-in that broke off on the way; a service that could not be reached
// asks for the connection to be checked first.
std::string signInAgain(bool unreachable) {
    return std::string(unreachable ? "Check the connection, then choose \"" : "Choose \"") +
           getTextName(txt_pl_menu_login_out).toStdString() + "\" in the Pulselocker menu to try again.";
}
constexpr int kWaitingBorder = 12;
std::string waitingPage() {
    return "<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
           "<body style='font-family:sans-serif;margin:3em;background:#f4f4f4;color:#222'><h2>" +
           std::string(kWaitingText) +
           "</h2><p style='color:#666'>Press Escape to close this window.</p></body></html>";
}

std::string forLog(const std::string& address) {
    return pl::http::redactSecrets(address);
}

long useCount(const std::shared_ptr<pl::Auth>& auth) {
    return auth.use_count();
}

std::string htmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int portOf(const pl::http::Url& url) {
    return url.port() ? url.port() : url.scheme() == "https" ? 443 : 80;
}

// The service's own pages: its host and the hosts of its domain over https; on a loopback
// service (the simulator) its own host and port, plain http included.
bool isServicePage(const std::string& address) {
    std::optional<pl::http::Url> base = pl::api::HostManager::baseAddress();
    std::optional<pl::http::Url> url = pl::http::Url::fromString(address);
    if (!base || !url) return false;
    const std::string host = lower(url->host()), baseHost = lower(base->host());
    const std::string scheme = lower(url->scheme());
    if (pl::http::isLoopbackHost(baseHost))
        return (scheme == "http" || scheme == "https") && host == baseHost && portOf(*url) == portOf(*base);
    if (scheme != "https") return false;
    if (host == baseHost) return true;
    // "api.service.example" serves the domain "service.example" and its other hosts.
    const size_t dot = baseHost.find('.');
    const std::string domain = dot == std::string::npos ? baseHost : baseHost.substr(dot + 1);
    if (domain.find('.') == std::string::npos) return false;
    return host == domain || (host.size() > domain.size() + 1 &&
                              host.compare(host.size() - domain.size() - 1, std::string::npos, "." + domain) == 0);
}
}  // namespace

ZULoginNavigation loginNavigation(const std::string& target, const std::string& current, bool mainFrame) {
    if (target == kBlankPage) return ZULoginNavigation::Load;
    if (lower(target.substr(0, std::string(kScheme).size())) == kScheme)
        return isServicePage(current) ? ZULoginNavigation::Callback : ZULoginNavigation::Refuse;
    if (isServicePage(target)) return ZULoginNavigation::Load;
    const std::string scheme = lower(target.substr(0, target.find(':')));
    if (mainFrame && (scheme == "https" || scheme == "http") && pl::http::Url::fromString(target))
        return ZULoginNavigation::OpenOutside;
    return ZULoginNavigation::Refuse;
}

void plPrepareWebContext() {
    // The only web view is the login window: its pages carry a short-lived sign-in state and
    // must not stay on disk, so nothing is cached there.
    webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

wxFSFile* ZUPulselockerWebViewHandler::GetFile(const wxString& uri) {
    std::string address = uri.utf8_string();
    if (window) window->urlCalled(address);
    return nullptr;
}

ZUPulselockerLogin::ZUPulselockerLogin(ZUPulselocker* client, wxWindow* parent, const wxString& title)
    : wxDialog(parent, -1, title, wxPoint(100, 100), wxSize(350, 590), wxDEFAULT_DIALOG_STYLE, "dialog"),
      client(client),
      handler(std::make_unique<ZUPulselockerWebViewHandler>(this)),
      self(std::make_shared<ZUPulselockerLogin*>(this)) {
    SetClientSize(900, 590);
    if (client) client->setAux(this);
    waiting = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(kWaitingText));
    webView = wxWebView::New(this, -1, kBlankPage, wxDefaultPosition, GetClientSize(), wxWebViewBackendWebKit, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(waiting, 0, wxALL, kWaitingBorder);
    sizer->Add(webView, 1, wxEXPAND);
    SetSizer(sizer);
    Layout();
    webView->Bind(wxEVT_WEBVIEW_LOADED, &ZUPulselockerLogin::onLoaded, this);
    webView->Bind(wxEVT_WEBVIEW_NAVIGATING, &ZUPulselockerLogin::onNavigating, this);
    webView->Bind(wxEVT_WEBVIEW_NEWWINDOW, &ZUPulselockerLogin::onNewWindow, this);
    webView->Bind(wxEVT_WEBVIEW_ERROR, &ZUPulselockerLogin::onError, this);
    Bind(wxEVT_BUTTON, &ZUPulselockerLogin::onCloseRequest, this, kCloseEvent);
    Bind(wxEVT_TEXT, &ZUPulselockerLogin::onDoChangeURL, this, kChangeUrlEvent);
    Bind(wxEVT_CLOSE_WINDOW, &ZUPulselockerLogin::onClose, this);
    // The web view takes the keys; the dialog sees them first. Without a window manager
    // Escape is the only way out.
    Bind(wxEVT_CHAR_HOOK, &ZUPulselockerLogin::onCharHook, this);
    // The service's page takes a few seconds to arrive: say so meanwhile.
    webView->SetPage(wxString::FromUTF8(waitingPage()), "");
    if (client) client->tryToAuth();
}

ZUPulselockerLogin::~ZUPulselockerLogin() {
    *self = nullptr;
    if (client) client->setAux(nullptr);
}

void ZUPulselockerLogin::whileOpen(std::shared_ptr<ZUPulselockerLogin*> window,
                                   std::function<void(ZUPulselockerLogin&)> task) {
    runOnStreamingMainThread([window, task] {
        if (*window) task(**window);
    });
}

void ZUPulselockerLogin::doAuth(std::shared_ptr<pl::Auth> begun) {
    ZULOG("doAuth1 authPtr#=%ld", useCount(begun));
    auth = std::move(begun);
    ZULOG("doAuth2 authPtr#=%ld, this->authPtr#=%ld", useCount(begun), useCount(auth));
    std::string url = auth->getOAuthURL("all");
    ZULOG("beginAuth OK url='%s'", forLog(url).c_str());
    changeUrlAsync(url);
}

void ZUPulselockerLogin::authFailed(const std::string& message, const std::string& advice) {
    showFailure("The sign-in could not start", message, advice);
}

void ZUPulselockerLogin::showFailure(const std::string& heading, const std::string& message,
                                     const std::string& advice) {
    ZULOG("sign-in failed: %s", message.c_str());
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
        "<body style='font-family:sans-serif;margin:3em;background:#f4f4f4;color:#222'><h2>" +
        htmlText(heading) + "</h2><p style='font-size:1.2em'>" + htmlText(message) + "</p><p style='color:#666'>" +
        htmlText(advice) + " Press Escape to close this window.</p></body></html>";
    webView->SetPage(wxString::FromUTF8(page), "");
}

void ZUPulselockerLogin::onError(wxWebViewEvent& event) {
    const std::string target = event.GetURL().utf8_string();
    const int kind = event.GetInt();
    ZULOG("login window: '%s' could not be loaded (%d) '%s'", forLog(target).c_str(), kind,
          forLog(event.GetString().utf8_string()).c_str());
    // A navigation let go elsewhere, or one the window itself replaced, is no failure of the
    // service's page; the failure is told once, in place of the web view's own error page.
    if (kind == wxWEBVIEW_NAV_ERR_USER_CANCELLED || redirectCaught || !isServicePage(target) || target == failedPage)
        return;
    failedPage = target;
    const bool unreachable =
        kind == wxWEBVIEW_NAV_ERR_CONNECTION || kind == wxWEBVIEW_NAV_ERR_NOT_FOUND || kind == wxWEBVIEW_NAV_ERR_OTHER;
    const std::string message = unreachable                          ? std::string(kPlUnreachableText)
                                : kind == wxWEBVIEW_NAV_ERR_SECURITY ? "The connection to Pulselocker is not secure"
                                                                     : "Pulselocker's page could not be loaded";
    // After WebKit has put up its own error page, which this one replaces.
    whileOpen(self, [message](ZUPulselockerLogin& window) {
        window.showFailure("The sign-in could not go on", message, signInAgain(message == kPlUnreachableText));
    });
}

void ZUPulselockerLogin::onLoaded(wxWebViewEvent& event) {
    event.Skip();
    if (!waiting->IsShown()) return;
    // The view draws from here on: its own pages say what happens.
    waiting->Hide();
    Layout();
}

void ZUPulselockerLogin::onCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_ESCAPE) {
        event.Skip();
        return;
    }
    ZULOG("login window closed with Escape");
    auth.reset();
    if (client) client->setAux(nullptr);
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Close(true);
}

void ZUPulselockerLogin::changeUrlAsync(const std::string& address) {
    auto* event = new wxCommandEvent(wxEVT_TEXT, kChangeUrlEvent);
    event->SetString(wxString::FromUTF8(address));
    wxQueueEvent(this, event);
    ZULOG("changeUrlAsync '%s'", forLog(address).c_str());
}

void ZUPulselockerLogin::onDoChangeURL(wxCommandEvent& event) {
    std::string address = event.GetString().utf8_string();
    webView->LoadURL(event.GetString());
    ZULOG("OnDoChangeURL '%s'", forLog(address).c_str());
}

void ZUPulselockerLogin::onNavigating(wxWebViewEvent& event) {
    const std::string target = event.GetURL().utf8_string();
    const bool mainFrame = event.GetTarget().empty();
    // The web view's own address already names a redirect's target here: the page a
    // navigation leaves is the last one let through.
    switch (loginNavigation(target, page, mainFrame)) {
        case ZULoginNavigation::Load:
            if (mainFrame) {
                page = target;
                failedPage.clear();
            }
            event.Skip();
            return;
        case ZULoginNavigation::Callback:
            event.Veto();
            handler->GetFile(event.GetURL());
            return;
        case ZULoginNavigation::OpenOutside:
            event.Veto();
            ZULOG("login window: '%s' opened in the web browser", forLog(target).c_str());
            openStreamingPageInBrowser(target);
            return;
        case ZULoginNavigation::Refuse:
            event.Veto();
            ZULOG("login window: navigation to '%s' refused", forLog(target).c_str());
            return;
    }
}

void ZUPulselockerLogin::onNewWindow(wxWebViewEvent& event) {
    const std::string target = event.GetURL().utf8_string();
    switch (loginNavigation(target, page)) {
        case ZULoginNavigation::Load:
            webView->LoadURL(event.GetURL());
            return;
        case ZULoginNavigation::OpenOutside:
            ZULOG("login window: '%s' opened in the web browser", forLog(target).c_str());
            openStreamingPageInBrowser(target);
            return;
        default:
            ZULOG("login window: new window for '%s' refused", forLog(target).c_str());
            return;
    }
}

void ZUPulselockerLogin::urlCalled(const std::string& address) {
    ZULOG("urlCalled1 authPtr#=%ld", useCount(auth));
    std::optional<pl::http::Url> url = pl::http::Url::fromString(address);
    // Only the redirect of the sign-in this window began: another page's state is refused.
    bool ours = address.rfind(pl::Auth::s_redirectURL, 0) == 0 && url && auth &&
                url->queryValue("state").value_or("") == auth->getState();
    if (!ours) {
        ZULOG("urlCalled error ('%s')", forLog(address).c_str());
        return;
    }
    ZULOG("urlCalled OK ('%s')", forLog(address).c_str());
    // The page that sent the redirect is left behind: the redemption's answer says how it went.
    redirectCaught = true;
    std::optional<std::string> code = url->queryValue("code");
    if (!code || code->empty()) {
        std::string error = url->queryValue("error_description").value_or(url->queryValue("error").value_or(""));
        ZULOG("urlCalled error: no code ('%s')", error.c_str());
        // The service's page is done with: the window says how it ended and the way out.
        showFailure("The sign-in could not be completed", error.empty() ? "Pulselocker sent no sign-in code" : error,
                    signInAgain(false));
        if (!error.empty()) showMessageDialog(ZUString(error.c_str()), ZUString(kMessageCaption));
        return;
    }
    changeUrlAsync(kBlankPage);
    ZULOG("urlCalled2 authPtr#=%ld", useCount(auth));
    ZUPulselocker* signedIn = client;
    std::shared_ptr<ZUPulselockerLogin*> window = self;
    auth->redeemAuthCode(
        *code,
        [window, signedIn] {
            ZULOG("user is now signed in!");
            if (signedIn) signedIn->setUserLoggedIn(true);
            whileOpen(window, [](ZUPulselockerLogin& window) {
                wxQueueEvent(&window, new wxCommandEvent(wxEVT_BUTTON, kCloseEvent));
            });
        },
        [window](const pl::Error& e) {
            ZULOG("redemption error '%s'", e.toString().c_str());
            // The library's own text is for the log; the user is told in the program's words,
            // and the window, blank since the redirect, says what to do.
            const std::string text = plReadableError(e), advice = signInAgain(ZUPulselocker::isUnreachable(e));
            whileOpen(window, [text, advice](ZUPulselockerLogin& login) {
                login.showFailure("The sign-in could not be completed", text, advice);
                showMessageDialog(ZUString(text.c_str()), ZUString(kMessageCaption));
            });
        });
}

void ZUPulselockerLogin::onCloseRequest(wxCommandEvent&) {
    if (IsModal())
        EndModal(wxID_OK);
    else
        Close(true);
}

void ZUPulselockerLogin::onClose(wxCloseEvent& event) {
    ZULOG("doAuth before authPtr#=%ld", useCount(auth));
    auth.reset();
    ZULOG("doAuth after  authPtr#=%ld", useCount(auth));
    if (client) client->setAux(nullptr);
    event.Skip();
}
