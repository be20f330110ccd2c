#include "base/common/ZUCurl.h"

#include "base/common/ZULogging.h"
#include "base/common/ZURemoteAddress.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

constexpr const char* kAgent = "quorbel-agent/1.0";
constexpr size_t kInitialBuffer = 1024;
// The longest wait for the socket, so that an abort flag is seen soon.
constexpr int kPollMs = 50;

int initCount = 0;

size_t appendHeaderLine(char* data, size_t size, size_t count, void* target) {
    static_cast<std::vector<std::string>*>(target)->emplace_back(data, size * count);
    return size * count;
}

// The caller's headers as "name: value" lines, in the map's order.
curl_slist* headerList(const ZUHttpHeaders* headers) {
    if (!headers) return nullptr;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : *headers) {
        curl_slist* grown = curl_slist_append(list, (name + ": " + value).c_str());
        if (!grown) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = grown;
    }
    return list;
}

std::string requestUrl(const std::string& url, int op, const std::string& body) {
    return op == HTTP_GET && !body.empty() ? url + "?" + body : url;
}

const ZUCurlLimits& limitsOf(const ZUCurlLimits* own) {
    return own ? *own : zuCurlLimits();
}

bool aborted(const std::atomic<bool>* abort) {
    return abort && abort->load();
}

// Refuses a connection to a target that is not public, whatever name led there.
curl_socket_t openPublicSocket(void*, curlsocktype purpose, curl_sockaddr* address) {
    if (purpose == CURLSOCKTYPE_IPCXN && isNonPublicSocketAddress(&address->addr)) {
        ZULOG("HTTP connection to a loopback, private or link-local address refused");
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
}

CURLcode applyPublicOnly(CURL* curl, bool publicOnly) {
    if (!publicOnly) return CURLE_OK;
    return curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openPublicSocket);
}

// The limits every request carries: protocols, certificates, time-outs.
CURLcode applySafeOptions(CURL* curl, const ZUCurlLimits& limits, long totalTimeoutSeconds) {
    CURLcode result = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK) result = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds.load());
    // Silence is watched by the transfer's loop instead (Silence below).
    set(CURLOPT_LOW_SPEED_LIMIT, limits.silenceOnly ? 0L : limits.lowSpeedBytesPerSecond.load());
    set(CURLOPT_LOW_SPEED_TIME, limits.silenceOnly ? 0L : limits.lowSpeedSeconds.load());
    set(CURLOPT_TIMEOUT, totalTimeoutSeconds);
    return result;
}

// PUT and DELETE as custom requests and POST as a standard one, each with the body.
CURLcode applyMethod(CURL* curl, int op, const std::string& body) {
    if (op != HTTP_POST && op != HTTP_PUT && op != HTTP_DELETE) return curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    CURLcode result = CURLE_OK;
    if (op == HTTP_POST)
        result = curl_easy_setopt(curl, CURLOPT_POST, 1L);
    else
        result = curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, op == HTTP_PUT ? "PUT" : "DELETE");
    if (result == CURLE_OK) result = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    if (result == CURLE_OK) result = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    return result;
}

void readResponseFacts(CURL* curl, std::string& contentType, int& status) {
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) contentType = type;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
}

// The time a whole answer may take: a base and its length at a least rate.
struct AnswerBound {
    long baseSeconds = 0;
    long leastBytesPerSecond = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // The length the answer declares, else what has come so far: an answer without a length
    // earns its time as it arrives.
    bool passed(CURL* curl) const {
        if (baseSeconds <= 0 || leastBytesPerSecond <= 0) return false;
        curl_off_t declared = -1, received = 0;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
        const double allowed = static_cast<double>(baseSeconds) + static_cast<double>(std::max(declared, received)) /
                                                                      static_cast<double>(leastBytesPerSecond);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > allowed;
    }
};

// The bytes of the answer that have come so far, headers included.
long long answerBytes(CURL* curl) {
    curl_off_t body = 0;
    long headers = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &body);
    curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &headers);
    return static_cast<long long>(body) + headers;
}

// The socket of the connection a handle made last, while it is open: libcurl names a transfer's
// socket only once the transfer is done.
int watchSocket(void* watched, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) *static_cast<int*>(watched) = socket;
    return CURL_SOCKOPT_OK;
}
int closeWatchedSocket(void* watched, curl_socket_t socket) {
    int& kept = *static_cast<int*>(watched);
    if (kept == socket) kept = -1;
    return close(socket);
}
CURLcode applySocketWatch(CURL* curl, int* socket) {
    CURLcode result = curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, watchSocket);
    if (result == CURLE_OK) result = curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, socket);
    if (result == CURLE_OK) result = curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, closeWatchedSocket);
    if (result == CURLE_OK) result = curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, socket);
    return result;
}

// How long the connection has received nothing, as its kernel knows it: a byte of a header line
// that is not whole yet counts too. -1 when it cannot be told (no connection yet).
std::chrono::milliseconds kernelQuiet(int socket) {
    if (socket < 0) return std::chrono::milliseconds(-1);
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::chrono::milliseconds(-1);
    return std::chrono::milliseconds(info.tcpi_last_data_recv);
}

// How long a transfer has gone without a byte of its answer, for limits that end only silence,
// and whether a whole header line or a byte of the body came.
struct Silence {
    const int* socket = nullptr;  // the watched socket of the handle's connection
    long seconds = 0;             // 0: not watched here
    long long seen = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last = start;
    bool heard = false;

    static Silence of(const ZUCurlLimits& limits, const int* socket) {
        Silence silence;
        silence.socket = socket;
        if (limits.silenceOnly) silence.seconds = limits.lowSpeedSeconds.load();
        return silence;
    }
    // Looks again; true once the silence has lasted its time.
    bool passed(CURL* curl) {
        if (seconds <= 0) return false;
        const auto now = std::chrono::steady_clock::now();
        const long long bytes = answerBytes(curl);
        if (bytes != seen) {
            seen = bytes;
            last = now;
            heard = true;
        }
        // Data the connection received before this transfer began is the last answer's. (Its
        // connecting counts as well: no answer then begun, but no silence either.)
        const auto quiet = kernelQuiet(socket ? *socket : -1);
        if (quiet.count() >= 0 && quiet < now - start && now - quiet > last)
            last = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(quiet);
        return now - last >= std::chrono::seconds(seconds);
    }
};

// Runs one transfer on the multi handle to its end (or its abort, or past its bound or its
// silence) and returns its result.
int performOn(CURLM* multi, CURL* curl, const std::atomic<bool>* abort, const AnswerBound& bound = {},
              Silence* silence = nullptr) {
    if (aborted(abort)) return CURLE_ABORTED_BY_CALLBACK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
    int result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            break;
        }
        if (aborted(abort)) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (bound.passed(curl)) {
            result = kZUCurlTooSlow;
            break;
        }
        if (silence && silence->passed(curl)) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(multi, curl);
    return result;
}

// A set-up step of the stream that must succeed.
void check(CURLcode code) {
    if (code == CURLE_OK) return;
    ZULOG("! ! ! error: CURLcode * * *");
    throw std::runtime_error(curl_easy_strerror(code));
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t start = text.find_first_not_of(blanks);
    if (start == std::string::npos) return {};
    size_t end = text.find_last_not_of(blanks);
    return text.substr(start, end - start + 1);
}

}  // namespace

int ZUCurlGlobalInit() {
    if (initCount == 0) curl_global_init(CURL_GLOBAL_ALL);
    return ++initCount;
}

int ZUCurlGlobalDeinit() {
    if (initCount <= 0) return 0;
    if (--initCount == 0) curl_global_cleanup();
    return initCount;
}

ZUCurlLimits& zuCurlLimits() {
    static ZUCurlLimits limits;
    return limits;
}

std::map<std::string, std::string> ZUCurlHeaderMap(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> map;
    for (const std::string& raw : lines) {
        std::string line = trim(raw);
        size_t colon = line.find(": ");
        if (colon == std::string::npos)
            map[line] = "";
        else
            map[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return map;
}

// ---- ZUCurl ----------------------------------------------------------------------------------

ZUCurl::ZUCurl() : curl_(curl_easy_init()), multi_(curl_multi_init()) {}

ZUCurl::~ZUCurl() {
    if (curl_) curl_easy_cleanup(curl_);
    if (multi_) curl_multi_cleanup(multi_);
}

size_t ZUCurl::receiveBody(char* data, size_t size, size_t count, void* self) {
    auto* curl = static_cast<ZUCurl*>(self);
    const size_t bytes = size * count;
    if (bytes > curl->maxBodyBytes_ - curl->body_.size()) {
        curl->bodyTooLarge_ = true;
        return 0;  // ends the transfer
    }
    curl->body_.append(data, bytes);
    return bytes;
}

int ZUCurl::Fetch(const std::string& url, const ZUHttpHeaders* headers, int op, const std::string& body, bool verbose,
                  size_t maxBodyBytes) {
    status_ = 0;
    body_.clear();
    redirectUrl_.clear();
    headerLines_.clear();
    answerBegan_ = false;
    const ZUCurlLimits& limits = limitsOf(limits_);
    maxBodyBytes_ = maxBodyBytes ? maxBodyBytes : limits.maxBodyBytes.load();
    bodyTooLarge_ = false;
    if (!curl_ || !multi_) return CURLE_FAILED_INIT;
    curl_easy_reset(curl_);
    std::string target = requestUrl(url, op, body);
    curl_slist* list = headerList(headers);
    if (headers && !headers->empty() && (!list || curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list) != CURLE_OK))
        ZULOG("error setting custom headers");
    int result = applySafeOptions(curl_, limits, limits.fetchTimeoutSeconds.load());
    auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK) result = curl_easy_setopt(curl_, option, value);
    };
    // A declared length over the cap fails before the body comes; the receiver checks the rest.
    set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBodyBytes_));
    set(CURLOPT_WRITEFUNCTION, receiveBody);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_HEADERFUNCTION, appendHeaderLine);
    set(CURLOPT_HEADERDATA, &headerLines_);
    set(CURLOPT_USERAGENT, kAgent);
    set(CURLOPT_URL, target.c_str());
    if (result == CURLE_OK) result = applyMethod(curl_, op, body);
    if (result == CURLE_OK) result = applyPublicOnly(curl_, publicOnly_);
    if (result == CURLE_OK) result = applySocketWatch(curl_, &socket_);
    Silence silence = Silence::of(limits, &socket_);
    if (result == CURLE_OK)
        result = performOn(multi_, curl_, abort_,
                           {limits.answerBaseSeconds.load(), limits.answerLeastBytesPerSecond.load()}, &silence);
    answerBegan_ = silence.heard;
    if (bodyTooLarge_ || result == CURLE_FILESIZE_EXCEEDED) {
        ZULOG("HTTP body larger than %zu bytes refused", maxBodyBytes_);
        result = CURLE_FILESIZE_EXCEEDED;
        body_.clear();
    }
    if (result == CURLE_OK) {
        readResponseFacts(curl_, contentType_, status_);
        char* redirect = nullptr;
        if (curl_easy_getinfo(curl_, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) redirectUrl_ = redirect;
    }
    // The list and the body must not be reachable from the handle once they are gone.
    curl_easy_reset(curl_);
    curl_slist_free_all(list);
    return result;
}

void ZUCurl::GetContentData(char* out) const {
    if (out && !body_.empty()) std::memcpy(out, body_.data(), body_.size());
}

std::map<std::string, std::string> ZUCurl::Headers2() const {
    return ZUCurlHeaderMap(headerLines_);
}

// ---- ZUCurlStreambuf -------------------------------------------------------------------------

ZUCurlStreambuf::ZUCurlStreambuf(const std::string& url, const ZUHttpHeaders* headers, int op, const std::string& body,
                                 bool verbose)
    : url_(url), headers_(headers), op_(op), body_(body), verbose_(verbose) {
    try {
        buffer_.reserve(kInitialBuffer);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("out of memory");
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

ZUCurlStreambuf::~ZUCurlStreambuf() {
    if (multi_ && curl_) curl_multi_remove_handle(multi_, curl_);
    if (curl_) curl_easy_cleanup(curl_);
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(headerList_);  // the handle may read it until the transfer ends
}

size_t ZUCurlStreambuf::receiveBody(char* data, size_t size, size_t count, void* self) {
    auto* stream = static_cast<ZUCurlStreambuf*>(self);
    size_t bytes = size * count;
    stream->dataArrived_ = 1;
    // Unread bytes move to the front, the new ones go behind them.
    size_t unread = static_cast<size_t>(stream->egptr() - stream->gptr());
    size_t offset = static_cast<size_t>(stream->gptr() - stream->eback());
    try {
        std::vector<char>& buffer = stream->buffer_;
        if (unread && offset) std::memmove(buffer.data(), buffer.data() + offset, unread);
        buffer.resize(unread + bytes);
        std::memcpy(buffer.data() + unread, data, bytes);
    } catch (const std::bad_alloc&) {
        stream->outOfMemory_ = true;
        return 0;  // ends the transfer; drive() reports it
    }
    stream->setg(stream->buffer_.data(), stream->buffer_.data(), stream->buffer_.data() + unread + bytes);
    stream->received_ += static_cast<int>(bytes);
    return bytes;
}

void ZUCurlStreambuf::storeResponseFacts() {
    readResponseFacts(curl_, contentType_, status_);
}

bool ZUCurlStreambuf::drive() {
    dataArrived_ = 0;
    CURLMcode result = CURLM_OK;
    const ZUCurlLimits& limits = limitsOf(limits_);
    const long silentSeconds = limits.silenceOnly ? limits.lowSpeedSeconds.load() : 0;
    for (;;) {
        result = curl_multi_perform(multi_, &running_);
        if (outOfMemory_) throw std::runtime_error("out of memory");
        const auto now = std::chrono::steady_clock::now();
        if (const long long bytes = answerBytes(curl_); bytes != answerBytes_) {
            answerBytes_ = bytes;
            lastByte_ = now;
        }
        if (const auto quiet = kernelQuiet(socket_); quiet.count() >= 0 && now - quiet > lastByte_)
            lastByte_ = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(quiet);
        if (dataArrived_ || running_ == 0 || result != CURLM_OK) break;
        if (aborted(abort_)) {
            transferResult_ = CURLE_ABORTED_BY_CALLBACK;
            return false;
        }
        if (silentSeconds > 0 && now - lastByte_ >= std::chrono::seconds(silentSeconds)) {
            transferResult_ = CURLE_OPERATION_TIMEDOUT;
            return false;
        }
        // Sleep until the socket has something instead of spinning on the transfer.
        curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
    if (running_ == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left))
            if (message->msg == CURLMSG_DONE) transferResult_ = message->data.result;
    }
    if (result == CURLM_OK && status_ == 0) storeResponseFacts();
    return dataArrived_ != 0;
}

int ZUCurlStreambuf::FetchStart() {
    state_ = 1;
    curl_ = curl_easy_init();
    if (!curl_) throw std::runtime_error("::curl_easy_init failed");
    status_ = 0;
    contentType_.clear();
    headerLines_.clear();
    answerBytes_ = 0;
    lastByte_ = std::chrono::steady_clock::now();
    url_ = requestUrl(url_, op_, body_);

    headerList_ = headerList(headers_);
    if (headers_ && !headers_->empty() &&
        (!headerList_ || curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headerList_) != CURLE_OK))
        ZULOG("error setting custom headers");
    const ZUCurlLimits& limits = limitsOf(limits_);
    check(applySafeOptions(curl_, limits, limits.streamTimeoutSeconds.load()));
    check(curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, receiveBody));
    check(curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this));
    check(curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, appendHeaderLine));
    check(curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &headerLines_));
    check(curl_easy_setopt(curl_, CURLOPT_USERAGENT, kAgent));
    check(curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str()));
    check(applyMethod(curl_, op_, body_));
    check(applyPublicOnly(curl_, publicOnly_));
    check(applySocketWatch(curl_, &socket_));

    multi_ = curl_multi_init();
    if (!multi_) {
        curl_easy_cleanup(curl_);
        curl_ = nullptr;
        throw std::runtime_error("curl_multi_init failed");
    }
    CURLMcode added = curl_multi_add_handle(multi_, curl_);
    if (added != CURLM_OK) {
        ZULOG("! ! ! error: CURLMcode * * *");
        throw std::runtime_error(curl_multi_strerror(added));
    }
    drive();
    if (received_ > 0) return 0;
    ZULOG("EOF 1");
    state_ = -1;
    return CURLE_RECV_ERROR;
}

ZUCurlStreambuf::int_type ZUCurlStreambuf::underflow() {
    if (gptr() < egptr()) {
        ZULOG(" * * * buffer not exhausted, return current byte ");
        return traits_type::to_int_type(*gptr());
    }
    if (state_ == -1 || !multi_) {
        ZULOG("underflow2 - EOF 2");
        return traits_type::eof();
    }
    received_ = 0;
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    if (!drive() || gptr() == egptr()) {
        ZULOG("underflow2 - EOF 3");
        state_ = -1;
        return traits_type::eof();
    }
    return traits_type::to_int_type(*gptr());
}

std::map<std::string, std::string> ZUCurlStreambuf::Headers2() const {
    return ZUCurlHeaderMap(headerLines_);
}
