// The tables of a report that tell what a run's figures alone do not: a
// plan's phases, one row each, and the cracks of a drying run.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace slurrysim::app {

// The section of a plan's phases (kind, times, heights, solids placed,
// water released, as a volume too where the plan has a pond area curve,
// the cracks of each dry phase and how each ended); "" when `results` is
// no plan's.
std::string phase_section(const std::filesystem::path& run_dir, const nlohmann::json& results);

// The section of a run's water balance, as its results.json tells it; ""
// when it has none.
std::string water_balance_section(const nlohmann::json& results);

// The section of a drying run's cracks at its end (from its cracks.csv);
// "" when the run did not dry.
std::string crack_section(const std::filesystem::path& run_dir, const nlohmann::json& results);

}  // namespace slurrysim::app
