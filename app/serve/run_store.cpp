#include "run_store.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/messages.h"
#include "base/number_text.h"
#include "base/text_file.h"
#include "call/folder_lock.h"
#include "case/case_file.h"
#include "case/toml_limits.h"
#include "output/results_output.h"
#include "run_files.h"
#include "studies/check_report.h"
#include "studies/plan_rows.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kCaseFile = "case.toml";
constexpr const char* kLogFile = "run.log";

// run-0001, run-0002, ...
std::string run_id(int number) {
    // Four digits at least, so ids up to run-9999 sort as text in the order of their numbers.
    char id[32];
    std::snprintf(id, sizeof id, "run-%04d", number);
    return id;
}

// The inverse of run_id(), 0 for a name that is no run's. Text after the number makes sscanf
// return 2, and the way back through run_id() refuses other spellings: run-7 reads as 7, which
// would be written run-0007, so it gives 0.
int run_number(const std::string& id) {
    int n = 0;
    char rest = 0;
    return std::sscanf(id.c_str(), "run-%d%c", &n, &rest) == 1 && run_id(n) == id ? n : 0;
}

// A check of the text as the file `path`; its messages name case.toml, as
// the run's own messages do.
CaseRead read_as(const std::string& toml, const fs::path& path) {
    CaseRead read = read_case_text(toml, path.string());
    // Only the path at the start of a message is replaced: one that begins with
    // ROOT/run-0003/case.toml begins with case.toml afterwards, and what follows is kept.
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
    if (r.contains("balance_check") && r["balance_check"].is_object()) {
        const json& b = r["balance_check"];
        s["balance_check"] = {{"checked", b.value("checked", true)},
                              {"ok", b.value("ok", true)},
                              {"warnings", b.value("warnings", json::array())}};
    }
    if (r.contains("consolidation") && r["consolidation"].value("swells", false)) {
        s["swells"] = true;
        s["approach"] = r["consolidation"]["approach"];
    }
    return s;
}

// An array, not a pointer, so that sizeof gives the prefix's length plus its closing zero;
// last_message() cuts off sizeof minus one.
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
    // The zero byte is refused because system calls end a path there, so the file opened would not
    // be the one whose name was tested.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

RunStore::RunStore(fs::path root, std::string program, int jobs)
    : root_(std::move(root)),
      program_(std::move(program)),
      pool_(std::make_unique<ChildPool>(jobs)) {
    load_existing();
}

// An owner that never called shutdown() still has its runs stopped here, before the members go.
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
    return check_report(read_as(toml, as));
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
    if (read.ok()) r.case_form = case_file_form(read.value);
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
                 {{"problems", problem_objects(read)}}};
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
    r.case_form = case_file_form(read.value);
    add_event(r, "state", {{"state", "queued"}});
    hold.unlock();
    submit(id);
    return id;
}

void RunStore::submit(const std::string& id) {
    ChildJob job;
    job.id = id;
    job.argv = {program_, "run", kCaseFile, "-o", ".", "--force", "--events", "3"};
    job.folder = (root_ / id).string();
    job.log = (root_ / id / kLogFile).string();
    job.on_start = [this, id] {
        std::lock_guard<std::mutex> hold(mutex_);
        Run& r = runs_[id];
        r.state = "running", r.started = true;
        add_event(r, "state", {{"state", "running"}});
    };
    job.on_line = [this, id](const std::string& line) { on_line(id, line); };
    job.on_event = [this, id](const std::string& line) { on_event(id, line); };
    job.on_end = [this, id](int status, const std::string& why) { on_end(id, status, why); };
    pool_->submit(std::move(job));
}

namespace {

std::string after(const json& unit) {
    return unit.is_string() && !unit.get<std::string>().empty() ? " " + unit.get<std::string>() : "";
}

// Why a child ended when it printed nothing that says so: the signal that
// ended it, in words, or its exit status.
std::string status_words(int status, const std::string& signal) {
    return (signal.empty() ? "the run ended with exit status " + std::to_string(status)
                           : "the run was ended by " + signal) +
           " and said nothing of why";
}

}  // namespace

// What the run tells of itself on its descriptor 3 (`run --events 3`): its
// start, each phase of a plan, its progress. The page's progress carries the
// output times reached ("output 2 of 4 at time 100 day: height 1.41622 m,
// 36 steps", as the run's own line), the run's time fraction and, in a plan,
// the phase k of n, its kind and the plan's time fraction.
void RunStore::on_event(const std::string& id, const std::string& line) {
    const json e = json::parse(line, nullptr, false);
    if (e.is_discarded() || !e.is_object() || !e.contains("event")) return;
    const std::string type = e.value("event", "");
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& r = it->second;
    if (type == "start") {
        r.time_unit = after(e.value("time_unit", json())), r.length_unit = after(e.value("length_unit", json()));
    } else if (type == "phase") {
        r.phase = {{"phase", e.value("phase", 0)},   {"of", e.value("of", 0)},
                   {"kind", e.value("kind", "")},    {"start", e.value("start", json())},
                   {"until", e.value("until", json())}, {"plan_fraction", e.value("plan_fraction", json())}};
        add_event(r, "phase", r.phase);
    } else if (type == "progress") {
        const double time = e.value("time", 0.0), height = e.value("height", 0.0);
        const long long steps = e.value("step", 0LL);
        const int k = e.value("output", 0), n = e.value("of", 0);
        if (e.value("reached", false)) {
            char words[256];
            std::snprintf(words, sizeof words, "output %d of %d at time %.6g%s: height %.6g%s, %lld steps", k, n,
                          time, r.time_unit.c_str(), height, r.length_unit.c_str(), steps);
            r.output_line = words;
        }
        json p = {{"output", k},  {"of", n},         {"time", time}, {"height", height},
                  {"steps", steps}, {"line", r.output_line}, {"fraction", e.value("fraction", json())}};
        if (e.contains("phase"))
            for (const char* key : {"phase", "phases", "kind", "plan_fraction"}) p[key] = e[key];
        r.progress = p;
        add_event(r, "progress", p);
    }
}

// What the child printed, kept as it came: its error, its warnings and its
// last other line (its summary); its progress comes from its events.
void RunStore::on_line(const std::string& id, const std::string& line) {
    if (line.empty() || line.rfind("slurrysim: output ", 0) == 0) return;
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& r = it->second;
    if (line.rfind(kErrorPrefix, 0) == 0) r.printed_error = line;
    if (line.rfind(kWarningPrefix, 0) == 0) r.printed_warnings.push_back(line.substr(sizeof kWarningPrefix - 1));
    else r.printed_last = line;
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
    // Only ids in the map become a path, so an id made of other path parts leads nowhere.
    return runs_.count(id) ? root_ / id : fs::path();
}

namespace {

bool is_sweep(const fs::path& dir) {
    std::error_code ec;
    // symlink_status does not follow links, so a link in the root to a folder elsewhere is no
    // sweep.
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

json RunStore::sweep_phase_t90(const std::string& sweep) const {
    json phases = json::array();
    if (!plain_file_name(sweep) || run_number(sweep) > 0 || !is_sweep(root_ / sweep)) return nullptr;
    std::error_code ec;
    std::vector<fs::path> samples;
    for (const auto& e : fs::directory_iterator(root_ / sweep, ec))
        if (fs::is_directory(fs::symlink_status(e.path(), ec)) &&
            fs::is_regular_file(fs::symlink_status(e.path() / "results.json", ec)))
            samples.push_back(e.path() / "results.json");
    std::sort(samples.begin(), samples.end());
    std::map<int, json> by_phase;
    for (const fs::path& p : samples) {
        std::string text, why;
        if (!read_run_file(p.parent_path(), "results.json", kMaxRunResultsBytes, text, why)) continue;
        const json r = json::parse(text, nullptr, false);
        if (r.is_discarded() || !r.contains("phases") || !r["phases"].is_array()) continue;
        const json& list = r["phases"];
        for (std::size_t i = 0; i < list.size(); ++i) {
            const json& ph = list[i];
            if (!ph.is_object() || ph.value("kind", "") != "consolidate") continue;
            json& out = by_phase[static_cast<int>(i + 1)];
            if (out.is_null())
                out = {{"phase", i + 1}, {"of", list.size()}, {"start", ph.value("start", json())},
                       {"until", ph.value("until", json())}, {"samples", 0}, {"t90", json::array()},
                       {"t90_after_start", json::array()}};
            out["samples"] = out["samples"].get<int>() + 1;
            const json c = ph.value("consolidation", json::object());
            if (c.is_object() && c.contains("t90") && c["t90"].is_number()) {
                out["t90"].push_back(c["t90"]);
                if (c.contains("t90_after_start")) out["t90_after_start"].push_back(c["t90_after_start"]);
            }
        }
    }
    for (auto& [k, v] : by_phase) phases.push_back(v);
    return {{"phases", phases}};
}

fs::path RunStore::sweep_file(const std::string& sweep, const std::string& name) const {
    // A run's folder is refused here even when it holds a summary.csv; its files go through
    // file(), which hides the lock file.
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

namespace {

bool is_phase_folder(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    return plain_file_name(name) && name.rfind("phase-", 0) == 0 &&
           fs::is_directory(fs::symlink_status(dir / name, ec));
}

// The phase folders of a run's folder in the order of the plan.
std::vector<std::string> phase_folders(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (is_phase_folder(dir, e.path().filename().string())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A row of steps.csv as numbers, an empty cell as null.
json csv_row(const std::string& line) {
    json row = json::array();
    std::size_t from = 0;
    while (from <= line.size()) {
        std::size_t to = line.find(',', from);
        if (to == std::string::npos) to = line.size();
        const std::string cell = line.substr(from, to - from);
        char* end = nullptr;
        const double x = std::strtod(cell.c_str(), &end);
        row.push_back(cell.empty() || *end != '\0' ? json(nullptr) : json(x));
        from = to + 1;
    }
    return row;
}

// The complete lines of a file from byte `from` on (at most 64 MB of it).
std::vector<std::string> lines_from(const fs::path& p, std::uintmax_t& from) {
    std::vector<std::string> lines;
    // Opened at its own name, a regular file: never a link, never a FIFO.
    std::uintmax_t size = 0;
    std::string why;
    const int fd = open_text_file(p.string(), FileKinds::regular_here, size, why);
    if (fd < 0) return lines;
    std::string chunk(std::min<std::uintmax_t>(size > from ? size - from : 0, 64u << 20), '\0');
    const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(from));
    ::close(fd);
    chunk.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    std::size_t at = 0;
    for (std::size_t nl; (nl = chunk.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(chunk.substr(at, nl - at));
    from += at;
    return lines;
}

// The header, the first row and the last complete row of a phase's table,
// from its head and its tail: a finished phase's steps can be long.
bool edge_rows(const fs::path& p, std::string& header, std::string& first, std::string& last) {
    std::uintmax_t size = 0;
    std::string why;
    const int fd = open_text_file(p.string(), FileKinds::regular_here, size, why);
    if (fd < 0) return false;
    constexpr std::uintmax_t kEdge = 1u << 16;  // far more than a row
    auto read_at = [fd](std::uintmax_t at, std::uintmax_t n) {
        std::string s(static_cast<std::size_t>(n), '\0');
        const ssize_t got = ::pread(fd, s.data(), s.size(), static_cast<off_t>(at));
        s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return s;
    };
    const std::string head = read_at(0, std::min(size, kEdge));
    const std::string tail = size > kEdge ? read_at(size - kEdge, kEdge) : head;
    ::close(fd);
    const std::size_t a = head.find('\n'), b = a == std::string::npos ? a : head.find('\n', a + 1);
    const std::size_t end = tail.rfind('\n');
    const std::size_t begin = end == std::string::npos || end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
    if (b == std::string::npos || begin == std::string::npos) return false;
    header = head.substr(0, a);
    first = head.substr(a + 1, b - a - 1);
    last = tail.substr(begin + 1, end - begin - 1);
    return true;
}

// The plan's rows as they stood where a cursor left off, at byte `from` of
// phase `file`: the phases before it fed through their first and last rows
// (all their totals need), the phase it is in through its first, and the
// highest height as the cursor kept it. None while the plan has no table.
std::optional<PlanRows> plan_rows_at(const std::vector<fs::path>& files, std::size_t file, std::uintmax_t from,
                                     const char* highest) {
    std::string header, first, last;
    if (!edge_rows(files.front(), header, first, last)) return std::nullopt;
    PlanRows plan(header);
    for (std::size_t j = 0; j <= file && (j < file || from > 0); ++j) {
        if (!edge_rows(files[j], header, first, last)) break;
        plan.row(j, first);
        if (j < file) plan.row(j, last);
    }
    char* end = nullptr;
    const double h = std::strtod(highest, &end);
    if (end != highest && *end == '\0') plan.set_highest(h);
    return plan;
}

}  // namespace

json RunStore::phases(const std::string& id) const {
    const fs::path dir = folder(id);
    json list = json::array();
    if (dir.empty()) return list;
    std::error_code ec;
    for (const std::string& name : phase_folders(dir)) {
        std::vector<std::pair<std::string, std::uintmax_t>> files;
        for (const auto& e : fs::directory_iterator(dir / name, ec))
            if (fs::is_regular_file(fs::symlink_status(e.path(), ec)) && e.path().filename() != kLockFileName)
                files.emplace_back(e.path().filename().string(), e.file_size(ec));
        std::sort(files.begin(), files.end());
        json f = json::array();
        for (const auto& [n, size] : files) f.push_back({{"name", n}, {"size", size}});
        list.push_back({{"folder", name}, {"files", f}});
    }
    return list;
}

fs::path RunStore::phase_file(const std::string& id, const std::string& phase, const std::string& name) const {
    if (!plain_file_name(name) || name == kLockFileName) return {};
    const fs::path dir = folder(id);
    if (dir.empty() || !is_phase_folder(dir, phase)) return {};
    std::error_code ec;
    const fs::path p = dir / phase / name;
    return fs::is_regular_file(fs::symlink_status(p, ec)) ? p : fs::path();
}

json RunStore::live_steps(const std::string& id, const std::string& cursor, std::size_t most) const {
    const fs::path dir = folder(id);
    if (dir.empty()) return nullptr;
    // A plan writes the steps of each phase into the phase's folder as it
    // runs, and its own steps.csv when it ends.
    const std::vector<std::string> phases = phase_folders(dir);
    std::vector<fs::path> files;
    for (const std::string& p : phases) files.push_back(dir / p / "steps.csv");
    if (files.empty()) files.push_back(dir / "steps.csv");
    // The cursor: the file, the byte in it, and for a plan the highest
    // height of the rows sent so far.
    std::size_t file = 0;
    std::uintmax_t from = 0;
    char high[64] = "";
    if (std::sscanf(cursor.c_str(), "%zu:%ju:%63s", &file, &from, high) < 2) file = 0, from = 0;
    if (file >= files.size()) file = 0, from = 0;
    std::optional<PlanRows> plan;
    if (!phases.empty()) plan = plan_rows_at(files, file, from, high);
    json header = nullptr;
    std::vector<std::pair<std::size_t, std::string>> lines;
    std::error_code ec;
    for (; file < files.size(); ++file, from = 0) {
        const bool first = from == 0;
        std::vector<std::string> got = lines_from(files[file], from);
        if (first && !got.empty()) {
            if (header.is_null()) header = got.front();
            if (!phases.empty() && !plan) plan.emplace(got.front());
            got.erase(got.begin());
        }
        // Each row as the plan's, counted from its start, before any is
        // left out.
        for (std::string& l : got) lines.emplace_back(file, plan ? plan->row(file, l) : std::move(l));
        // A phase is done when the next has begun writing.
        if (file + 1 >= files.size() || !fs::exists(files[file + 1], ec)) break;
    }
    if (file >= files.size()) file = files.size() - 1;
    if (header.is_null()) {
        std::uintmax_t zero = 0;
        const std::vector<std::string> top = lines_from(files.front(), zero);
        if (!top.empty()) header = top.front();
    }
    const std::size_t step = most > 0 && lines.size() > most ? (lines.size() + most - 1) / most : 1;
    json rows = json::array();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i % step != 0 && i + 1 != lines.size()) continue;
        json row = csv_row(lines[i].second);
        if (!phases.empty()) row.push_back(lines[i].first + 1);
        rows.push_back(row);
    }
    std::string next = std::to_string(file) + ":" + std::to_string(from);
    if (plan) next += ":" + shortest(plan->highest());
    return {{"header", header}, {"plan", !phases.empty()}, {"rows", rows}, {"cursor", next}};
}

std::string RunStore::events(const std::string& id, std::size_t& next, int wait_ms, bool& ended) const {
    std::unique_lock<std::mutex> hold(mutex_);
    // Wakes for a new event, a removed run or the server's stop. If the time runs out first, the
    // text is empty and `ended` stays false for a run still going.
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
    // State and end event change under the same mutex, so a run seen as over has had its end event
    // copied just above. With four events and `next` at 1, the last three are sent and `next`
    // becomes 4.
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
    // Called without the mutex, because on_end() needs it for the running cases that end
    // meanwhile. The ids returned never started, so their end is recorded here.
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
