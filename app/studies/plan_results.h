// What a plan leaves at the top of its folder: the phases' tables joined,
// its results.json with each phase's figures, the plan's summary and its
// balance check, and its plots; written by the plan's runner once its
// phases have run.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "case/case.h"
#include "studies/pond_geometry.h"

namespace slurrysim::app {

// What became of one phase.
struct PhaseRun {
    std::string folder;
    double start = 0.0;
    double top = 0.0;         // the column's top when the phase started
    int status = -1;          // run's exit status; -1: never started
    nlohmann::json results;   // its results.json, null when it left none
    bool early = false;       // ended before its until (and not by a stop)
    VolumeCut cut;            // a volume-rate fill phase's stages
    nlohmann::json consolidation;  // a consolidation phase's U and t90 towards its steady state
};

// Writes `text` to the file p; false with `why`.
bool write_text(const std::filesystem::path& p, const std::string& text, std::string& why);

// The phases' timeseries.csv, steps.csv and profiles.csv joined in time
// order into the plan's folder, a phase column last; false with `why`.
bool join_tables(const std::filesystem::path& dir, const std::vector<PhaseRun>& runs, std::string& why);

// U and t90 of a consolidation phase towards its steady state, the one its
// run computed (a fresh column's at set-up, a continued column's from the
// same column before the run).
nlohmann::json consolidation_of(const PhaseRun& r, const std::filesystem::path& folder);

// The plan's results.json: its phases, its summary and its balance check,
// with a summary and written-back arguments shaped like a run's; false
// with `why`.
bool write_plan_results(const std::filesystem::path& dir, const Case& plan, const std::vector<PhaseRun>& runs,
                        const std::string& ended, bool complete, std::string& why);

// height.svg, height_logtime.svg and profiles.svg of the plan; false with `why`.
bool write_plan_plots(const std::filesystem::path& dir, const Case& plan, const std::vector<PhaseRun>& runs,
                      std::string& why);

}  // namespace slurrysim::app
