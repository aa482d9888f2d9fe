// Who may talk to the server: a page or script on this machine that holds
// the token printed at start. The server binds the loopback address only;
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

class Guard {
public:
    Guard(std::string token, int port);

    // "127.0.0.1:PORT" or "localhost:PORT".
    bool host_allowed(std::string_view host) const;
    // No Origin (a script), or this server's own.
    bool origin_allowed(std::string_view origin) const;
    // The token from `Authorization: Bearer`, the cookie or the query, in
    // that order; true when one given is the token.
    bool token_given(std::string_view authorization, std::string_view cookies, std::string_view query_token) const;

    // The cookie's name carries the port: two servers on one machine keep
    // their own.
    std::string cookie_name() const;
    std::string set_cookie() const;
    const std::string& token() const { return token_; }

private:
    std::string token_;
    std::string port_;
};

}  // namespace slurrysim::app
