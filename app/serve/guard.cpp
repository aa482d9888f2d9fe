/*
 * Makes and compares the server's secrets, judges whether another user could change the runs
 * folder, and checks a request's Host, Origin and credentials. The folder check returns its reason
 * as text, empty when it has no objection, and stops at the first one found. Guard builds its
 * strings once in the constructor and its checks only read them. Each check answers one question,
 * so the caller has to combine them.
 */
#include "guard.h"

#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace slurrysim::app {

std::string new_token(std::string& why) {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be interrupted or fill only part of the buffer, so each turn asks for the
        // rest: after 20 bytes, the next call asks for 12 at offset 20.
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
    // High half first: byte 0x3f becomes "3f", so 32 bytes give 64 digits.
    for (unsigned char b : bytes) t += kHex[b >> 4], t += kHex[b & 15];
    return t;
}

bool same_token(std::string_view given, std::string_view token) {
    // The length of the token is no secret; its digits are.
    if (given.size() != token.size() || token.empty()) return false;
    // A differing byte leaves bits set in diff while the loop still runs to the end; volatile
    // keeps the compiler from cutting it short.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff = static_cast<unsigned char>(diff | (given[i] ^ token[i]));
    return diff == 0;
}

namespace {

// A group of this user alone: its own group, of no other member.
bool private_group(gid_t gid) {
    const passwd* me = ::getpwuid(::geteuid());
    // Without a password entry, or for a group other than the user's primary one, the answer is
    // no, and group write then counts as shared.
    if (!me || me->pw_gid != gid) return false;
    const group* g = ::getgrgid(gid);
    if (!g) return false;
    for (char** m = g->gr_mem; *m; ++m)
        if (std::strcmp(*m, me->pw_name) != 0) return false;
    return true;
}

std::string octal_mode(mode_t mode) {
    char text[8];
    // 07777 keeps the set-id and sticky bits too: a sticky folder open to all prints as "1777".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why another user could change what `path` holds, "" when none can.
std::string others_may_change(const std::string& path, const struct stat& st, bool sticky_will_do) {
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != 0)
        return path + " is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    const bool shared = (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !private_group(st.st_gid));
    if (shared && !(sticky_will_do && (st.st_mode & S_ISVTX)))
        return path + " may be written by other users (mode " + octal_mode(st.st_mode) + ")";
    return "";
}

}  // namespace

std::string root_problem(const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The walk upwards needs an absolute path: a relative "runs" has an empty parent and would end
    // it at once.
    const fs::path dir = fs::absolute(root, ec).lexically_normal();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return dir.string() + " cannot be read (" + std::strerror(errno) + ")";
    std::string why;
    if (S_ISLNK(st.st_mode) && st.st_uid != ::geteuid() && st.st_uid != 0)
        why = dir.string() + " is a link made by another user (uid " + std::to_string(st.st_uid) + ")";
    // The folder itself is this user's (root's folders are no one else's
    // either), and no one else may write into it.
    if (why.empty() && ::stat(dir.c_str(), &st) == 0) {
        // The sticky bit is no excuse here: it stops others from renaming or removing entries, not
        // from adding new ones.
        why = others_may_change(dir.string(), st, false);
        if (why.empty() && st.st_uid != ::geteuid())
            why = dir.string() + " is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    }
    // Above it, a folder others may write could have the root renamed and
    // another put in its place; a sticky one (/tmp) lets no one rename ours.
    for (fs::path up = dir.parent_path(); why.empty() && !up.empty(); up = up.parent_path()) {
        if (::stat(up.c_str(), &st) == 0) why = others_may_change(up.string(), st, true);
        // The parent of "/" is "/" again, so without this the walk would not end.
        if (up == up.root_path()) break;
    }
    return why.empty() ? why
                       : why + ": another user could put a link in place of a run's folder; keep the runs in a "
                               "folder of your own that only you may write (--root DIR)";
}

Guard::Guard(std::string token, std::string session, std::string prefix, int port)
    : token_(std::move(token)),
      session_(std::move(session)),
      page_path_("/s/" + prefix + "/"),
      port_(std::to_string(port)) {}

bool Guard::foreign_page_path(std::string_view path) const {
    // With the prefix "ab12", "/s/xy/" is foreign and so is "/s/ab12" without its last slash; "/"
    // is not.
    return path.substr(0, 3) == "/s/" && path.substr(0, page_path_.size()) != page_path_;
}

bool Guard::host_allowed(std::string_view host) const {
    // The whole text must match, port included: with port 8080, a bare "localhost" is refused.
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
        // Requiring "=" right after the name keeps a cookie for port 80 from matching one for port
        // 8080; the first match wins.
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
    // A wrong bearer token does not end the check; the cookie and the query still get their turn.
    // An absent cookie arrives as "", which same_token refuses.
    if (path.substr(0, page_path_.size()) == page_path_ && same_token(cookie_value(cookies, cookie_name()), session_))
        return true;
    return same_token(query_token, token_);
}

}  // namespace slurrysim::app
