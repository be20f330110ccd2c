#pragma once
// One HTTP request as the streaming client library hands it to the network strategy:
// protocol number (80 or 443), method number, host, port (0 when not set), route,
// headers and URL-encoded data (the query of a GET, the body otherwise).

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pl::http {

// Numbered as the program's HTTP client numbers them.
enum Method : int { Delete = 0, Get = 1, Post = 2, Put = 3 };
enum Protocol : int { Http = 80, Https = 443 };
// What a request is for. The network strategy bounds how many of each kind are in flight, each
// kind apart, so that no kind waits behind another: a deck's song never waits behind slow lists.
enum class Lane : int { Session, Deck, Search, Lists, Locker, Events };
inline constexpr int kLaneCount = 6;

// "DELETE", "GET", "POST", "PUT"; "UNKNOWN" for any other number.
const char* methodName(int method);

using Headers = std::map<std::string, std::string>;
using Params = std::vector<std::pair<std::string, std::string>>;

// RFC 3986: unreserved bytes stay, every other byte becomes %XX.
std::string percentEncode(std::string_view text);
// %XX and "+" (a blank) decoded; a malformed escape stays as it is.
std::string percentDecode(std::string_view text);
// "name=value&..." with both sides encoded.
std::string encodeParams(const Params& params);
Params decodeParams(std::string_view text);

// The values of code, code_verifier, refresh_token, access_token, state, client_token and
// token in an address or in URL-encoded data, written as "***", for log lines.
std::string redactSecrets(std::string_view text);

// 127.0.0.0/8, ::1 and localhost: the only hosts plain http may reach.
bool isLoopbackHost(std::string_view host);

class Request {
public:
    Request() = default;
    Request(int method, int protocol, std::string host, std::string route, int port = 0)
        : method_(method), protocol_(protocol), port_(port), host_(std::move(host)), route_(std::move(route)) {}

    int getMethod() const { return method_; }
    int getProtocol() const { return protocol_; }
    int getPort() const { return port_; }
    const std::string& getHost() const { return host_; }
    const std::string& getRoute() const { return route_; }
    const Headers& getHeaders() const { return headers_; }
    const Params& getParams() const { return params_; }

    void setMethod(int method) { method_ = method; }
    void setHeader(const std::string& name, const std::string& value) { headers_[name] = value; }
    // Appended in order; the encoded data is built from them.
    void addParam(const std::string& name, const std::string& value) { params_.emplace_back(name, value); }
    void setParams(Params params) { params_ = std::move(params); }
    std::string getURLEncodedData() const { return encodeParams(params_); }
    // Its answer is waited for while it still arrives, however slowly, where others end once
    // they take longer than their size allows: a renewal of the sign-in, whose answer given up
    // would lose the refresh token the service has already replaced.
    void setWaitWhileArriving(bool wait) { waitWhileArriving_ = wait; }
    bool waitsWhileArriving() const { return waitWhileArriving_; }
    void setLane(Lane lane) { lane_ = lane; }
    Lane getLane() const { return lane_; }

private:
    int method_ = Get;
    int protocol_ = Https;
    int port_ = 0;
    std::string host_;
    std::string route_;
    Headers headers_;
    Params params_;
    bool waitWhileArriving_ = false;
    Lane lane_ = Lane::Lists;
};

}  // namespace pl::http
