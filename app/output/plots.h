// The SVG plots `slurrysim run` leaves in a run's folder beside its tables:
// height and settlement against time (linear and log time), the void-ratio
// profiles at the output times beside the steady-state profile and, for a
// desiccation run, the crack depth and the volumes against time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "call/arguments.h"
#include "case/case.h"
#include "call/run_record.h"
#include "output/svg.h"

namespace slurrysim::app {

// The steady-state profile as (void ratio, elevation) pairs, bottom first,
// from the first block of a "vd.out" file; empty when there is none.
std::vector<std::pair<double, double>> read_steady_profile(const std::string& vd_out_path);

// (time, height) after accepted time steps, in time order.
using StepHistory = std::vector<std::pair<double, double>>;

// The charts of a run: file name and chart. `time_series` holds the rows of
// "ts.out" (read_time_series); `steady` the steady-state profile, empty when
// the run computed none; `steps` the heights after the time steps (may be
// empty: the heights at the output times are drawn then).
std::vector<std::pair<std::string, svg::Chart>> run_charts(
    const Case& c, const Arguments& a, const std::vector<std::vector<double>>& time_series,
    const std::vector<std::pair<double, double>>& steady, const StepHistory& steps = {});

// Writes the charts of the run in `dir` (reading its ts.out and vd.out).
// On failure returns false with `why` naming the file.
// `outputs` (may be empty) adds the effective-stress and excess-pressure
// panels to profiles.svg.
bool write_plots(const std::string& dir, const Case& c, const Arguments& a, const velmor_summary& s,
                 std::string& why, const StepHistory& steps = {}, const std::vector<OutputState>& outputs = {});

// profiles.svg: the void-ratio profiles and, given the outputs, the stress
// panels beside them.
std::string profiles_document(const Case& c, const Arguments& a, const std::vector<OutputState>& outputs,
                              const std::vector<std::pair<double, double>>& steady);

// Every plot file a run may leave, so a rerun can clear them.
const char* const* plot_file_names();

}  // namespace slurrysim::app
