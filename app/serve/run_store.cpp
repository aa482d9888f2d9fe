#include "run_store.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/messages.h"
#include "call/folder_lock.h"
#include "case/case_file.h"
#include "case/toml_limits.h"
#include "output/results_output.h"
#include "run_files.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kCaseFile = "case.toml";
constexpr const char* kLogFile = "run.log";

// run-0001, run-0002, ...
std::string run_id(int number) {
    char id[32];
    std::snprintf(id, sizeof id, "run-%04d", number);
    return id;
}

int run_number(const std::string& id) {
    int n = 0;
    char rest = 0;
    return std::sscanf(id.c_str(), "run-%d%c", &n, &rest) == 1 && run_id(n) == id ? n : 0;
}

// A check of the text as the file `path`; its messages name case.toml, as
// the run's own messages do.
CaseRead read_as(const std::string& toml, const fs::path& path) {
    CaseRead read = read_case_text(toml, path.string());
    const std::string prefix = path.string();
    for (std::string& e : read.errors)
        if (e.compare(0, prefix.size(), prefix) == 0) e = kCaseFile + e.substr(prefix.size());
    read.value.file = kCaseFile;
    return read;
}

// What a run's results.json says of its end, in brief; null without one,
// or with `why` when it cannot be read as a run's results.
json results_summary(const fs::path& dir, std::string& why) {
    json r;
    bool missing = false;
    why.clear();
    if (!read_run_results(dir, r, why, missing)) {
        if (missing) why.clear();
        return nullptr;
    }
    json s = r["summary"];
    if (r.contains("consolidation")) {
        const json& c = r["consolidation"];
        for (const char* k : {"t50", "t90"})
            if (c.contains(k)) s[k] = c[k];
    }
    if (r.contains("timeseries") && r["timeseries"].contains("height") && !r["timeseries"]["height"].empty())
        s["final_height"] = r["timeseries"]["height"].back();
    if (r.contains("case") && r["case"].contains("units")) s["units"] = r["case"]["units"];
    if (r.contains("water_balance")) s["water_balance"] = r["water_balance"];
    return s;
}

constexpr char kWarningPrefix[] = "slurrysim: warning: ";

// What a run printed, in brief: its last error line, else its summary line
// (the last that is no progress line or warning); and its warnings.
std::string last_message(const fs::path& dir, std::vector<std::string>* warnings = nullptr) {
    std::string text, why, last, error;
    if (!read_run_file(dir, kLogFile, kMaxRunLogBytes, text, why)) return why;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.empty()) continue;
        if (l.rfind(kErrorPrefix, 0) == 0) error = l;
        if (l.rfind(kWarningPrefix, 0) == 0) {
            if (warnings) warnings->push_back(l.substr(sizeof kWarningPrefix - 1));
        } else if (l.rfind("slurrysim: output ", 0) != 0) {
            last = l;
        }
    }
    return error.empty() ? last : error;
}

// The case a run folder keeps, as it was given; "" when it cannot be read.
std::string case_text(const fs::path& dir) {
    std::string text, why;
    return read_run_file(dir, kCaseFile, kMaxCaseBytes, text, why) ? text : std::string();
}

}  // namespace

bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

RunStore::RunStore(fs::path root, std::string program, int jobs, CaseChecks checks)
    : root_(std::move(root)),
      checks_(std::move(checks)),
      program_(std::move(program)),
      pool_(std::make_unique<ChildPool>(jobs)) {
    load_existing();
}

RunStore::~RunStore() { shutdown(SIGTERM); }

// Read as the run reads it, the case.toml of a run folder of the root, so
// that a relative [initial] from names the same folder for both: that of
// another run of the root is "../run-0001".
json RunStore::check(const std::string& toml) const {
    fs::path as;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        as = root_ / run_id(next_number_) / kCaseFile;
    }
    return checks_.report(read_as(toml, as));
}

// An ended run as its folder tells it: run.log holds what the run printed;
// a folder without one was never run.
RunStore::Run RunStore::read_ended(const std::string& id) const {
    Run r;
    r.id = id;
    const fs::path dir = root_ / id;
    std::string text, why;
    CaseRead read;
    if (read_run_file(dir, kCaseFile, kMaxCaseBytes, text, why))
        read = read_case_text(text, (dir / kCaseFile).string());
    else
        read.errors.push_back(why);
    r.name = read.ok() && read.value.name != "case" ? read.value.name : id;
    if (read.ok()) r.case_form = checks_.file_form(read.value);
    std::error_code ec;
    if (std::string holder; folder_is_held(dir.string(), &holder)) {
        mark_elsewhere(r, holder);
        return r;
    }
    if (!fs::exists(fs::symlink_status(dir / kLogFile, ec))) {
        r.state = "stopped";
        r.end = "not run: stopped before its turn";
        return r;
    }
    r.started = true;
    r.summary = results_summary(dir, why);
    r.message = last_message(dir, &r.warnings);
    if (!why.empty()) {
        // Named from the root, as the list shows the run.
        const std::string prefix = root_.string() + "/";
        if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
        r.state = "unreadable";
        r.end = why;
    } else if (r.summary.is_null()) {
        r.state = "failed";
        r.end = r.message;
    } else {
        const int reason = r.summary.value("end_reason", 0);
        r.state = reason == VELMOR_END_STOPPED ? "stopped"
                  : reason == VELMOR_END_FATAL_STOP || reason == VELMOR_END_WRITE_FAILED ? "failed"
                                                                                          : "done";
        r.end = r.summary.value("end", "");
    }
    return r;
}

void RunStore::mark_elsewhere(Run& r, const std::string& holder) {
    r.state = "running", r.elsewhere = true, r.started = true;
    r.end.clear();
    r.message = "run by another process" + (holder.empty() ? "" : " (process " + holder + ")") +
                ", not by this server";
}

// A run folder whose lock is held is running, whoever holds it: a run this
// server did not start (or one it ended, run again from the command line)
// is looked at again each time the runs are listed, until its holder lets
// go and its folder tells how it ended.
void RunStore::held_elsewhere() {
    std::vector<std::pair<std::string, bool>> look;  // id, held elsewhere when last looked at
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& [id, r] : runs_)
            if (r.elsewhere || (r.state != "queued" && r.state != "running")) look.emplace_back(id, r.elsewhere);
    }
    for (const auto& [id, was] : look) {
        std::string holder;
        const bool held = folder_is_held((root_ / id).string(), &holder);
        if (held == was) continue;
        Run now;
        if (!held) now = read_ended(id);  // outside the lock: a read of the run's files
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = runs_.find(id);
        if (it == runs_.end() || it->second.elsewhere != was) continue;
        Run& r = it->second;
        if (held) {
            mark_elsewhere(r, holder);
            add_event(r, "state", {{"state", "running"}});
            continue;
        }
        now.events = std::move(r.events);
        r = std::move(now);
        end_event(r);
    }
}

void RunStore::load_existing() {
    std::error_code ec;
    fs::create_directories(root_, ec);
    std::vector<std::string> ids;
    // A run folder is a folder at its name, and so is its case: a link is
    // not followed out of the root.
    for (const auto& e : fs::directory_iterator(root_, ec)) {
        const std::string id = e.path().filename().string();
        if (run_number(id) > 0 && e.is_directory(ec) && !e.is_symlink(ec) &&
            fs::exists(fs::symlink_status(e.path() / kCaseFile, ec)))
            ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) {
        Run r = read_ended(id);
        end_event(r);
        next_number_ = std::max(next_number_, run_number(id) + 1);
        runs_[id] = std::move(r);
    }
}

std::string RunStore::create(const std::string& toml, ApiError& error) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (closing_) {
        error = {503, "the server is stopping: no run is started"};
        return "";
    }
    // The number is taken when its folder can be made: another server on
    // the same root may have taken it.
    std::string id;
    std::error_code ec;
    fs::create_directories(root_, ec);
    for (int tries = 0; tries < 1000; ++tries) {
        id = run_id(next_number_++);
        if (fs::create_directory(root_ / id, ec)) break;
        if (ec) {
            error = {500, (root_ / id).string() + " cannot be made: " + ec.message()};
            return "";
        }
        id.clear();
    }
    if (id.empty()) {
        error = {500, "no free run folder in " + root_.string()};
        return "";
    }
    const fs::path dir = root_ / id;
    CaseRead read = read_as(toml, dir / kCaseFile);
    if (!read.ok()) {
        fs::remove_all(dir, ec);
        // The number is free again for the next case.
        if (next_number_ == run_number(id) + 1) --next_number_;
        error = {400, "the case has " + std::to_string(read.errors.size()) +
                          (read.errors.size() == 1 ? " problem" : " problems") + ": nothing was run",
                 {{"problems", read.errors}}};
        return "";
    }
    {
        std::ofstream out(dir / kCaseFile, std::ios::binary);
        out << toml;
        out.close();
        if (out.fail()) {
            fs::remove_all(dir, ec);
            error = {500, (dir / kCaseFile).string() + " could not be written"};
            return "";
        }
    }
    Run& r = runs_[id];
    r.id = id;
    r.name = read.value.name == "case" ? id : read.value.name;
    r.case_form = checks_.file_form(read.value);
    add_event(r, "state", {{"state", "queued"}});
    hold.unlock();
    submit(id);
    return id;
}

void RunStore::submit(const std::string& id) {
    ChildJob job;
    job.id = id;
    job.argv = {program_, "run", kCaseFile, "-o", ".", "--force"};
    job.folder = (root_ / id).string();
    job.log = (root_ / id / kLogFile).string();
    job.on_start = [this, id] {
        std::lock_guard<std::mutex> hold(mutex_);
        Run& r = runs_[id];
        r.state = "running", r.started = true;
        add_event(r, "state", {{"state", "running"}});
    };
    job.on_line = [this, id](const std::string& line) { on_line(id, line); };
    job.on_end = [this, id](int status, const std::string& why) { on_end(id, status, why); };
    pool_->submit(std::move(job));
}

namespace {

// Why a child ended when it printed nothing that says so: the signal that
// ended it, in words, or its exit status.
std::string status_words(int status, const std::string& signal) {
    return (signal.empty() ? "the run ended with exit status " + std::to_string(status)
                           : "the run was ended by " + signal) +
           " and said nothing of why";
}

}  // namespace

// "slurrysim: output 2 of 4 at time 100 day: height 1.41622 m, 36 steps"
void RunStore::on_line(const std::string& id, const std::string& line) {
    int k = 0, n = 0;
    double time = 0.0;
    if (std::sscanf(line.c_str(), "slurrysim: output %d of %d at time %lf", &k, &n, &time) != 3) {
        if (line.empty()) return;
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = runs_.find(id);
        if (it == runs_.end()) return;
        Run& r = it->second;
        if (line.rfind(kErrorPrefix, 0) == 0) r.printed_error = line;
        if (line.rfind(kWarningPrefix, 0) == 0) r.printed_warnings.push_back(line.substr(sizeof kWarningPrefix - 1));
        else r.printed_last = line;
        return;
    }
    json p = {{"output", k}, {"of", n}, {"time", time}, {"line", line.substr(11)}};
    if (const auto h = line.find(": height "); h != std::string::npos)
        p["height"] = std::strtod(line.c_str() + h + 9, nullptr);
    if (const auto s = line.rfind(", "); s != std::string::npos)
        p["steps"] = std::strtoll(line.c_str() + s + 2, nullptr, 10);
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    it->second.progress = p;
    add_event(it->second, "progress", p);
}

// How a run of this server ended is told from what its child printed, as
// the server read it, and from its exit status: not from run.log, which a
// full disk may have left short or empty.
void RunStore::on_end(const std::string& id, int status, const std::string& why) {
    const fs::path dir = root_ / id;
    std::string unreadable;
    json summary = status >= 0 ? results_summary(dir, unreadable) : json(nullptr);
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& r = it->second;
    std::string message = status < 0                   ? why
                          : !r.printed_error.empty()   ? r.printed_error
                          : !r.printed_last.empty()    ? r.printed_last
                          : status != 0                ? status_words(status, why)
                                                       : "";
    r.exit_status = status;
    r.summary = summary;
    r.message = message;
    r.warnings = r.printed_warnings;
    const int reason = summary.is_null() ? 0 : summary.value("end_reason", 0);
    // 130 and 143: stopped by SIGINT or SIGTERM, its files complete.
    if (status == 130 || status == 143 || (status == 0 && reason == VELMOR_END_STOPPED))
        r.state = "stopped";
    else
        r.state = status == 0 ? "done" : "failed";
    r.end = summary.is_null() ? message : summary.value("end", message);
    if (!unreadable.empty()) r.state = "unreadable", r.end = unreadable;
    end_event(r);
}

void RunStore::add_event(Run& r, const std::string& type, const json& data) {
    // What a run printed need not be UTF-8 (a message cut short inside a
    // character): its other bytes go as U+FFFD, never as an exception.
    r.events.push_back("event: " + type + "\ndata: " + data.dump(-1, ' ', false, json::error_handler_t::replace) +
                       "\n\n");
    changed_.notify_all();
}

void RunStore::end_event(Run& r) {
    add_event(r, "end", brief(r));
}

json RunStore::brief(const Run& r) {
    json j = {{"id", r.id}, {"name", r.name}, {"state", r.state}, {"end", r.end}, {"message", r.message}};
    j["exit_status"] = r.exit_status ? json(*r.exit_status) : json(nullptr);
    j["warnings"] = r.warnings;
    j["progress"] = r.progress.is_null() ? json(nullptr) : r.progress;
    j["summary"] = r.summary.is_null() ? json(nullptr) : r.summary;
    return j;
}

json RunStore::list() {
    held_elsewhere();
    std::lock_guard<std::mutex> hold(mutex_);
    json runs = json::array();
    for (const auto& [id, r] : runs_) runs.push_back(brief(r));
    return {{"runs", runs}};
}

std::optional<json> RunStore::describe(const std::string& id) {
    held_elsewhere();
    json j;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = runs_.find(id);
        if (it == runs_.end()) return std::nullopt;
        j = brief(it->second);
        j["case"] = it->second.case_form;
    }
    // The folder's files are read without the lock: a file of the user's
    // that is slow to read holds up no other request.
    const fs::path dir = root_ / id;
    j["toml"] = case_text(dir);
    json files = json::array();
    std::error_code ec;
    std::vector<std::pair<std::string, std::uintmax_t>> names;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (fs::is_regular_file(e.symlink_status(ec)) && e.path().filename() != kLockFileName)
            names.emplace_back(e.path().filename().string(), e.file_size(ec));
    std::sort(names.begin(), names.end());
    for (const auto& [name, size] : names) files.push_back({{"name", name}, {"size", size}});
    j["files"] = files;
    return j;
}

bool RunStore::stop(const std::string& id, ApiError& error) {
    std::unique_lock<std::mutex> hold(mutex_);
    auto it = runs_.find(id);
    if (it == runs_.end()) {
        error = {404, "no run " + id};
        return false;
    }
    Run& r = it->second;
    if (r.elsewhere) {
        error = {409, id + " is " + r.message + ": stop it where it runs"};
        return false;
    }
    if (r.state != "queued" && r.state != "running") {
        error = {409, id + " has ended (" + r.state + "): there is nothing to stop"};
        return false;
    }
    hold.unlock();
    const ChildPool::Stop how = pool_->stop(id);
    hold.lock();
    if (how == ChildPool::Stop::dequeued) {
        r.state = "stopped", r.end = "not run: stopped before its turn";
        end_event(r);
    }
    return true;
}

bool RunStore::remove(const std::string& id, ApiError& error) {
    std::unique_lock<std::mutex> hold(mutex_);
    auto it = runs_.find(id);
    if (it == runs_.end()) {
        error = {404, "no run " + id};
        return false;
    }
    if (it->second.elsewhere) {
        error = {409, id + " is " + it->second.message + ": it is not deleted while it runs"};
        return false;
    }
    if (it->second.state == "running" || (it->second.state == "queued" && it->second.started)) {
        error = {409, id + " is running: stop it first"};
        return false;
    }
    if (it->second.state == "queued") {
        hold.unlock();
        if (pool_->stop(id) != ChildPool::Stop::dequeued) {
            error = {409, id + " is running: stop it first"};
            return false;
        }
        hold.lock();
        it = runs_.find(id);
        if (it == runs_.end()) return true;
    }
    // Removed under the folder's own lock, so that no run (of another
    // server, of the command line) holds it meanwhile or starts in it.
    std::error_code ec;
    FolderLock lock;
    std::string busy;
    if (fs::is_directory(fs::symlink_status(root_ / id, ec)) && !lock.acquire((root_ / id).string(), busy)) {
        std::string holder;
        if (folder_is_held((root_ / id).string(), &holder)) {
            mark_elsewhere(it->second, holder);
            add_event(it->second, "state", {{"state", "running"}});
            error = {409, id + " is " + it->second.message + ": it is not deleted while it runs"};
        } else {
            error = {500, (root_ / id).string() + " could not be removed: " + busy};
        }
        return false;
    }
    fs::remove_all(root_ / id, ec);
    lock.release();
    if (ec) {
        error = {500, (root_ / id).string() + " could not be removed: " + ec.message()};
        return false;
    }
    it->second.state = "deleted";
    end_event(it->second);
    runs_.erase(it);
    return true;
}

fs::path RunStore::folder(const std::string& id) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return runs_.count(id) ? root_ / id : fs::path();
}

namespace {

bool is_sweep(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(dir, ec)) &&
           (fs::is_regular_file(dir / "bands.csv", ec) || fs::is_regular_file(dir / "summary.csv", ec));
}

}  // namespace

json RunStore::sweeps() const {
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_, ec))
        if (run_number(e.path().filename().string()) == 0 && is_sweep(e.path()))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    json list = json::array();
    for (const std::string& n : names) {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(root_ / n, ec))
            if (fs::is_regular_file(e.symlink_status(ec))) files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        list.push_back({{"name", n}, {"files", files}});
    }
    return {{"sweeps", list}};
}

fs::path RunStore::sweep_file(const std::string& sweep, const std::string& name) const {
    if (!plain_file_name(sweep) || !plain_file_name(name) || run_number(sweep) > 0 || !is_sweep(root_ / sweep))
        return {};
    std::error_code ec;
    const fs::path p = root_ / sweep / name;
    return fs::is_regular_file(fs::symlink_status(p, ec)) ? p : fs::path();
}

fs::path RunStore::file(const std::string& id, const std::string& name) const {
    if (!plain_file_name(name) || name == kLockFileName) return {};
    const fs::path dir = folder(id);
    if (dir.empty()) return {};
    std::error_code ec;
    // A link in the folder that points elsewhere is not served.
    const fs::path p = dir / name;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return {};
    return p;
}

std::string RunStore::events(const std::string& id, std::size_t& next, int wait_ms, bool& ended) const {
    std::unique_lock<std::mutex> hold(mutex_);
    auto ready = [&] {
        auto it = runs_.find(id);
        return closing_ || it == runs_.end() || it->second.events.size() > next;
    };
    changed_.wait_for(hold, std::chrono::milliseconds(wait_ms), ready);
    auto it = runs_.find(id);
    ended = closing_ || it == runs_.end();
    if (it == runs_.end()) return "";
    std::string out;
    const Run& r = it->second;
    for (; next < r.events.size(); ++next) out += r.events[next];
    const bool over = r.state != "queued" && r.state != "running";
    ended = ended || over;
    return out;
}

void RunStore::shutdown(int signal) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (closing_ && !pool_) return;
        closing_ = true;
    }
    changed_.notify_all();
    if (!pool_) return;
    const std::vector<std::string> waiting = pool_->stop_all(signal);
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::string& id : waiting) {
        auto it = runs_.find(id);
        if (it == runs_.end()) continue;
        it->second.state = "stopped", it->second.end = "not run: the server stopped before its turn";
        end_event(it->second);
    }
}

bool RunStore::closing() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return closing_;
}

}  // namespace slurrysim::app
