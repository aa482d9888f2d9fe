// Who the server lets in: its token, made from the kernel's random bytes and
// compared whole; the Host and Origin headers of this machine's server on its
// own port; the token from a bearer header or the query, the page's session
// from its cookie under the page's own path only.
#include <gtest/gtest.h>

#include <string>

#ifdef SLURRYSIM_HAVE_HTTPLIB
#include "serve/guard.h"

namespace {

using slurrysim::app::Guard;
using slurrysim::app::new_token;
using slurrysim::app::same_token;

TEST(Guard, TokensAreSixtyFourHexDigitsAndNeverTheSame) {
    std::string why;
    const std::string a = new_token(why), b = new_token(why);
    EXPECT_EQ(why, "");
    ASSERT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
}

TEST(Guard, ATokenMatchesOnlyWhole) {
    const std::string t(64, 'a');
    EXPECT_TRUE(same_token(t, t));
    struct Case {
        std::string given;
        const char* what;
    };
    for (const Case& c : {Case{std::string(63, 'a') + "b", "the last digit differs"},
                          Case{"b" + std::string(63, 'a'), "the first digit differs"},
                          Case{std::string(63, 'a'), "one digit short"}, Case{t + "a", "one digit more"},
                          Case{"", "none"}})
        EXPECT_FALSE(same_token(c.given, t)) << c.what;
    // No server has an empty token, and nothing given matches one.
    EXPECT_FALSE(same_token("", ""));
}

TEST(Guard, OnlyThisMachinesServerOnItsOwnPortIsHostAndOrigin) {
    const Guard g(std::string(64, 'f'), std::string(64, 'e'), std::string(32, '1'), 8123);
    for (const char* host : {"127.0.0.1:8123", "localhost:8123"}) EXPECT_TRUE(g.host_allowed(host)) << host;
    for (const char* host : {"", "127.0.0.1", "localhost", "127.0.0.1:8124", "localhost:81230", "evil.example:8123",
                             "127.0.0.1:8123.evil.example", "LOCALHOST:8123", "0.0.0.0:8123", "[::1]:8123"})
        EXPECT_FALSE(g.host_allowed(host)) << host;
    // A script sends no Origin; a page only that of the server itself.
    for (const char* origin : {"", "http://127.0.0.1:8123", "http://localhost:8123"})
        EXPECT_TRUE(g.origin_allowed(origin)) << origin;
    for (const char* origin : {"null", "https://127.0.0.1:8123", "http://127.0.0.1:8124", "http://evil.example",
                               "http://localhost:8123.evil.example", "http://localhost:8123/"})
        EXPECT_FALSE(g.origin_allowed(origin)) << origin;
}

TEST(Guard, TheTokenByHeaderOrQueryTheSessionByCookieUnderThePagesPathOnly) {
    const std::string t(64, 'c'), other(64, 'd'), session(64, 'e'), prefix(32, '1');
    const Guard g(t, session, prefix, 8123);
    const std::string page = "/s/" + prefix + "/";
    EXPECT_EQ(g.page_path(), page);
    EXPECT_EQ(g.cookie_name(), "slurrysim_session_8123");
    // The cookie, which the browser sends to every port of the host, holds
    // no token and keeps to the page's path.
    EXPECT_EQ(g.set_cookie(), "slurrysim_session_8123=" + session + "; Path=" + page + "; HttpOnly; SameSite=Strict");
    struct Case {
        std::string authorization, cookies, query, path;
        bool allowed;
        const char* what;
    };
    const std::string api = page + "api/runs";
    const Case cases[] = {
        {"Bearer " + t, "", "", "/api/runs", true, "the bearer header"},
        {"Bearer " + t, "", "", api, true, "the bearer header under the page's path"},
        {"", "theme=dark; slurrysim_session_8123=" + session, "", api, true, "the session among other cookies"},
        {"", "slurrysim_session_8123=" + session + "; theme=dark", "", page, true, "the session first, the page"},
        {"", "", t, "/", true, "the query"},
        {"Bearer " + other, "slurrysim_session_8123=" + session, "", api, true, "a wrong header beside the session"},
        {"", "slurrysim_session_8123=" + session, "", "/api/runs", false, "the session out of the page's path"},
        {"", "slurrysim_session_8123=" + session, "", "/s/" + std::string(32, '2') + "/api/runs", false,
         "the session under another prefix"},
        {"", "slurrysim_session_8123=" + t, "", api, false, "the token as the cookie"},
        {"", "", "", api, false, "nothing"},
        {"Bearer " + other, "", "", api, false, "another token"},
        {"bearer " + t, "", "", api, false, "not the Bearer scheme"},
        {"Basic " + t, "", "", api, false, "another scheme"},
        {t, "", "", api, false, "no scheme"},
        {"", "slurrysim_session_8124=" + session, "", api, false, "the cookie of a server on another port"},
        {"", "xslurrysim_session_8123=" + session, "", api, false, "a cookie whose name only ends in the server's"},
        {"", "slurrysim_session_8123=" + other, "", api, false, "the cookie with another session"},
        {"", "", t.substr(1), "/", false, "a query token one digit short"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g.token_given(c.authorization, c.cookies, c.query, c.path), c.allowed) << c.what;
    EXPECT_TRUE(g.foreign_page_path("/s/" + std::string(32, '2') + "/"));
    EXPECT_FALSE(g.foreign_page_path(api));
    EXPECT_FALSE(g.foreign_page_path("/api/runs"));
}

}  // namespace

#else

TEST(Guard, NeedsTheServer) { GTEST_SKIP() << "slurrysim serve is not built (no cpp-httplib)"; }

#endif
