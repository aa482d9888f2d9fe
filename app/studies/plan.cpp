// A deposition plan, phase after phase: each phase becomes the case of an
// ordinary call (its case.toml, so it reruns alone), continuing from the
// final column of the phase before it through `[initial] from`; `run` runs
// it into its folder; the plan then joins the phases' tables, results and
// plots. The library keeps no crack state between calls: a dry phase hands
// on its column with its cracks closed, and each dry phase starts its crust
// afresh from the column it is given.
#include "studies/plan.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "base/messages.h"
#include "base/number_text.h"
#include "call/folder_lock.h"
#include "call/signals.h"
#include "call/worker.h"
#include "case/case_file.h"
#include "case/continuation.h"
#include "output/results_output.h"
#include "run/run_folder.h"
#include "slurrysim/velmor.h"
#include "studies/plan_results.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

std::string num(double x) { return significant(x, 6); }

std::string phase_folder(std::size_t i, std::size_t count, PhaseKind k) {
    const std::string n = std::to_string(i + 1);
    const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
    return "phase-" + std::string(width - std::min(width, n.size()), '0') + n + "-" + phase_kind_name(k);
}

// Makes a phase's folder in the plan's, never taking a link (or anything
// else) at its name for it. False with `why`.
bool make_phase_folder(const fs::path& folder, std::string& why) {
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::lstat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        why = folder.string() + (S_ISLNK(st.st_mode) ? " is a link" : " is no folder") +
              ": a phase is written only into a folder of its plan's own; it is left as it is";
        return false;
    }
    why = folder.string() + " cannot be made: " + std::strerror(err);
    return false;
}

// The case text of phase i: the plan's own case with the phase's top,
// stages, times and starting column.
std::string phase_toml(const Case& plan, const toml::table& base, std::size_t i, const PhaseRun& run,
                       const std::vector<double>& outputs, const std::vector<PlanStage>& stages,
                       const std::string& from) {
    const Phase& p = plan.phases[i];
    toml::table t = base;
    for (const char* k : {"phase", "pond", "on_early_end", "filling", "top", "name"}) t.erase(k);
    t.insert_or_assign("name", plan.name + "-" + run.folder);
    toml::table top;
    if (p.kind == PhaseKind::fill) {
        top.insert_or_assign("type", "surcharge");
        top.insert_or_assign("LT", 0.0);
    } else if (p.kind == PhaseKind::dry) {
        top.insert_or_assign("type", "evaporation");
        top.insert_or_assign("VT", p.evaporation);
    } else {
        top.insert_or_assign("type", "surcharge");
        top.insert_or_assign("LT", p.surcharge);
    }
    t.insert_or_assign("top", std::move(top));
    if (p.kind != PhaseKind::dry) {
        t.erase("desiccation");
        t.erase("crust");
    }
    if (p.kind == PhaseKind::fill) {
        toml::array list;
        for (const PlanStage& s : stages)
            list.push_back(toml::table{{"begin", s.begin}, {"end", s.end}, {"rate", s.rate}});
        t.insert_or_assign("filling", toml::table{{"stage", std::move(list)}});
    }
    toml::table time = base.get("time") && base.get("time")->is_table() ? *base.get("time")->as_table() : toml::table{};
    time.insert_or_assign("start", run.start);
    toml::array out;
    for (double x : outputs) out.push_back(x);
    time.insert_or_assign("outputs", std::move(out));
    t.insert_or_assign("time", std::move(time));
    if (!from.empty()) {
        t.erase("layer");
        t.insert_or_assign("initial", toml::table{{"from", from}});
    } else if (!plan.from.empty()) {
        // The earlier run the plan starts from, wherever the phase is rerun.
        std::error_code ec;
        t.insert_or_assign("initial", toml::table{{"from", fs::absolute(plan.from, ec).lexically_normal().string()}});
    }
    std::ostringstream s;
    s << "# Phase " << i + 1 << " of " << plan.phases.size() << " of the plan " << plan.file << ": "
      << phase_kind_name(p.kind) << " from " << shortest(run.start) << " until " << shortest(p.until) << ".\n"
      << "# Written by the plan; `slurrysim run case.toml` reruns this phase alone"
      << (from.empty() ? "" : " (from the folder of the phase before it)") << ".\n\n";
    s << t << '\n';
    return s.str();
}

}  // namespace

int run_case_or_plan(const Case& c, const RunOptions& o, RunOutcome* outcome) {
    return c.phases.empty() ? run_case(c, o, outcome) : run_plan(c, o, outcome);
}

namespace {

// Takes the plan's folder, clears what an earlier plan or run left in it,
// and records the phase folders this plan writes, none of which may be
// someone else's. The exit status when the folder cannot be used, else -1.
int ready_plan_folder(const fs::path& dir, const Case& plan, const RunOptions& o, const std::vector<PhaseRun>& runs,
                      FolderLock& lock) {
    if (const int status = take_run_folder(dir, o.force, lock); status >= 0) return status;
    if (std::string busy; !clear_run_folder(dir, busy)) {
        error(busy);
        return kExitNotWritten;
    }
    std::vector<std::string> folders;
    for (const PhaseRun& r : runs) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(dir / r.folder, ec))) {
            error((dir / r.folder).string() + " was not written by a plan: a rerun replaces only what an earlier "
                                              "plan wrote; move it away or choose another folder with -o DIR");
            return kExitBadInput;
        }
        folders.push_back(r.folder);
    }
    std::string why;
    if (!write_folder_record(dir.string(), kPlanRecord, {}, folders, why)) {
        error("results could not be written: " + why);
        return kExitNotWritten;
    }
    return keep_case_text(dir, plan);
}

// How a plan ended: its exit status, the words of its summary line, and
// whether every phase ran (to its until, or on after an early end).
struct PlanEnd {
    int status = kExitOk;
    std::string ended = "every phase ran to its until";
    bool complete = true;

    // The plan stops here; false, so a phase can return it.
    bool stop(std::string words, int exit_status = kExitOk) {
        if (exit_status != kExitOk) status = exit_status;
        complete = false;
        ended = std::move(words);
        return false;
    }
};

// What the plan's loop keeps for every phase.
struct PlanRun {
    const Case& plan;
    const toml::table& base;  // the plan's own case text, read again
    fs::path dir;
    const RunOptions& options;
    RunOutcome* outcome;
    std::vector<PhaseRun> runs;
    std::string T;            // " day": the time unit after a number
    PlanEnd end;
};

// Writes phase i's case into its folder and reads it back as the case it
// runs; false when the plan stops before it (said in pr.end).
bool prepare_phase(PlanRun& pr, std::size_t i, const std::string& which, std::optional<Case>& out) {
    const Case& plan = pr.plan;
    const Phase& p = plan.phases[i];
    PhaseRun& r = pr.runs[i];
    std::string from, why;
    if (i == 0) {
        r.start = plan.start;
        r.top = plan.continuation ? plan.profile.back().z : plan.H0;
    } else {
        from = "../" + pr.runs[i - 1].folder;
        Case before;
        double end_time = 0.0;
        if (!load_earlier_run((pr.dir / pr.runs[i - 1].folder).string(), before, why, end_time)) {
            error(which + " cannot start: " + why);
            return pr.end.stop(which + " could not start", kExitNotWritten);
        }
        r.start = end_time;
        r.top = before.profile.back().z;
    }
    if (!(p.until > r.start)) {
        // Only after an early end: the phase's whole time has gone by.
        r.status = kExitOk;
        std::fprintf(stderr, "slurrysim: %s: its until, %s, is not after its start, %s: nothing to run\n",
                     which.c_str(), num(p.until).c_str(), num(r.start).c_str());
        return true;
    }
    std::vector<double> outputs;
    for (double t : plan.outputs)
        if (t > r.start && t < p.until) outputs.push_back(t);
    outputs.push_back(p.until);
    if (outputs.size() > VELMOR_STAGE_CAPACITY) {
        error(which + ": " + std::to_string(outputs.size()) + " output times fall in it from " + num(r.start) +
              " to its until, " + num(p.until) + "; at most " + std::to_string(VELMOR_STAGE_CAPACITY) +
              " are allowed in one phase");
        return pr.end.stop(which + " has too many output times", kExitBadInput);
    }
    std::vector<PlanStage> stages;
    if (p.kind == PhaseKind::fill) {
        if (p.by_volume) {
            r.cut = cut_volume_phase(plan.pond_area, p.volume_rate, r.start, p.until, r.top,
                                     Units::after(plan.units.length));
            if (!r.cut.why.empty()) {
                error(which + ": volume_rate = " + num(p.volume_rate) + ": " + r.cut.why);
                return pr.end.stop(which + " fills beyond [pond] area", kExitBadInput);
            }
            stages = r.cut.stages;
        } else {
            stages.push_back({r.start, p.until, p.rate});
        }
    }
    const fs::path folder = pr.dir / r.folder;
    const std::string text = phase_toml(plan, pr.base, i, r, outputs, stages, from);
    if (!make_phase_folder(folder, why) || !write_text(folder / "case.toml", text, why)) {
        error("results could not be written: " + why);
        return pr.end.stop(which + " could not be written", kExitNotWritten);
    }
    CaseRead read = read_case_file((folder / "case.toml").string());
    if (!read.ok()) {
        for (const auto& e : read.errors) error(e);
        error(which + ": its case is refused, so the plan stops before it");
        return pr.end.stop(which + " was refused", kExitBadInput);
    }
    out = std::move(read.value);
    return true;
}

// Runs phase i into its folder, as `run` would; false when the plan stops
// after it (said in pr.end).
bool run_phase(PlanRun& pr, std::size_t i) {
    const Case& plan = pr.plan;
    const Phase& p = plan.phases[i];
    PhaseRun& r = pr.runs[i];
    const std::string which = "phase " + std::to_string(i + 1) + " (" + phase_kind_name(p.kind) + ")";
    std::optional<Case> c;
    if (!prepare_phase(pr, i, which, c)) return false;
    if (!c) return true;  // nothing left to run in it
    const fs::path folder = pr.dir / r.folder;
    if (!pr.options.quiet)
        std::fprintf(stderr, "slurrysim: %s: %s from %s to %s%s\n", plan.name.c_str(), which.c_str(),
                     num(r.start).c_str(), num(p.until).c_str(), pr.T.c_str());
    if (pr.options.events)
        pr.options.events->phase(static_cast<int>(i + 1), static_cast<int>(plan.phases.size()),
                                 phase_kind_name(p.kind), r.start, p.until);
    RunOptions po = pr.options;
    po.out_dir = folder.string();
    po.force = true;
    po.summary_on_stderr = true;
    r.status = run_case(*c, po, pr.outcome);
    std::ifstream in(folder / "results.json");
    r.results = in ? json::parse(in, nullptr, false) : json();
    if (r.results.is_discarded() || !r.results.is_object() || !r.results.contains("summary")) r.results = json();
    if (r.status != kExitOk || r.results.is_null()) {
        const int status = r.status != kExitOk ? r.status : kExitNotWritten;
        const bool by_signal = status == signals::exit_status(SIGINT) || status == signals::exit_status(SIGTERM);
        return pr.end.stop(which + (by_signal ? " was stopped by " + std::string(signals::name(signals::received()))
                                    : status == kExitFatalStop ? " ended in a fatal stop"
                                                               : " could not write its results"),
                           status);
    }
    if (p.kind == PhaseKind::consolidate) r.consolidation = consolidation_of(r, folder);
    const json& s = r.results["summary"];
    const int reason = s.value("end_reason", VELMOR_END_NONE);
    if (reason == VELMOR_END_STOPPED)
        return pr.end.stop(which + " was stopped by " + s.value("stopped_by", std::string("the host")));
    if (reason != VELMOR_END_LAST_OUTPUT) {
        r.early = true;
        const std::string how = which + " ended early at time " +
                                num(s.value("end_time", std::numeric_limits<double>::quiet_NaN())) + pr.T +
                                ", before its until " + num(p.until) + pr.T + ": " + s.value("end", std::string());
        if (!plan.continue_on_early_end) {
            if (i + 1 < plan.phases.size())
                std::fprintf(stderr, "slurrysim: %s; the plan stops here (on_early_end = \"continue\" would go on "
                                     "from where it stopped)\n", how.c_str());
            return pr.end.stop(how + "; the plan stopped there");
        }
        std::fprintf(stderr, "slurrysim: %s; the plan goes on from there (on_early_end = \"continue\")\n",
                     how.c_str());
        pr.end.ended = "every phase ran, one or more ending early";
    }
    return true;
}

// The plan's one line on stdout, from its results.json.
void print_plan_line(const Case& plan, const fs::path& dir, const std::string& ended, double seconds) {
    std::ifstream in(dir / "results.json");
    const json j = json::parse(in, nullptr, false);
    const json& s = j["summary"];
    if (j["balance_check"]["warnings"].is_array())
        for (const json& w : j["balance_check"]["warnings"]) warning(plan.name + ": " + w.get<std::string>());
    const std::string L = Units::after(plan.units.length);
    std::string line = "slurrysim: " + plan.name + ": plan of " +
                       counted(static_cast<long long>(plan.phases.size()), "phase") + ": " + ended;
    if (s["final_height"].is_number()) {
        line += "; height " + num(s["final_height"].get<double>()) + L + ", settlement " +
                num(s["settlement"].get<double>()) + L + " from its highest " + num(s["hmax"].get<double>()) + L +
                ", solids placed " + num(s["solids_placed"].get<double>()) + L;
        if (s["water_released"].is_number()) line += ", water released " + num(s["water_released"].get<double>()) + L;
    }
    const bool dries_later = std::any_of(plan.phases.begin() + 1, plan.phases.end(),
                                         [](const Phase& p) { return p.kind == PhaseKind::dry; });
    if (dries_later) line += "; each dry phase starts its crust afresh";
    char wall[32];
    std::snprintf(wall, sizeof wall, "%.2f s", seconds);
    line += "; " + std::string(wall) + "; results in " + dir.string() + "/";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int run_plan(const Case& plan, const RunOptions& o, RunOutcome* outcome) {
    const auto began = std::chrono::steady_clock::now();
    const fs::path dir = o.out_dir.empty() ? fs::path(plan.name + ".out") : fs::path(o.out_dir);
    // The plan holds its folder as a run does; each phase holds its own.
    const std::size_t n = plan.phases.size();
    std::vector<PhaseRun> runs(n);
    for (std::size_t i = 0; i < n; ++i) runs[i].folder = phase_folder(i, n, plan.phases[i].kind);
    FolderLock lock;
    if (const int status = ready_plan_folder(dir, plan, o, runs, lock); status >= 0) {
        if (outcome) outcome->refused = lock.refusal();
        return status;
    }
    ignore_file_size_signal();
    signals::forward_to_children();
    if (o.events) o.events->set_plan_span(plan.start, plan.phases.back().until);

    toml::table base;
    try {
        base = toml::parse(plan.source, plan.file);
    } catch (const toml::parse_error& e) {
        error(plan.file + ": the plan's case cannot be read again: " + std::string(e.description()));
        return kExitBadInput;
    }

    PlanRun pr{plan, base, dir, o, outcome, std::move(runs), Units::after(plan.units.time), {}};
    for (std::size_t i = 0; i < n; ++i)
        if (!run_phase(pr, i)) break;

    std::string why;
    const bool written = join_tables(dir, pr.runs, why) &&
                         write_plan_results(dir, plan, pr.runs, pr.end.ended, pr.end.complete, why) &&
                         write_plan_plots(dir, plan, pr.runs, why);
    if (!written) {
        error("results could not be written: " + why);
        return pr.end.status == kExitOk ? kExitNotWritten : pr.end.status;
    }
    if (o.summary)
        print_plan_line(plan, dir, pr.end.ended,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    return pr.end.status;
}

}  // namespace slurrysim::app
