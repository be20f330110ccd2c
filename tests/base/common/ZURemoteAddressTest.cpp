/*
 * Checks which addresses may be fetched and for which of them the caller is told to check again at
 * connect time. The answers depend on a global setting, the trusted loopback origin, so it is set
 * before the table runs. The last part replaces it with an origin that is not loopback, which
 * leaves none trusted.
 */
#include "base/common/ZURemoteAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RemoteAddress, OnlyHttpsToPublicHostsUnlessAtTheTrustedOrigin) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://images.example/a.png", true},
        {"HTTPS://Images.Example:8443/a.png?x=1#y", true},
        {"https://8.8.8.8/a", true},
        {"https://[2001:db8::1]/a", true},
        {"http://images.example/a.png", false},
        {"ftp://images.example/a", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"https://images.example:0/", false},
        {"https://images.example:99999/", false},
        {"https://localhost/a", false},
        {"https://LOCALHOST./a", false},
        {"https://x.localhost/a", false},
        {"https://127.0.0.1/a", false},
        {"https://127.9.9.9/a", false},
        {"https://0.0.0.0/a", false},
        {"https://10.0.0.1/a", false},
        {"https://172.16.0.1/a", false},
        {"https://172.31.255.255/a", false},
        {"https://172.32.0.1/a", true},
        {"https://192.168.1.1/a", false},
        {"https://169.254.169.254/latest/meta-data", false},
        {"https://100.64.0.1/a", false},
        {"https://224.0.0.1/a", false},
        {"https://[::1]/a", false},
        {"https://[::]/a", false},
        {"https://[fe80::1]/a", false},
        {"https://[fd00::1]/a", false},
        {"https://[::ffff:127.0.0.1]/a", false},
        {"https://[::ffff:8.8.8.8]/a", true},
        {"https://images.example@127.0.0.1/a", false},
        {"https://[::1/a", false},
        // The trusted origin: a local service's own addresses, http included, and nothing else there.
        {"http://127.0.0.1:8080/media/1.wav", true},
        {"https://127.0.0.1:8080/media/1.wav", false},
        {"http://127.0.0.1:8081/media/1.wav", false},
        {"http://localhost:8080/media/1.wav", false},
    };
    setTrustedLoopbackOrigin("http://127.0.0.1:8080/v1");
    // Only scheme, host and port are kept; the path "/v1" does not limit which paths are allowed.
    EXPECT_EQ(trustedLoopbackOrigin(), "http://127.0.0.1:8080");
    for (const auto& c : cases) {
        bool checkAtConnect = false;
        std::string why;
        EXPECT_EQ(mayFetchRemoteAddress(c.url, checkAtConnect, &why), c.allowed) << c.url;
        if (c.allowed) {
            // rfind from position 0 gives 0 only for a matching start, so false is expected at the
            // trusted origin and true for the other allowed addresses.
            EXPECT_EQ(checkAtConnect, std::string(c.url).rfind("http://127.0.0.1:8080", 0) != 0) << c.url;
        } else {
            EXPECT_FALSE(why.empty()) << c.url;
        }
    }
    // Only a loopback origin is trusted.
    setTrustedLoopbackOrigin("http://images.example:8080");
    EXPECT_EQ(trustedLoopbackOrigin(), "");
    bool checkAtConnect = false;
    EXPECT_FALSE(mayFetchRemoteAddress("http://127.0.0.1:8080/media/1.wav", checkAtConnect));
}

}  // namespace
