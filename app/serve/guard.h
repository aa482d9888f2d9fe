// Who may talk to the server: a page or script on this machine that holds
// the token printed at start (or the page's session it was given for it). The server binds the loopback address only;
// the Host header is checked against DNS rebinding, the Origin of a request
// that changes something against cross-site forms.
#pragma once

#include <string>
#include <string_view>

namespace slurrysim::app {

// 32 random bytes from the kernel as 64 hexadecimal digits; "" with `why`
// when the kernel gives none.
std::string new_token(std::string& why);

// Equal texts, compared in a time that does not depend on where they differ.
bool same_token(std::string_view given, std::string_view token);

// The page's cookie reaches every port of 127.0.0.1 (a cookie keeps to a
// host, not a port), so it holds no token: it holds a session secret of this
// start, and it is sent, and taken, only under this start's own path
// /s/PREFIX/, whose random PREFIX only the page that was given the token
// knows. A listener on another port is never sent the cookie unless it
// already knows the prefix; the prefix alone opens nothing.
// "" when the runs may be kept in `root`, a folder that exists; else why
// not: the folder, or a folder above it, belongs to another user or may be
// written by others (a sticky folder such as /tmp above it excepted), or
// the folder is a link another user made, so another user could put a
// link in place of a run's folder.
std::string root_problem(const std::string& root);

class Guard {
public:
    // `session` and `prefix`: random texts of this start (new_token()).
    Guard(std::string token, std::string session, std::string prefix, int port);

    // "127.0.0.1:PORT" or "localhost:PORT".
    bool host_allowed(std::string_view host) const;
    // No Origin (a script), or this server's own.
    bool origin_allowed(std::string_view origin) const;
    // The token from `Authorization: Bearer` or the query, anywhere; the
    // session from the cookie, under the page's path only. True when one
    // given is right.
    bool token_given(std::string_view authorization, std::string_view cookies, std::string_view query_token,
                     std::string_view path) const;

    // "/s/PREFIX/": the page and its API as the browser uses them.
    const std::string& page_path() const { return page_path_; }
    // A path under /s/ that is not this start's.
    bool foreign_page_path(std::string_view path) const;

    // The cookie's name carries the port: two servers on one machine keep
    // their own.
    std::string cookie_name() const;
    std::string set_cookie() const;
    const std::string& token() const { return token_; }

private:
    std::string token_, session_, page_path_, port_;
};

}  // namespace slurrysim::app
