// Who the server lets in: its token, made from the kernel's random bytes and
// compared whole; the Host and Origin headers of this machine's server on its
// own port; the token from a bearer header, the server's own cookie or the
// query.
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
    const Guard g(std::string(64, 'f'), 8123);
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

TEST(Guard, TheTokenMayComeByHeaderCookieOrQuery) {
    const std::string t(64, 'c'), other(64, 'd');
    const Guard g(t, 8123);
    EXPECT_EQ(g.cookie_name(), "slurrysim_token_8123");
    EXPECT_EQ(g.set_cookie(), "slurrysim_token_8123=" + t + "; Path=/; HttpOnly; SameSite=Strict");
    struct Case {
        std::string authorization, cookies, query;
        bool allowed;
        const char* what;
    };
    const Case cases[] = {
        {"Bearer " + t, "", "", true, "the bearer header"},
        {"", "theme=dark; slurrysim_token_8123=" + t, "", true, "the server's cookie among others"},
        {"", "slurrysim_token_8123=" + t + "; theme=dark", "", true, "the server's cookie first"},
        {"", "", t, true, "the query"},
        {"Bearer " + other, "slurrysim_token_8123=" + t, "", true, "a wrong header beside the right cookie"},
        {"", "", "", false, "nothing"},
        {"Bearer " + other, "", "", false, "another token"},
        {"bearer " + t, "", "", false, "not the Bearer scheme"},
        {"Basic " + t, "", "", false, "another scheme"},
        {t, "", "", false, "no scheme"},
        {"", "slurrysim_token_8124=" + t, "", false, "the cookie of a server on another port"},
        {"", "xslurrysim_token_8123=" + t, "", false, "a cookie whose name only ends in the server's"},
        {"", "slurrysim_token_8123=" + other, "", false, "the cookie with another token"},
        {"", "", t.substr(1), false, "a query token one digit short"},
    };
    for (const Case& c : cases) EXPECT_EQ(g.token_given(c.authorization, c.cookies, c.query), c.allowed) << c.what;
}

}  // namespace

#else

TEST(Guard, NeedsTheServer) { GTEST_SKIP() << "slurrysim serve is not built (no cpp-httplib)"; }

#endif
