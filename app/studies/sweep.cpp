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
#include "studies/sampled_sweep.h"
#include "slurrysim/velmor.h"
#include "base/text_file.h"
#include "base/text_limits.h"
#include "case/toml_limits.h"
#include "call/job_pool.h"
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

// The marks a sweep leaves, so that a later sweep with --force removes
// what it wrote and nothing else.
constexpr const char* kSummary = "summary.csv";
constexpr const char* kSweepFiles[] = {kSummary,
                                       "bands.csv",
                                       "quantiles.csv",
                                       "bands.svg",
                                       "bands_logtime.svg",
                                       "bands_settlement.svg",
                                       "bands_consolidation.svg",
                                       "histogram_height.svg",
                                       "histogram_t90.svg"};
bool is_case_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && (fs::exists(p / "run.log", ec) || fs::exists(p / "case.toml", ec));
}

std::string last_error_line(const fs::path& log) {
    std::ifstream in(log);
    std::string last;
    for (std::string l; std::getline(in, l);)
        if (l.rfind(kErrorPrefix, 0) == 0) last = l.substr(sizeof kErrorPrefix - 1);
    return last;
}

struct Combination {
    std::vector<std::string> values;  // one per parameter
    std::string folder;
    std::unique_ptr<Case> c;
    std::string toml;  // the case as it runs
    int status = -1;
    double seconds = 0.0;
};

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
        std::ofstream out(folder / "case.toml", std::ios::binary);
        out << k.toml;
        out.close();
        if (out.fail()) {
            error("results could not be written: " + (folder / "case.toml").string() + " could not be written");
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
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        if (!in || s.str() != k.toml) {
            error(file.string() + (in ? " is not the case this sweep draws" : " cannot be read") +
                  ": collect with the case file, --sample, --correlate, --samples and --seed of the --prepare");
            return false;
        }
    }
    return true;
}

// The exit status each folder's results tell, for folders run elsewhere.
std::size_t collect_statuses(const fs::path& dir, std::vector<Combination>& all) {
    for (Combination& k : all) {
        std::ifstream rj(dir / k.folder / "results.json");
        const nlohmann::json j = nlohmann::json::parse(rj, nullptr, false);
        if (j.is_discarded() || !j.contains("summary")) {
            k.status = -1;  // not run yet: "never started"
            continue;
        }
        const int reason = j["summary"].value("end_reason", VELMOR_END_FATAL_STOP);
        k.status = reason == VELMOR_END_FATAL_STOP     ? kExitFatalStop
                   : reason == VELMOR_END_WRITE_FAILED ? kExitNotWritten
                                                       : kExitOk;
    }
    return all.size();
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
        s.status = k.status;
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

// Runs every combination in a child of its own, `jobs` at a time, each
// through `run` into its folder with its lines in run.log there.
void run_combinations(const fs::path& dir, const SweepOptions& o, int jobs, std::vector<Combination>& all,
                      std::size_t& done) {
    JobPool pool(JobPool::Options{jobs, true});
    auto prepare = [&](const JobPool::Job& j) {
        std::error_code ec;
        fs::create_directories(dir / all[j.index].folder, ec);
        return true;
    };
    auto body = [&](const JobPool::Job& j, ReportWriter&) {
        const fs::path folder = dir / all[j.index].folder;
        // The run's own lines go to its folder; the sweep keeps the terminal.
        const int log = ::open((folder / "run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) ::dup2(log, 1), ::dup2(log, 2), ::close(log);
        RunOptions ro;
        ro.out_dir = folder.string();
        ro.force = true;
        ro.max_steps = o.max_steps;
        ro.time_limit = o.time_limit;
        return run_case(*all[j.index].c, ro);
    };
    auto ended = [&](const JobPool::Job& j, const ChildEnd& end) {
        Combination& k = all[j.index];
        if (!end.started) {
            k.status = kExitNotWritten;
            error(k.folder + ": cannot start: " + end.why);
            ++done;
            return;
        }
        k.seconds = end.seconds;
        k.status = end.exited ? end.exit_status : kExitFatalStop;
        std::fprintf(stderr, "slurrysim: sweep %zu of %zu: %s: %s\n", done + 1, all.size(), k.folder.c_str(),
                     k.status == kExitOk                                      ? "ended normally"
                     : k.status == kExitFatalStop                             ? "fatal stop"
                     : k.status == signals::exit_status(SIGINT) ||
                             k.status == signals::exit_status(SIGTERM) ? "stopped"
                                                                              : "failed");
        ++done;
    };
    pool.run(all.size(), body, ended, prepare);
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
    std::string text, why;
    if (!read_text_file(o.case_path, kMaxCaseBytes, FileKinds::regular_or_pipe, text, why)) {
        error(o.case_path + ": " + why);
        return kExitBadInput;
    }
    if (auto p = beyond_toml_limits(text)) {
        error(o.case_path + ":" + std::to_string(p->line) + ": " + p->text);
        return kExitBadInput;
    }
    toml::table base;
    try {
        base = toml::parse(text, o.case_path);
    } catch (const toml::parse_error& e) {
        // The case reader words the problem with its line.
        for (const auto& m : read_case_text(text, o.case_path).errors) error(m);
        return kExitBadInput;
    }
    std::map<std::string, int> seen;
    for (const auto& p : o.parameters)
        if (seen[p.key]++) {
            error("--set " + p.key + " is given twice: give all its values in one --set");
            return kExitBadInput;
        }

    // Every combination, the first parameter varying slowest.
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

    // Every combination is read and checked before any runs.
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
            return kExitBadInput;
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
    if (bad) {
        std::fprintf(stderr, "slurrysim: %s: nothing was run\n", o.case_path.c_str());
        return kExitBadInput;
    }
    std::vector<std::size_t> redraws;
    if (sampled && !take_samples(base, o, all, redraws)) return kExitBadInput;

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
    std::error_code ec;
    // Collecting reads the results that are there already.
    if (!o.collect) {
        if (!o.force && !folder_is_unused(dir.string())) {
            error(dir.string() + " is not empty: give --force to replace the earlier sweep in it, "
                                 "or choose another folder with -o DIR");
            return kExitBadInput;
        }
        // What an earlier sweep wrote: its tables, its plots and its case folders.
        for (const char* f : kSweepFiles) fs::remove(dir / f, ec);
        std::vector<fs::path> old;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (is_case_folder(e.path())) old.push_back(e.path());
        for (const auto& p : old) fs::remove_all(p, ec);
    }
    if (o.collect && !same_cases(dir, all)) return kExitBadInput;
    if (!o.collect && !write_case_files(dir, all)) return kExitNotWritten;
    if (o.prepare) {
        std::printf("slurrysim: wrote %zu case folders in %s (each with its case.toml); nothing was run\n",
                    all.size(), dir.string().c_str());
        return kExitOk;
    }
    std::size_t done = 0;
    if (o.collect) done = collect_statuses(dir, all);
    const int jobs = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));

    // SIGINT and SIGTERM stop the running cases cleanly and start no more.
    signals::forward_to_children();
    if (!o.collect) run_combinations(dir, o, jobs, all, done);

    const std::string L = Units(all.front().c->units).length;
    std::ofstream csv(dir / kSummary);
    for (const auto& p : o.parameters) csv << csv_cell(p.key) << ',';
    for (const auto& p : o.sampling.keys) csv << csv_cell(p.key) << ',';
    csv << "folder,exit status,end reason," << csv_cell(Units::titled("final height", L)) << ','
        << csv_cell(Units::titled("settlement", L)) << ",run time [s]\n";
    int worst = kExitOk;
    auto stopped = [](int status) {
        return status == signals::exit_status(SIGINT) || status == signals::exit_status(SIGTERM);
    };
    for (const Combination& k : all) {
        for (const auto& v : k.values) csv << csv_cell(v) << ',';
        if (k.status < 0) {
            // Left out by a stop of the sweep: no folder, no status.
            csv << csv_cell(k.folder) << ",,never started,,,\n";
            continue;
        }
        std::string end, height, settlement;
        const fs::path folder = dir / k.folder;
        std::ifstream rj(folder / "results.json");
        nlohmann::json j = nlohmann::json::parse(rj, nullptr, false);
        if (!j.is_discarded() && j.contains("summary")) {
            const auto& s = j["summary"];
            end = s.value("end", "");
            const std::string message = s.value("message", "");
            const auto b = message.find_first_not_of(' ');
            if (k.status == kExitFatalStop && b != std::string::npos) end += ": " + message.substr(b);
            if (s.contains("stopped_by")) end += " by " + s.value("stopped_by", "");
            const int n = s.value("final_nnode", 0);
            const auto& elev = j["args"]["ELEV"];
            if ((k.status == kExitOk || stopped(k.status)) && n > 0 && elev.is_array() && elev.size() >= static_cast<std::size_t>(n)) {
                const double h = elev[n - 1].get<double>();
                height = shortest(h);
                settlement = shortest(s.value("hmax", h) - h);
            }
        } else {
            end = k.status == kExitFatalStop ? "fatal stop" : "failed";
            const std::string why = last_error_line(folder / "run.log");
            if (!why.empty()) end += ": " + why;
        }
        // A collected folder ran elsewhere, for a time this sweep never saw.
        char secs[32] = "";
        if (!o.collect) std::snprintf(secs, sizeof secs, "%.3f", k.seconds);
        csv << csv_cell(k.folder) << ',' << k.status << ',' << csv_cell(end) << ',' << height << ',' << settlement
            << ',' << secs << '\n';
        if (k.status == kExitFatalStop) worst = kExitFatalStop;
        else if (stopped(k.status)) continue;
        else if (k.status != kExitOk && worst == kExitOk) worst = k.status == kExitBadInput ? kExitNotWritten : k.status;
    }
    if (signals::received() != 0) worst = signals::exit_status(signals::received());
    // Folders of a job array that have not run leave the summary incomplete.
    for (const Combination& k : all)
        if (o.collect && k.status < 0 && worst == kExitOk) worst = kExitNotWritten;
    csv.close();
    if (csv.fail()) {
        error("results could not be written: " + (dir / "summary.csv").string() + " could not be written");
        return worst == kExitOk ? kExitNotWritten : worst;
    }
    std::size_t normal = 0;
    for (const Combination& k : all) normal += k.status == kExitOk ? 1 : 0;
    std::string bands;
    if (sampled && !sampled_bands(dir, o, all, redraws, bands)) worst = worst == kExitOk ? kExitNotWritten : worst;
    if (signals::received() != 0)
        std::printf("slurrysim: sweep of %zu cases stopped by %s: %zu ended normally, %zu did not; summary in %s%s\n",
                    all.size(), signals::name(signals::received()), normal, all.size() - normal,
                    (dir / kSummary).string().c_str(), bands.c_str());
    else
        std::printf("slurrysim: sweep of %zu cases: %zu ended normally, %zu did not; summary in %s%s\n", all.size(),
                    normal, all.size() - normal, (dir / kSummary).string().c_str(), bands.c_str());
    return worst;
}

}  // namespace slurrysim::app
