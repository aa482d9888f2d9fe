// The tables of a report that tell what a run's figures alone do not: a
// plan's phases, one row each, and the cracks of a drying run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace slurrysim::app {

// The section of a plan's phases (kind, times, heights, solids placed,
// water released, as a volume too where the plan has a pond area curve,
// the cracks of each dry phase and how each ended); "" when `results` is
// no plan's.
std::string phase_section(const std::filesystem::path& run_dir, const nlohmann::json& results);

// The plots of a plan's dry phases that the plan's own leave out (the
// cracks and volumes of each), as paths in the plan's folder.
std::vector<std::string> phase_plots(const std::filesystem::path& run_dir, const nlohmann::json& results);

// An SVG document's clip paths named for figure k of the report: each plot
// names its own "plot", and in one HTML document the first of a name would
// clip them all.
std::string ids_of_figure(const std::string& svg, int k);

// The section of a run's water balance, as its results.json tells it; ""
// when it has none.
std::string water_balance_section(const nlohmann::json& results);

// The section of a drying run's cracks at its end (from its cracks.csv);
// "" when the run did not dry.
std::string crack_section(const std::filesystem::path& run_dir, const nlohmann::json& results);

}  // namespace slurrysim::app
