#include "guard.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace slurrysim::app {

std::string new_token(std::string& why) {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t k = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            why = std::string("no random bytes for the token: ") + std::strerror(errno);
            return "";
        }
        got += static_cast<std::size_t>(k);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char b : bytes) t += kHex[b >> 4], t += kHex[b & 15];
    return t;
}

bool same_token(std::string_view given, std::string_view token) {
    // The length of the token is no secret; its digits are.
    if (given.size() != token.size() || token.empty()) return false;
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff = static_cast<unsigned char>(diff | (given[i] ^ token[i]));
    return diff == 0;
}

Guard::Guard(std::string token, std::string session, std::string prefix, int port)
    : token_(std::move(token)),
      session_(std::move(session)),
      page_path_("/s/" + prefix + "/"),
      port_(std::to_string(port)) {}

bool Guard::foreign_page_path(std::string_view path) const {
    return path.substr(0, 3) == "/s/" && path.substr(0, page_path_.size()) != page_path_;
}

bool Guard::host_allowed(std::string_view host) const {
    return host == "127.0.0.1:" + port_ || host == "localhost:" + port_;
}

bool Guard::origin_allowed(std::string_view origin) const {
    return origin.empty() || origin == "http://127.0.0.1:" + port_ || origin == "http://localhost:" + port_;
}

std::string Guard::cookie_name() const { return "slurrysim_session_" + port_; }

std::string Guard::set_cookie() const {
    return cookie_name() + "=" + session_ + "; Path=" + page_path_ + "; HttpOnly; SameSite=Strict";
}

namespace {

// The value of cookie `name` in a Cookie header, "" when absent.
std::string_view cookie_value(std::string_view cookies, std::string_view name) {
    while (!cookies.empty()) {
        const std::size_t end = cookies.find(';');
        std::string_view item = cookies.substr(0, end);
        cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
            return item.substr(name.size() + 1);
    }
    return {};
}

}  // namespace

bool Guard::token_given(std::string_view authorization, std::string_view cookies, std::string_view query_token,
                        std::string_view path) const {
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization.substr(0, kBearer.size()) == kBearer &&
        same_token(authorization.substr(kBearer.size()), token_))
        return true;
    if (path.substr(0, page_path_.size()) == page_path_ && same_token(cookie_value(cookies, cookie_name()), session_))
        return true;
    return same_token(query_token, token_);
}

}  // namespace slurrysim::app
