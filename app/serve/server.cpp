// `slurrysim serve`: the page and its JSON API on 127.0.0.1.
#include <httplib.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/messages.h"
#include "base/text_file.h"
#include "call/worker.h"
#include "case/case_keys.h"
#include "case/templates.h"
#include "connections.h"
#include "guard.h"
#include "page_files.h"
#include "report.h"
#include "run_store.h"
#include "runtime_file.h"
#include "serve.h"

// Handed to posix_spawnp, so the browser gets this process's environment, with its display
// variables.
extern char** environ;

namespace slurrysim::app {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// 16 times 2^20, or 16,777,216 bytes. The words for status 413 name this limit and have to change
// with it.
constexpr std::size_t kMaxBody = 16u << 20;  // a case file at most, with room
// Threads that answer requests; an open event stream holds one of them, so
// streams beyond kMaxEventStreams are refused and the rest stay free.
constexpr int kThreads = 32;
// Leaves 32 - 24 = 8 threads for other requests when all the streams are open.
constexpr int kMaxEventStreams = 24;

const char* status_words(int status) {
    switch (status) {
        case 400: return "bad request (a POST needs a body, or Content-Length: 0)";
        case 401: return "no token or a wrong one: open the address the server printed, with its token";
        case 403: return "forbidden";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 408: return "the request did not arrive in time: its headers are given 10 s, the whole of it 30 s";
        case 409: return "conflict";
        case 413: return "the body is larger than 16 MB";
        case 431: return "the request's headers are larger than 64 KB";
        case 503: return "the server is stopping";
        default: return "the request failed";
    }
}

void send_json(httplib::Response& res, int status, const json& j) {
    res.status = status;
    // A file name of a run folder need not be UTF-8: its other bytes go as U+FFFD.
    res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message, json extra = json::object()) {
    // The message joins the extra fields in one object, so an invalid case gives `error` and
    // `problems` side by side.
    extra["error"] = message;
    send_json(res, status, extra);
}

void send_error(httplib::Response& res, const ApiError& e) { send_error(res, e.status, e.message, e.extra); }

std::string media_type(const std::string& name) {
    const std::string ext = fs::path(name).extension().string();
    if (ext == ".csv") return "text/csv; charset=utf-8";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".pdf") return "application/pdf";
    // Other endings, such as .log and .toml, are sent as plain text, which a browser shows.
    // admit() forbids it to guess another type. The comparison is exact: .CSV counts as plain
    // text.
    return "text/plain; charset=utf-8";
}

// The path of this program, for the runs it starts.
std::string own_path() {
    std::error_code ec;
    // The link leads to the running program itself, however it was called; a command name could be
    // relative or found through PATH, and the runs start in other folders.
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// Opens the page in the desktop's browser. The address with its token would
// show in the browser's command line to every user of the machine; the
// browser gets a file only this user can read, which leads to it. Returns
// that file ("" when no browser was opened), to be removed at the end.
std::string open_browser(const std::string& url) {
    // Without either variable there is no desktop session to open a browser in.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = std::string(runtime && *runtime ? runtime : "/tmp") + "/slurrysim-open-XXXXXX.html";
    // 5 is the length of `.html`, which follows the six X. mkstemps writes the chosen letters into
    // the string itself, so `path` holds the real name afterwards.
    const int fd = ::mkstemps(path.data(), 5);  // mode 0600
    if (fd < 0) return "";
    const std::string page = "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" +
                             url + "\"><title>slurrysim</title><p><a href=\"" + url + "\">slurrysim</a></p>\n";
    const bool written = write_all(fd, page.data(), page.size());
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        return "";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browser's own output would otherwise mix with the server's messages in the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // A signal mask passes on to a started program, and run_serve() has blocked SIGINT and SIGTERM
    // by now. The empty mask lets the browser receive them again.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::string prog = "xdg-open", arg = "file://" + path;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // Without xdg-open the address printed is the way in.
    const bool spawned = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ) == 0;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) {
        ::unlink(path.c_str());
        return "";
    }
    return path;
}

// A file of a run or a sweep, read as it is sent: opened at its own name
// (a link put in its place is not followed), a regular file.
void send_file(httplib::Response& res, const fs::path& p, const std::string& missing) {
    if (p.empty()) return send_error(res, 404, missing);
    std::uintmax_t size = 0;
    std::string why;
    const int fd = open_text_file(p.string(), FileKinds::regular_here, size, why);
    if (fd < 0) return send_error(res, 404, missing);
    const std::string name = p.filename().string();
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    // A file the folder keeps is the user's, not the page's: it runs nothing here.
    res.set_header("Content-Security-Policy", "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    res.set_content_provider(size, media_type(name), [file](std::size_t offset, std::size_t length,
                                                            httplib::DataSink& sink) {
        char buf[65536];
        const ssize_t got = ::pread(*file, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
        return got > 0 && sink.write(buf, static_cast<std::size_t>(got));
    });
}

// The body of a POST, read here: the server library's own reading refuses a
// form-encoded body (the Content-Type curl --data-binary and urllib send by
// default) beyond 8 KB, far short of a case file with its comments.
bool read_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
               std::string& body) {
    if (req.is_multipart_form_data()) {
        send_error(res, 415, "the body is the case's TOML as it is, not a form of several parts (multipart/form-data)");
        return false;
    }
    // The limit holds for a body of any kind, one sent in chunks too.
    bool too_long = false;
    if (!reader([&body, &too_long](const char* data, std::size_t n) {
            too_long = body.size() + n > kMaxBody;
            if (!too_long) body.append(data, n);
            return !too_long;
        })) {
        const int status = too_long ? 413 : res.status >= 400 ? res.status : 400;
        send_error(res, status, status_words(status));
        return false;
    }
    return true;
}

void add_routes(httplib::Server& svr, RunStore& store) {
    const std::string version = program_version();
    using httplib::Request;
    using httplib::Response;
    // Each request also under the page's own path, /s/PREFIX/, where the
    // browser sends its cookie (admit() refuses any other prefix).
    auto at = [](const std::string& pattern) { return "(?:/s/[0-9a-f]{32})?" + pattern; };
    svr.Get(at("/"), [](const Request&, Response& res) {
        const PageFile* f = find_page_file("index.html");
        res.set_content(reinterpret_cast<const char*>(f->data), f->size, f->type);
    });
    svr.Get(at(R"(/([A-Za-z0-9_.-]+\.(js|css)))"), [](const Request& req, Response& res) {
        const PageFile* f = find_page_file(req.matches[1].str());
        if (!f) return send_error(res, 404, "no file " + req.path);
        res.set_content(reinterpret_cast<const char*>(f->data), f->size, f->type);
    });
    svr.Get(at("/api/version"),
            [version](const Request&, Response& res) { send_json(res, 200, {{"version", version}}); });
    svr.Get(at("/api/templates"), [](const Request&, Response& res) {
        json list = json::array();
        for (const Template& t : templates())
            list.push_back({{"name", t.name}, {"summary", t.summary}, {"text", t.text}});
        send_json(res, 200, {{"templates", list}});
    });
    svr.Get(at("/api/schema"), [](const Request&, Response& res) { send_json(res, 200, case_schema()); });
    svr.Post(at("/api/check"), [&store](const Request& req, Response& res, const httplib::ContentReader& reader) {
        std::string body;
        if (read_body(req, res, reader, body)) send_json(res, 200, store.check(body));
    });
    svr.Post(at("/api/runs"), [&store](const Request& req, Response& res, const httplib::ContentReader& reader) {
        std::string body;
        if (!read_body(req, res, reader, body)) return;
        ApiError e;
        const std::string id = store.create(body, e);
        if (id.empty()) return send_error(res, e);
        res.set_header("Location", "/api/runs/" + id);
        send_json(res, 201, {{"id", id}});
    });
    svr.Get(at("/api/runs"), [&store](const Request&, Response& res) { send_json(res, 200, store.list()); });
    svr.Get(at(R"(/api/runs/([^/]+))"), [&store](const Request& req, Response& res) {
        const auto run = store.describe(req.matches[1].str());
        if (!run) return send_error(res, 404, "no run " + req.matches[1].str());
        send_json(res, 200, *run);
    });
    svr.Delete(at(R"(/api/runs/([^/]+))"), [&store](const Request& req, Response& res) {
        ApiError e;
        const std::string id = req.matches[1].str();
        if (!store.remove(id, e)) return send_error(res, e);
        send_json(res, 200, {{"id", id}, {"deleted", true}});
    });
    svr.Post(at(R"(/api/runs/([^/]+)/stop)"), [&store](const Request& req, Response& res) {
        ApiError e;
        const std::string id = req.matches[1].str();
        if (!store.stop(id, e)) return send_error(res, e);
        send_json(res, 202, {{"id", id}, {"stopping", true}});
    });
    auto streams = std::make_shared<std::atomic<int>>(0);
    svr.Get(at(R"(/api/runs/([^/]+)/events)"), [&store, streams](const Request& req, Response& res) {
        const std::string id = req.matches[1].str();
        if (store.folder(id).empty()) return send_error(res, 404, "no run " + id);
        if (streams->fetch_add(1) >= kMaxEventStreams) {
            streams->fetch_sub(1);
            return send_error(res, 503, std::to_string(kMaxEventStreams) +
                                            " event streams are open, the most at a time: close one, or follow "
                                            "the run by GET /api/runs/" + id);
        }
        res.set_header("Cache-Control", "no-store");
        auto next = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider("text/event-stream", [&store, id, next](std::size_t, httplib::DataSink& sink) {
            bool ended = false;
            std::string out = store.events(id, *next, 10000, ended);
            // A comment now and then tells a connection that has gone.
            if (out.empty() && !ended) out = ": waiting\n\n";
            if (!out.empty() && !sink.write(out.data(), out.size())) return false;
            if (ended) sink.done();
            return true;
        }, [streams](bool) { streams->fetch_sub(1); });
    });
    svr.Get(at(R"(/api/runs/([^/]+)/files/(.+))"), [&store](const Request& req, Response& res) {
        const std::string id = req.matches[1].str(), name = req.matches[2].str();
        send_file(res, store.file(id, name), "run " + id + " has no file " + name);
    });
    svr.Get(at(R"(/api/runs/([^/]+)/phases)"), [&store](const Request& req, Response& res) {
        const std::string id = req.matches[1].str();
        if (store.folder(id).empty()) return send_error(res, 404, "no run " + id);
        send_json(res, 200, {{"phases", store.phases(id)}});
    });
    svr.Get(at(R"(/api/runs/([^/]+)/phases/([^/]+)/files/([^/]+))"), [&store](const Request& req, Response& res) {
        const std::string id = req.matches[1].str(), phase = req.matches[2].str(), name = req.matches[3].str();
        send_file(res, store.phase_file(id, phase, name), "run " + id + " has no file " + phase + "/" + name);
    });
    svr.Get(at(R"(/api/runs/([^/]+)/steps)"), [&store](const Request& req, Response& res) {
        const std::string id = req.matches[1].str();
        const json live = store.live_steps(id, req.get_param_value("cursor"), 1500);
        if (live.is_null()) return send_error(res, 404, "no run " + id);
        send_json(res, 200, live);
    });
    svr.Get(at("/api/sweeps"), [&store](const Request&, Response& res) { send_json(res, 200, store.sweeps()); });
    svr.Get(at(R"(/api/sweeps/([^/]+)/t90)"), [&store](const Request& req, Response& res) {
        const json t90 = store.sweep_phase_t90(req.matches[1].str());
        if (t90.is_null()) return send_error(res, 404, "no sweep " + req.matches[1].str());
        send_json(res, 200, t90);
    });
    svr.Get(at(R"(/api/sweeps/([^/]+)/files/(.+))"), [&store](const Request& req, Response& res) {
        const std::string sweep = req.matches[1].str(), name = req.matches[2].str();
        send_file(res, store.sweep_file(sweep, name), "no sweep " + sweep + " with a file " + name);
    });
    svr.Get(at(R"(/api/runs/([^/]+)/report)"), [&store](const Request& req, Response& res) {
        const std::string id = req.matches[1].str();
        const fs::path dir = store.folder(id);
        if (dir.empty()) return send_error(res, 404, "no run " + id);
        // Opened in a tab of its own, it carries a link that downloads it.
        const bool download = req.get_param_value("download") == "1";
        ReportForm form;
        form.download_name = id + "-report.html";
        if (!download) form.download = "report?download=1";
        std::string why;
        const std::string html = report_html(dir, why, form);
        if (html.empty()) return send_error(res, 409, why);
        res.set_header("Content-Disposition",
                       std::string(download ? "attachment" : "inline") + "; filename=\"" + form.download_name + "\"");
        res.set_header("Content-Security-Policy", report_policy());
        res.set_content(html, "text/html; charset=utf-8");
    });
}

// Host, Origin and token, before anything is read or done.
httplib::Server::HandlerResponse admit(const Guard& guard, const httplib::Request& req, httplib::Response& res) {
    using H = httplib::Server::HandlerResponse;
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                   "frame-ancestors 'none'; form-action 'self'");
    res.set_header("Cache-Control", "no-store");
    // A page of another site that reaches this port by a name it controls.
    if (!guard.host_allowed(req.get_header_value("Host"))) {
        send_error(res, 403, "the Host header must be 127.0.0.1 or localhost with this server's port");
        return H::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && !guard.origin_allowed(req.get_header_value("Origin"))) {
        send_error(res, 403, "a request from another site (Origin " + req.get_header_value("Origin") + ") is refused");
        return H::Handled;
    }
    const std::string query = req.get_param_value("token");
    if (guard.foreign_page_path(req.path)) {
        send_error(res, 404, "no page " + req.path + ": open the address the server printed");
        return H::Handled;
    }
    if (!guard.token_given(req.get_header_value("Authorization"), req.get_header_value("Cookie"), query, req.path)) {
        send_error(res, 401, status_words(401));
        return H::Handled;
    }
    if (RequestStream* stream = RequestStream::current()) stream->admit();
    if (!query.empty()) {
        // The first page: the page moves to its own path, where the cookie
        // of its session is sent, and the token leaves the address.
        res.set_header("Set-Cookie", guard.set_cookie());
        if (req.method == "GET" && req.path == "/") {
            res.status = 303;
            res.set_header("Location", guard.page_path());
            return H::Handled;
        }
    }
    return H::Unhandled;
}

}  // namespace

int run_serve(const ServeOptions& o) {
    // SIGINT and SIGTERM are taken by one thread, which stops the runs and
    // then the server; every other thread, and every run it starts, is
    // started with them blocked (the runs unblock them).
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const std::string program = own_path();
    if (program.empty())
        return error(kExitBadInput, "the program cannot find its own path (/proc/self/exe) to run cases");
    std::string why;
    const std::string token = new_token(why);
    if (token.empty()) return error(kExitBadInput, why);
    std::error_code ec;
    const fs::path root = fs::absolute(o.root, ec).lexically_normal();
    fs::create_directories(root, ec);
    if (!fs::is_directory(root, ec))
        return error(kExitNotWritten,
                     o.root + " cannot be made as the folder of the runs" + (ec ? ": " + ec.message() : ""));
    if (const std::string problem = root_problem(root.string()); !problem.empty())
        return error(kExitBadInput, problem);

    RequestLimits limits;
    limits.body_bytes = kMaxBody + (1u << 20);  // the body as sent, with room for its chunk lines
    GuardedServer svr(kThreads, limits);
    svr.set_payload_max_length(kMaxBody);
    svr.set_keep_alive_timeout(2);
    int port = o.port;
    if (port == 0) {
        port = svr.bind_to_any_port("127.0.0.1");
    } else if (!svr.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0)
        return error(kExitBadInput, "port " + std::to_string(o.port) +
                                        " on 127.0.0.1 cannot be taken (in use?): choose another with --port N, "
                                        "or --port 0 for a free one");
    const int jobs = o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    RunStore store(root, program, jobs);
    const std::string session = new_token(why), prefix = new_token(why).substr(0, 32);
    if (session.empty() || prefix.empty()) return error(kExitBadInput, why);
    const Guard guard(token, session, prefix, port);
    svr.set_pre_routing_handler([&guard](const httplib::Request& req, httplib::Response& res) {
        return admit(guard, req, res);
    });
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (const RequestStream* stream = RequestStream::current()) {
            if (stream->body_too_long()) res.status = 413, res.body.clear();
            else if (stream->headers_too_long()) res.status = 431, res.body.clear();
            else if (stream->too_slow()) res.status = 408, res.body.clear();
        }
        if (res.body.empty()) send_error(res, res.status, status_words(res.status));
    });
    add_routes(svr, store);

    std::atomic<int> stopped_by{0};
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        int sig = 0;
        while (sigwait(&stops, &sig) != 0) {
        }
        if (ended) return;
        stopped_by = sig;
        std::fprintf(stderr, "slurrysim: %s: stopping the running cases, then the server\n",
                     sig == SIGINT ? "SIGINT" : "SIGTERM");
        store.shutdown(sig);
        // A stop asked for before the server listens would be lost (its
        // line is printed just before): wait until it listens.
        while (!svr.is_running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        svr.stop();
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
    // Scripts find the server from its file, there when the line is
    // printed; it goes when the server does.
    const ServerFile file(port, token, root.string(), why);
    if (file.path().empty()) warning("no file for scripts to find the server by: " + why);
    std::printf("slurrysim: serving %s\n", url.c_str());
    std::fflush(stdout);
    const std::string opener = o.no_browser ? "" : open_browser(url);
    svr.listen_after_bind();
    if (!opener.empty()) ::unlink(opener.c_str());
    ended = true;
    if (!stopped_by) pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    if (!stopped_by) return error(kExitNotWritten, "the server stopped listening on port " + std::to_string(port));
    return 128 + stopped_by;
}

}  // namespace slurrysim::app
