#include "studies/sweep.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <toml++/toml.h>

#include "studies/bands.h"
#include "base/messages.h"
#include "case/case_file.h"
#include "call/folder_lock.h"
#include "base/number_text.h"
#include "case/plausibility.h"
#include "run/run_case.h"
#include "studies/plan.h"
#include "studies/sampled_sweep.h"
#include "slurrysim/velmor.h"
#include "base/text_file.h"
#include "base/text_limits.h"
#include "case/toml_limits.h"
#include "call/job_pool.h"
#include "output/results_output.h"
#include "studies/sweep_folder.h"
#include "call/run_record.h"
#include "call/signals.h"
#include "call/worker.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
namespace {

// Folder names keep the value as written, minus what a path cannot hold
// or a listing would not show.
std::string folder_part(const std::string& s) {
    std::string out;
    for (char ch : s) {
        const unsigned char u = static_cast<unsigned char>(ch);
        out += (ch == '/' || ch == '\\' || ch == ' ' || ch == '"' || ch == '\'' || u < 0x20 || u == 0x7f) ? '_' : ch;
    }
    return out;
}

std::string csv_cell(const std::string& s) { return csv_field(s); }

// A problem of the case text a sweep wrote for a combination, without the
// case's name and line: the line is one of that text, in an order of its
// own, not of the case file.
std::string without_place(const std::string& message, const std::string& case_path) {
    if (message.rfind(case_path + ":", 0) != 0) return message;
    std::size_t at = case_path.size() + 1;
    while (at < message.size() && std::isdigit(static_cast<unsigned char>(message[at]))) ++at;
    if (at < message.size() && message[at] == ':') ++at;
    return message.substr(std::min(message.size(), at + (message.compare(at, 1, " ") == 0 ? 1 : 0)));
}

// A problem of a combination that is about a value given with --set is
// told as that --set, not at a line of the file the sweep wrote.
std::string about_set(const std::string& message, const std::vector<SweepParameter>& ps,
                      const std::vector<std::string>& values) {
    // "path:LINE: [soil] C = -1: must be ..."
    std::size_t at = message.find(": ");
    while (at != std::string::npos && at > 0 && !std::isdigit(static_cast<unsigned char>(message[at - 1])))
        at = message.find(": ", at + 1);
    const std::string text = at == std::string::npos ? message : message.substr(at + 2);
    for (std::size_t i = 0; i < ps.size(); ++i) {
        const auto parts = split(ps[i].key, '.');
        std::string label;
        for (std::size_t k = 0; k + 1 < parts.size(); ++k) label += (k ? "." : "") + parts[k];
        label = label.empty() ? parts.back() : "[" + label + "] " + parts.back();
        if (text.rfind(label + " ", 0) == 0 || text.rfind(label + ":", 0) == 0)
            return "--set " + ps[i].key + "=" + values[i] + ": " + text;
    }
    return "";
}

// How much of a file in a case folder the sweep reads: a results.json of a
// long run is large, a run.log is a few lines.
constexpr std::size_t kMaxResultsBytes = std::size_t{1} << 30;
constexpr std::size_t kMaxLogBytes = std::size_t{64} << 20;

std::string last_error_line(const fs::path& log) {
    std::string text, why, last;
    if (!read_text_file(log.string(), kMaxLogBytes, FileKinds::regular, text, why)) return last;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(kErrorPrefix, 0) == 0) last = l.substr(sizeof kErrorPrefix - 1);
    return last;
}

constexpr const char* kSummary = "summary.csv";

// One row of summary.csv.
struct SummaryRow {
    std::vector<std::string> values;
    std::string folder, status, end, height, settlement, seconds;
    std::string ended_early_at;  // the time reached by a run that ended before its last output time
    // A run the library ended before its last output time, for the listing.
    bool early_end = false;
    double time_reached = 0.0, time_asked = 0.0;
    std::string because;
};

struct Combination {
    std::vector<std::string> values;  // one per parameter
    std::string folder;
    std::unique_ptr<Case> c;
    std::string toml;  // the case as it runs
    int status = -1;   // the exit status of its run; -1: never started
    bool stopped = false;  // stopped early (a limit or a signal): its curve is cut short
    int killed = 0;        // the signal that ended its process
    std::string unread;    // why its results could not be taken
    double seconds = 0.0;
    // Read from its folder as soon as its run ended, while the others still
    // run: its row of the summary and, for the bands, its curve. Empty when
    // the folder is read at the end (folders collected).
    std::optional<SummaryRow> row;
    std::shared_ptr<const RunCurve> curve;
};

// What the summary takes from a run's results.json, its kinds checked.
struct RunFacts {
    int end_reason = VELMOR_END_FATAL_STOP;
    std::string end, message, stopped_by;
    bool has_height = false;
    double height = 0.0, hmax = 0.0;
    bool ended_early = false;  // before its last output time
    double time_reached = 0.0, time_asked = 0.0;
    std::string ended_early_because;
    nlohmann::json case_json;
};

enum class Results { absent, unreadable, read };

// Reads results.json in `folder`. Unreadable (with `why` naming the file
// and the key) when it is not a regular file, not JSON, or holds a value of
// another kind than a run writes.
Results read_run_facts(const fs::path& folder, RunFacts& f, std::string& why) {
    const std::string path = (folder / "results.json").string();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder / "results.json", ec))) return Results::absent;
    std::string text;
    if (!read_text_file(path, kMaxResultsBytes, FileKinds::regular, text, why)) {
        why = path + ": " + why;
        return Results::unreadable;
    }
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        why = path + ": is not the JSON of a run's results";
        return Results::unreadable;
    }
    auto bad = [&](const std::string& key, const char* kind) {
        why = path + ": \"" + key + "\" is not " + kind;
        return Results::unreadable;
    };
    if (!j.contains("summary") || !j["summary"].is_object()) return bad("summary", "an object");
    const auto& s = j["summary"];
    auto text_of = [&](const char* key, std::string& out) {
        if (!s.contains(key)) return true;
        if (!s[key].is_string()) return false;
        out = s[key].get<std::string>();
        return true;
    };
    if (!s.contains("end_reason") || !s["end_reason"].is_number_integer())
        return bad("summary.end_reason", "a whole number");
    f.end_reason = s["end_reason"].get<int>();
    if (!text_of("end", f.end)) return bad("summary.end", "text");
    if (!text_of("message", f.message)) return bad("summary.message", "text");
    if (!text_of("stopped_by", f.stopped_by)) return bad("summary.stopped_by", "text");
    if (s.contains("final_nnode") && !s["final_nnode"].is_number_integer())
        return bad("summary.final_nnode", "a whole number");
    if (s.contains("hmax") && !s["hmax"].is_number()) return bad("summary.hmax", "a number");
    const int n = s.value("final_nnode", 0);
    if (j.contains("args") && !j["args"].is_object()) return bad("args", "an object");
    const nlohmann::json elev = j.contains("args") ? j["args"].value("ELEV", nlohmann::json()) : nlohmann::json();
    if (!elev.is_null() && !elev.is_array()) return bad("args.ELEV", "an array");
    if (n > 0 && elev.is_array() && elev.size() >= static_cast<std::size_t>(n)) {
        if (!elev[n - 1].is_number()) return bad("args.ELEV." + std::to_string(n), "a number");
        f.has_height = true;
        f.height = elev[n - 1].get<double>();
        f.hmax = s.value("hmax", f.height);
    }
    if (j.contains("ended_early")) {
        if (!j["ended_early"].is_boolean()) return bad("ended_early", "true or false");
        f.ended_early = j["ended_early"].get<bool>();
    }
    for (const auto& [key, value] : {std::pair{"time_reached", &f.time_reached}, std::pair{"time_asked", &f.time_asked}}) {
        if (!j.contains(key)) continue;
        if (!j[key].is_number()) return bad(key, "a number");
        *value = j[key].get<double>();
    }
    if (j.contains("ended_early_because")) {
        if (!j["ended_early_because"].is_string()) return bad("ended_early_because", "text");
        f.ended_early_because = j["ended_early_because"].get<std::string>();
    }
    if (j.contains("case")) {
        if (!j["case"].is_object()) return bad("case", "an object");
        f.case_json = j["case"];
    }
    return Results::read;
}

// A case as its results.json records it, without where it was read from:
// the same case read from another file is the same case.
nlohmann::json case_record(nlohmann::json j) {
    if (j.is_object()) j.erase("file"), j.erase("name");
    return j;
}

// The combinations of a sampled sweep, one per sample, in folders
// sample-001, sample-002, ... (as wide as the count needs).
bool take_samples(const toml::table& base, const SweepOptions& o, std::vector<Combination>& all,
                  std::vector<std::size_t>& redraws) {
    if (!o.parameters.empty()) {
        error("give --set or --sample, not both");
        return false;
    }
    std::vector<SampledCase> cases;
    std::vector<std::string> errors;
    Case central;
    if (!draw_sampled_cases(base, o.case_path, o.sampling, cases, redraws, errors, &central)) {
        for (const auto& e : errors) error(e);
        std::fprintf(stderr, "slurrysim: %s: nothing was run\n", o.case_path.c_str());
        return false;
    }
    if (o.warnings)
        for (const std::string& w : plausibility_warnings(central))
            warning("with every sampled key at its median: " + w);
    std::size_t refused = 0;
    std::string per_key;
    for (std::size_t k = 0; k < redraws.size(); ++k) {
        refused += redraws[k];
        if (redraws[k]) per_key += (per_key.empty() ? "" : ", ") + o.sampling.keys[k].key + " " + std::to_string(redraws[k]);
    }
    if (refused)
        std::fprintf(stderr, "slurrysim: %zu draws were outside the allowed range of their keys and drawn again (%s)\n",
                     refused, per_key.c_str());
    const std::size_t width = std::max<std::size_t>(3, std::to_string(cases.size()).size());
    all.clear();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Combination k;
        k.values = cases[i].texts;
        const std::string number = std::to_string(i + 1);
        k.folder = "sample-" + std::string(width - std::min<std::size_t>(width, number.size()), '0') + number;
        k.toml = std::move(cases[i].toml);
        k.c = std::make_unique<Case>(std::move(cases[i].c));
        all.push_back(std::move(k));
    }
    return true;
}

// Every folder gets the case it runs as case.toml, so the same folders can
// be run one by one elsewhere (a job array) and collected afterwards.
bool write_case_files(const fs::path& dir, const std::vector<Combination>& all) {
    std::error_code ec;
    for (const Combination& k : all) {
        const fs::path folder = dir / k.folder;
        fs::create_directories(folder, ec);
        std::string why;
        if (!write_file((folder / "case.toml").string(), k.toml, why)) {
            error("results could not be written: " + why);
            return false;
        }
    }
    return true;
}

// Folders run elsewhere are collected only when they hold the cases this
// sweep would run: another seed, count or case file would put the results
// beside the wrong values.
bool same_cases(const fs::path& dir, const std::vector<Combination>& all) {
    for (const Combination& k : all) {
        const fs::path file = dir / k.folder / "case.toml";
        std::string text, why;
        const bool read = read_text_file(file.string(), kMaxCaseBytes, FileKinds::regular, text, why);
        if (!read || text != k.toml) {
            error(file.string() + (read ? " is not the case this sweep draws" : ": " + why) +
                  ": collect with the case file, --sample, --correlate, --samples and --seed of the --prepare");
            return false;
        }
    }
    return true;
}

// The exit status each folder's results tell, for folders run elsewhere:
// the status `run` ended with. A run stopped early counts as not finished;
// results that are not of the case beside them, or not a run's results,
// are not taken.
void collect_statuses(const fs::path& dir, std::vector<Combination>& all) {
    for (Combination& k : all) {
        RunFacts f;
        std::string why;
        const Results got = read_run_facts(dir / k.folder, f, why);
        if (got == Results::absent) {
            k.status = -1;  // not run yet: "never started"
            continue;
        }
        const nlohmann::json asked = k.c->phases.empty() ? case_to_json(*k.c) : plan_case_json(*k.c);
        if (got == Results::read && case_record(f.case_json) != case_record(nlohmann::json::parse(asked.dump())))
            why = (dir / k.folder / "results.json").string() + ": the results of another case than the case.toml beside them";
        if (!why.empty()) {
            error(why);
            k.status = kExitNotWritten;
            k.unread = why;
            continue;
        }
        k.stopped = f.end_reason == VELMOR_END_STOPPED;
        k.status = f.end_reason == VELMOR_END_FATAL_STOP     ? kExitFatalStop
                   : f.end_reason == VELMOR_END_WRITE_FAILED ? kExitNotWritten
                   : f.stopped_by == "SIGINT"                ? signals::exit_status(SIGINT)
                   : f.stopped_by == "SIGTERM"               ? signals::exit_status(SIGTERM)
                                                             : kExitOk;
    }
}

bool ended_normally(const Combination& k) { return k.status == kExitOk && !k.stopped && k.unread.empty(); }

bool stopped_status(int status) {
    return status == signals::exit_status(SIGINT) || status == signals::exit_status(SIGTERM);
}

bool sampled_bands(const fs::path& dir, const SweepOptions& o, const std::vector<Combination>& all,
                   const std::vector<std::size_t>& redraws, std::string& told) {
    BandInput in;
    in.name = all.front().c->name;
    in.units = all.front().c->units;
    for (const auto& k : o.sampling.keys) in.keys.push_back(k.key);
    in.redraws = redraws;
    for (const Combination& k : all) {
        BandSample s;
        s.folder = (dir / k.folder).string();
        for (const auto& v : k.values) s.values.push_back(std::strtod(v.c_str(), nullptr));
        // A curve cut short by a stop is no sample of how the column ends.
        s.status = ended_normally(k) ? kExitOk : k.status != kExitOk ? k.status : kExitNotWritten;
        s.curve = k.curve;
        in.samples.push_back(std::move(s));
    }
    std::string note, why;
    const bool ok = write_bands(dir.string(), in, note, why);
    if (!ok) error(why);
    else {
        // "bands of N of M samples in DIR/bands.csv", then what became of the others.
        const auto rest = note.find("; ");
        told = "; " + note.substr(0, rest) + " in " + (dir / "bands.csv").string() +
               (rest == std::string::npos ? "" : note.substr(rest));
    }
    return ok;
}

SummaryRow summary_row(const fs::path& dir, const SweepOptions& o, const Combination& k);

// Runs every combination in a child of its own, `jobs` at a time, each
// through `run` into its folder with its lines in run.log there.
void run_combinations(const fs::path& dir, const SweepOptions& o, int jobs, std::vector<Combination>& all) {
    std::size_t done = 0;
    JobPool pool(JobPool::Options{jobs, true});
    auto prepare = [&](const JobPool::Job& j) {
        std::error_code ec;
        fs::create_directories(dir / all[j.index].folder, ec);
        return true;
    };
    auto body = [&](const JobPool::Job& j, ReportWriter& out) {
        const fs::path folder = dir / all[j.index].folder;
        // The run's own lines go to its folder; the sweep keeps the terminal.
        const int log = ::open((folder / "run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) ::dup2(log, 1), ::dup2(log, 2), ::close(log);
        RunOptions ro;
        ro.out_dir = folder.string();
        ro.force = true;
        ro.max_steps = o.max_steps;
        ro.time_limit = o.time_limit;
        RunOutcome end;
        const int rc = run_case_or_plan(*all[j.index].c, ro, &end);
        out.send_value(end);
        return rc;
    };
    auto ended = [&](const JobPool::Job& j, const ChildEnd& end) {
        Combination& k = all[j.index];
        ++done;
        if (!end.started) {
            k.status = kExitNotWritten;
            error(k.folder + ": cannot start: " + end.why);
            return;
        }
        k.seconds = end.seconds;
        RunOutcome how;
        if (end.report_as(how)) k.stopped = how.end_reason == VELMOR_END_STOPPED;
        // A signal that ended the run's process is no stop of the library:
        // the run's results were not written.
        k.killed = end.exited ? 0 : end.signal;
        k.status = end.exited ? end.exit_status : kExitNotWritten;
        const std::string how_ended = k.killed                    ? "killed by " + end.signal_words()
                                      : k.stopped                 ? "stopped"
                                      : k.status == kExitOk        ? "ended normally"
                                      : k.status == kExitFatalStop ? "fatal stop"
                                                                   : "failed";
        if (!o.quiet)
            std::fprintf(stderr, "slurrysim: sweep %zu of %zu: %s: %s\n", done, all.size(), k.folder.c_str(),
                         how_ended.c_str());
        // Its results are read now, beside the runs still going, rather than
        // all of them after the last run, when the other cores are idle.
        k.row = summary_row(dir, o, k);
        if (!o.sampling.keys.empty() && ended_normally(k)) {
            auto curve = std::make_shared<RunCurve>();
            if (read_run_curve((dir / k.folder).string(), *curve)) k.curve = std::move(curve);
        }
    };
    pool.run(all.size(), body, ended, prepare);
}

SummaryRow summary_row(const fs::path& dir, const SweepOptions& o, const Combination& k) {
    SummaryRow row;
    row.values = k.values;
    row.folder = k.folder;
    if (k.status < 0) {
        // Left out by a stop of the sweep, or not run yet: no status.
        row.end = "never started";
        return row;
    }
    row.status = std::to_string(k.status);
    const fs::path folder = dir / k.folder;
    RunFacts f;
    std::string why;
    const Results got = k.unread.empty() && !k.killed ? read_run_facts(folder, f, why) : Results::absent;
    if (!k.unread.empty()) {
        row.end = "results not taken: " + k.unread;
    } else if (k.killed) {
        row.end = "killed by signal " + std::to_string(k.killed) + " (" + strsignal(k.killed) + ")";
    } else if (got == Results::read) {
        row.end = f.end;
        const auto b = f.message.find_first_not_of(' ');
        if (k.status == kExitFatalStop && b != std::string::npos) row.end += ": " + f.message.substr(b);
        // A plan's end already names what stopped its phase.
        const std::string by = " by " + f.stopped_by;
        if (!f.stopped_by.empty() && !row.end.ends_with(by)) row.end += by;
        if ((k.status == kExitOk || stopped_status(k.status)) && f.has_height) {
            row.height = shortest(f.height);
            row.settlement = shortest(f.hmax - f.height);
        }
        if (f.ended_early) {
            row.ended_early_at = shortest(f.time_reached);
            row.early_end = ended_normally(k);
            row.time_reached = f.time_reached, row.time_asked = f.time_asked;
            row.because = f.ended_early_because;
        }
    } else {
        row.end = k.status == kExitFatalStop ? "fatal stop" : "failed";
        const std::string line = got == Results::unreadable ? why : last_error_line(folder / "run.log");
        if (!line.empty()) row.end += ": " + line;
    }
    // A collected folder ran elsewhere, for a time this sweep never saw.
    if (!o.collect) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.3f", k.seconds);
        row.seconds = secs;
    }
    return row;
}

// The sweep's exit status from its cases' (see run_sweep).
int sweep_status(const SweepOptions& o, const std::vector<Combination>& all) {
    int worst = kExitOk;
    for (const Combination& k : all) {
        if (k.status < 0) continue;
        if (k.status == kExitFatalStop) worst = kExitFatalStop;
        else if (stopped_status(k.status)) continue;
        else if (k.status != kExitOk && worst == kExitOk) worst = k.status == kExitBadInput ? kExitNotWritten : k.status;
    }
    if (signals::received() != 0) return signals::exit_status(signals::received());
    // Folders of a job array that have not run, or not to their end, leave
    // the summary incomplete.
    for (const Combination& k : all)
        if (o.collect && (k.status < 0 || k.stopped) && worst == kExitOk) worst = kExitNotWritten;
    return worst;
}

bool write_summary(const fs::path& dir, const SweepOptions& o, const Units& units,
                   const std::vector<SummaryRow>& rows) {
    const std::string L = units.length, T = units.time;
    std::ostringstream csv;
    for (const auto& p : o.parameters) csv << csv_cell(p.key) << ',';
    for (const auto& p : o.sampling.keys) csv << csv_cell(p.key) << ',';
    csv << "folder,exit status,end reason," << csv_cell(Units::titled("final height", L)) << ','
        << csv_cell(Units::titled("settlement", L)) << ",run time [s],"
        << csv_cell(Units::titled("ended early at", T)) << '\n';
    for (const SummaryRow& r : rows) {
        for (const auto& v : r.values) csv << csv_cell(v) << ',';
        csv << csv_cell(r.folder) << ',' << r.status << ',' << csv_cell(r.end) << ',' << r.height << ','
            << r.settlement << ',' << r.seconds << ',' << r.ended_early_at << '\n';
    }
    std::string why;
    if (write_result_files(dir, {{kSummary, csv.str()}}, why)) return true;
    error("results could not be written: " + why);
    return false;
}

// The case file as the table every combination starts from.
bool read_base(const SweepOptions& o, toml::table& base) {
    std::string text, why;
    if (!read_text_file(o.case_path, kMaxCaseBytes, FileKinds::regular_or_pipe, text, why)) {
        error(o.case_path + ": " + why);
        return false;
    }
    if (auto p = beyond_toml_limits(text)) {
        error(o.case_path + ":" + std::to_string(p->line) + ": " + p->text);
        return false;
    }
    try {
        base = toml::parse(text, o.case_path);
    } catch (const toml::parse_error& e) {
        // The case reader words the problem with its line.
        for (const auto& m : read_case_text(text, o.case_path).errors) error(m);
        return false;
    }
    std::map<std::string, int> seen;
    for (const auto& p : o.parameters)
        if (seen[p.key]++) {
            error("--set " + p.key + " is given twice: give all its values in one --set");
            return false;
        }

    return true;
}

// Every combination of the --set values, the first parameter varying slowest.
std::vector<Combination> combinations(const SweepOptions& o) {
    std::vector<Combination> all;
    std::vector<std::size_t> at(o.parameters.size(), 0);
    for (bool more = true; more;) {
        Combination k;
        for (std::size_t i = 0; i < o.parameters.size(); ++i) {
            k.values.push_back(o.parameters[i].values[at[i]]);
            k.folder += (i ? "," : "") + folder_part(o.parameters[i].key) + "=" + folder_part(k.values.back());
        }
        all.push_back(std::move(k));
        more = false;
        for (std::size_t i = o.parameters.size(); i-- > 0;) {
            if (++at[i] < o.parameters[i].values.size()) {
                more = true;
                break;
            }
            at[i] = 0;
        }
    }

    return all;
}

// Reads and checks every combination before any runs; false, with the
// problems told, when one is refused.
bool check_combinations(const toml::table& base, const SweepOptions& o, std::vector<Combination>& all) {
    bool bad = false;
    const bool sampled = !o.sampling.keys.empty();
    for (Combination& k : all) {
        if (sampled) break;  // the sampled cases are read and checked as they are drawn
        toml::table t = base;
        std::string why;
        for (std::size_t i = 0; i < o.parameters.size() && why.empty(); ++i)
            why = set_path(t, o.parameters[i].key, k.values[i]);
        if (!why.empty()) {
            error(why);
            return false;
        }
        std::ostringstream s;
        s << t << '\n';
        CaseRead read = read_case_text(s.str(), o.case_path);
        if (!read.ok()) {
            for (const auto& e : read.errors) {
                const std::string set = about_set(e, o.parameters, k.values);
                error(set.empty() ? shortened(k.folder, 200) + ": " + without_place(e, o.case_path) : set);
            }
            bad = true;
            continue;
        }
        k.toml = s.str();
        k.c = std::make_unique<Case>(std::move(read.value));
    }
    if (o.warnings) {
        std::vector<std::string> said;
        for (const Combination& k : all)
            if (k.c)
                for (const std::string& w : plausibility_warnings(*k.c)) {
                    if (std::find(said.begin(), said.end(), w) != said.end()) continue;
                    said.push_back(w);
                    warning(k.folder + ": " + w);
                }
    }
    if (bad) std::fprintf(stderr, "slurrysim: %s: nothing was run\n", o.case_path.c_str());
    return !bad;
}

// Readies the sweep's folder (held by `lock`): for a sweep that runs or
// prepares, an unused folder or, with --force, one whose earlier sweep is
// removed, then the record of what this one writes and its case files; for
// --collect, folders that hold this sweep's cases. Returns -1 when ready,
// else the exit status.
int ready_folder(const fs::path& dir, const SweepOptions& o, const std::vector<Combination>& all) {
    if (o.collect) return same_cases(dir, all) ? -1 : kExitBadInput;
    if (!o.force && !folder_is_unused(dir.string())) {
        error(dir.string() + " is not empty: give --force to replace the earlier sweep in it, "
                             "or choose another folder with -o DIR");
        return kExitBadInput;
    }
    std::vector<std::string> kept;
    std::string busy;
    const std::vector<std::string> ours = remove_earlier_sweep(dir.string(), kept, busy);
    if (!busy.empty()) {
        error(busy);
        return kExitNotWritten;
    }
    for (const std::string& k : kept)
        warning((dir / k).string() + " holds files no sweep wrote: it is left in place");
    // What this sweep writes must not land on what is someone else's.
    std::vector<std::string> names = sweep_file_names();
    for (const Combination& k : all) names.push_back(k.folder);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(dir / n, ec);
        if (!fs::exists(st)) continue;
        // A case folder of the earlier sweep's is used again only as a
        // folder: one swapped for a link is never written through.
        const bool folder = i >= sweep_file_names().size();
        if (std::find(ours.begin(), ours.end(), n) != ours.end() && (!folder || fs::is_directory(st))) continue;
        error((dir / n).string() + " was not written by a sweep: --force replaces only what an earlier sweep "
                                   "wrote; move it away or choose another folder with -o DIR");
        return kExitBadInput;
    }
    std::vector<std::string> folders;
    for (const Combination& k : all) folders.push_back(k.folder);
    std::string why;
    if (!write_sweep_record(dir.string(), folders, why)) {
        error("results could not be written: " + why);
        return kExitNotWritten;
    }
    return write_case_files(dir, all) ? -1 : kExitNotWritten;
}

// The runs that ended normally but before their last output time (a node
// at the minimum void ratio): a warning naming them (the first ten), and
// the words the sweep's last line adds to its count of normal ends.
std::string early_ends(const std::vector<SummaryRow>& rows, const Units& units) {
    constexpr std::size_t kNamed = 10;
    const std::string T = Units::after(units.time);
    std::size_t n = 0;
    std::string named;
    for (const SummaryRow& r : rows) {
        if (!r.early_end) continue;
        if (++n > kNamed) continue;
        named += (named.empty() ? "" : "; ") + r.folder + " at time " + significant(r.time_reached, 6) + T +
                 " of " + significant(r.time_asked, 6) + T + (r.because.empty() ? "" : ": " + r.because);
    }
    if (n == 0) return "";
    if (n > kNamed) named += "; and " + std::to_string(n - kNamed) + " more (see summary.csv)";
    const std::string its = n == 1 ? "its" : "their";
    warning(counted(static_cast<long long>(n), "case") + " ended before " + its + " last output time: " + named);
    return " (" + std::to_string(n) + " of them before " + its + " last output time)";
}

// Writes the summary and the bands and prints the sweep's last line.
int finish(const fs::path& dir, const SweepOptions& o, const std::vector<Combination>& all,
           const std::vector<std::size_t>& redraws) {
    std::vector<SummaryRow> rows;
    for (const Combination& k : all) rows.push_back(k.row ? *k.row : summary_row(dir, o, k));
    int worst = sweep_status(o, all);
    if (!write_summary(dir, o, all.front().c->units, rows)) return worst == kExitOk ? kExitNotWritten : worst;
    std::size_t normal = 0;
    for (const Combination& k : all) normal += ended_normally(k) ? 1 : 0;
    const std::string early = early_ends(rows, all.front().c->units);
    std::string bands;
    if (!o.sampling.keys.empty() && !sampled_bands(dir, o, all, redraws, bands))
        worst = worst == kExitOk ? kExitNotWritten : worst;
    if (signals::received() != 0)
        std::printf("slurrysim: sweep of %zu cases stopped by %s: %zu ended normally, %zu did not; summary in %s%s\n",
                    all.size(), signals::name(signals::received()), normal, all.size() - normal,
                    (dir / kSummary).string().c_str(), bands.c_str());
    else
        std::printf("slurrysim: sweep of %zu cases: %zu ended normally%s, %zu did not; summary in %s%s\n", all.size(),
                    normal, early.c_str(), all.size() - normal, (dir / kSummary).string().c_str(), bands.c_str());
    return worst;
}

}  // namespace

bool parse_sweep_parameter(const std::string& text, SweepParameter& p, std::string& why) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        why = "--set " + text + ": give KEY=V1,V2,... (for example soil.C=1e-7,2e-7)";
        return false;
    }
    p.key = text.substr(0, eq);
    p.values = split(text.substr(eq + 1), ',');
    for (const auto& v : p.values)
        if (v.empty()) {
            why = "--set " + text + ": a value is empty";
            return false;
        }
    return true;
}

int run_sweep(const SweepOptions& o) {
    toml::table base;
    if (!read_base(o, base)) return kExitBadInput;
    std::vector<Combination> all = combinations(o);
    if (!check_combinations(base, o, all)) return kExitBadInput;
    std::vector<std::size_t> redraws;
    if (!o.sampling.keys.empty() && !take_samples(base, o, all, redraws)) return kExitBadInput;

    const fs::path dir = o.out_dir.empty() ? fs::path(all.front().c->name + ".sweep") : fs::path(o.out_dir);
    // A second sweep into the same folder would run the same combinations
    // into the same folders.
    FolderLock lock;
    if (const std::string why = take_output_folder(dir.string(), lock); !why.empty()) {
        error(why);
        return kExitNotWritten;
    }
    // The summary is written here: a write past the file-size limit must
    // fail as a write, not end the program.
    ignore_file_size_signal();
    if (const int status = ready_folder(dir, o, all); status >= 0) return status;
    if (o.prepare) {
        std::printf("slurrysim: wrote %zu case folders in %s (each with its case.toml); nothing was run\n",
                    all.size(), dir.string().c_str());
        return kExitOk;
    }
    // SIGINT and SIGTERM stop the running cases cleanly and start no more.
    signals::forward_to_children();
    if (o.collect) collect_statuses(dir, all);
    else {
        const int jobs = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        run_combinations(dir, o, jobs, all);
    }
    return finish(dir, o, all, redraws);
}

}  // namespace slurrysim::app
