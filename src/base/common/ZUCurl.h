#pragma once
// HTTP over libcurl: ZUCurl performs one blocking request at a time and keeps the whole
// response; ZUCurlStreambuf lets a consumer read a response body while it downloads.
// Only http and https are spoken, certificates are checked, and a request that cannot
// connect, stalls or runs past its deadline ends with an error (ZUCurlLimits, process-wide or
// per object); a body kept whole has a size cap; an owner's abort flag ends a transfer in
// progress from another thread. Verbose output is never turned on: headers carry tokens.
// Each object is used by one thread at a time.

#include <atomic>
#include <chrono>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

typedef void CURL;
typedef void CURLM;
struct curl_slist;

enum THttpOperationType : int {
    HTTP_DELETE = 0,
    HTTP_GET = 1,
    HTTP_POST = 2,
    HTTP_PUT = 3,
};

using ZUHttpHeaders = std::map<std::string, std::string>;

// Process-wide: the first call initialises libcurl; returns the new count.
int ZUCurlGlobalInit();
// The call that brings the count to 0 cleans libcurl up; returns the new count.
int ZUCurlGlobalDeinit();

// When a request gives up. Read at the start of each request.
struct ZUCurlLimits {
    std::atomic<long> connectTimeoutSeconds{20};
    // A transfer slower than this many bytes per second for lowSpeedSeconds ends.
    std::atomic<long> lowSpeedBytesPerSecond{1};
    std::atomic<long> lowSpeedSeconds{60};
    // Instead: a transfer ends only once lowSpeedSeconds pass without a byte of its answer, so that
    // one trickling a byte now and then is never taken for silent (the deadlines still bound it).
    std::atomic<bool> silenceOnly{false};
    // Whole requests end after this long, however steadily the server trickles.
    std::atomic<long> fetchTimeoutSeconds{120};
    // A buffered answer must be whole within answerBaseSeconds plus its length at
    // answerLeastBytesPerSecond (the length it declares, else what has come so far): a bound that
    // grows with the answer's size. Either 0 turns it off. Ends with kZUCurlTooSlow.
    std::atomic<long> answerBaseSeconds{0};
    std::atomic<long> answerLeastBytesPerSecond{0};
    // Streams are read while they download, at the consumer's pace.
    std::atomic<long> streamTimeoutSeconds{3600};
    // The largest body ZUCurl keeps unless a call names its own cap.
    std::atomic<size_t> maxBodyBytes{64u << 20};
};
ZUCurlLimits& zuCurlLimits();

// libcurl's result for a transfer ended by its abort flag (CURLE_ABORTED_BY_CALLBACK).
constexpr int kZUCurlAborted = 42;
// Not one of libcurl's results: the answer was not whole within its bound (answerBaseSeconds).
constexpr int kZUCurlTooSlow = 1000;

class ZUCurl {
public:
    ZUCurl();
    ~ZUCurl();
    ZUCurl(const ZUCurl&) = delete;
    ZUCurl& operator=(const ZUCurl&) = delete;

    // Limits of this object's requests in place of the process-wide ones (null: those again).
    // The limits must outlive the object.
    void setLimits(const ZUCurlLimits* limits) { limits_ = limits; }
    // Once the flag reads true, a transfer in progress ends within about 50 ms with
    // kZUCurlAborted, and later ones end at once. The flag must outlive the object.
    void setAbortFlag(const std::atomic<bool>* abort) { abort_ = abort; }
    // Refuse to connect to loopback, private and link-local addresses (see ZURemoteAddress.h).
    void setPublicTargetsOnly(bool publicOnly) { publicOnly_ = publicOnly; }

    // GET appends "?" and a non-empty body (an encoded query) to the URL; POST, PUT and DELETE
    // send the body. verbose is accepted and ignored. Returns libcurl's result (0 = success), or
    // kZUCurlTooSlow.
    // A body longer than maxBodyBytes (0: the limits' default) ends the request with
    // CURLE_FILESIZE_EXCEEDED and nothing kept.
    int Fetch(const std::string& url, const ZUHttpHeaders* headers, int op, const std::string& body, bool verbose,
              size_t maxBodyBytes = 0);

    // Of the last successful transfer; 0 before and after a failed one.
    int HttpStatus() const { return status_; }
    std::string Content() const { return body_; }
    size_t ContentSize() const { return body_.size(); }
    void GetContentData(char* out) const;
    const std::string& ContentType() const { return contentType_; }
    // Header lines as name -> value (see Headers2 of ZUCurlStreambuf).
    std::map<std::string, std::string> Headers2() const;
    // Of the last transfer, also one that failed: whether its answer began (a header line came).
    bool AnswerBegan() const { return answerBegan_ || !headerLines_.empty() || !body_.empty(); }
    // Of the last successful transfer: the absolute address its redirect answer points to
    // (its Location resolved against the request's address); empty for any other answer.
    // Redirects are never followed by Fetch itself.
    const std::string& RedirectUrl() const { return redirectUrl_; }

private:
    static size_t receiveBody(char* data, size_t size, size_t count, void* self);

    std::string body_;
    std::string redirectUrl_;
    std::string contentType_;
    std::vector<std::string> headerLines_;
    int status_ = 0;
    CURL* curl_;
    // Keeps the connections between requests.
    CURLM* multi_;
    const ZUCurlLimits* limits_ = nullptr;
    const std::atomic<bool>* abort_ = nullptr;
    size_t maxBodyBytes_ = 0;
    bool bodyTooLarge_ = false;
    bool publicOnly_ = false;
    bool answerBegan_ = false;  // a header line or a byte of the body came (silenceOnly limits)
    int socket_ = -1;           // of the connection made last, while open
};

class ZUCurlStreambuf : public std::streambuf {
public:
    // headers must outlive FetchStart. Throws std::runtime_error("out of memory").
    ZUCurlStreambuf(const std::string& url, const ZUHttpHeaders* headers, int op, const std::string& body,
                    bool verbose);
    ~ZUCurlStreambuf() override;
    ZUCurlStreambuf(const ZUCurlStreambuf&) = delete;
    ZUCurlStreambuf& operator=(const ZUCurlStreambuf&) = delete;

    // As ZUCurl's; set before FetchStart.
    void setLimits(const ZUCurlLimits* limits) { limits_ = limits; }
    void setAbortFlag(const std::atomic<bool>* abort) { abort_ = abort; }
    void setPublicTargetsOnly(bool publicOnly) { publicOnly_ = publicOnly; }

    // Sends the request and returns once body bytes can be read: 0, or 56 when the transfer
    // ended without any body byte. Throws std::runtime_error when it cannot be set up.
    int FetchStart();

    int HttpStatus() const { return status_; }
    std::map<std::string, std::string> Headers2() const;
    // libcurl's result once the transfer has ended (0: the whole body came); -1 while it runs.
    int TransferResult() const { return transferResult_; }

protected:
    int_type underflow() override;

private:
    static size_t receiveBody(char* data, size_t size, size_t count, void* self);
    // Performs until body bytes arrived or the transfer ended; true when bytes arrived.
    bool drive();
    void storeResponseFacts();

    std::string url_;
    const ZUHttpHeaders* headers_;
    int op_;
    std::string body_;
    bool verbose_;
    std::string contentType_;
    std::vector<std::string> headerLines_;
    int status_ = 0;
    int state_ = 0;
    CURL* curl_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headerList_ = nullptr;
    std::vector<char> buffer_;
    int received_ = 0;
    int running_ = 0;
    int dataArrived_ = 0;
    int transferResult_ = -1;
    // For silenceOnly limits: the answer's bytes seen so far, and when the last came.
    long long answerBytes_ = 0;
    std::chrono::steady_clock::time_point lastByte_;
    int socket_ = -1;  // of the transfer's connection, while open
    bool outOfMemory_ = false;
    const ZUCurlLimits* limits_ = nullptr;
    const std::atomic<bool>* abort_ = nullptr;
    bool publicOnly_ = false;
};

// Splits header lines into a map: trimmed; "name: value" at the first ": ", else the whole line
// as a name with an empty value; later lines replace earlier ones.
std::map<std::string, std::string> ZUCurlHeaderMap(const std::vector<std::string>& lines);
