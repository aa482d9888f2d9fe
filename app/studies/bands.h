// Percentile bands of a sampled sweep: the height, the settlement and, where
// the column consolidates towards a steady state, the degree of
// consolidation against time at the P10, P50 and P90 of the samples, and
// the spread of the final height, t50 and t90; as tables and plots.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "case/units.h"

namespace slurrysim::app {

// One run's curve: (time, height) in time order, and what the run summary
// tells of its end.
struct RunCurve {
    std::vector<std::pair<double, double>> points;
    double start = 0.0;     // the start of the run
    std::vector<double> outputs;  // the output times of the case
    double highest0 = 0.0;  // the highest the column had been at the start
    // The degree of consolidation U = (start - h) / (start - steady); the
    // run's own results.json tells when it is defined and its t50 and t90.
    bool steady = false;    // U is defined
    double start_height = 0.0, steady_height = 0.0;
    double from_time = -std::numeric_limits<double>::infinity();  // U is counted from then on
    bool reported = false;  // t50 and t90 come from the run, else from the curve (NaN: not reached)
    double t50 = std::numeric_limits<double>::quiet_NaN(), t90 = std::numeric_limits<double>::quiet_NaN();
    double final_height = 0.0;
};

// What the sweep knows of one sample: its folder (results.json and, when
// the run wrote one, steps.csv in it), its sampled values and its exit status.
struct BandSample {
    std::string folder;
    std::vector<double> values;
    int status = -1;
    std::shared_ptr<const RunCurve> curve;  // already read from the folder, or null: read it
};

struct BandInput {
    std::string name;                  // the case's name, for the titles
    Units units;                       // the case's, "kPa, m, day"
    std::vector<std::string> keys;     // the sampled keys
    std::vector<std::size_t> redraws;  // per key: the draws refused as outside its range
    std::vector<BandSample> samples;
};

// Reads a run's curve from its folder. The heights after the time steps
// come from steps.csv when the run wrote one, else the heights at the
// output calls in results.json stand for them; U and its times come from
// the "consolidation" of results.json when it has one, else from the
// steady-state height of the summary for a column that is not filled. A
// long run's curve is thinned to a few thousand points, keeping the
// output calls. False when the folder has no readable results.
bool read_run_curve(const std::string& folder, RunCurve& curve);

// The quantile at probability p of `x` (sorted ascending, not empty), by
// linear interpolation between order statistics: the sample's P50 of an
// even count is the mean of the middle two.
double sorted_quantile(const std::vector<double>& x, double p);

// The degree of consolidation at each point of the curve; empty when not defined.
std::vector<double> consolidation_degree(const RunCurve& c);
// The time at which U first reaches `u` (linear between the points of the
// curve), on the run's clock as its summary gives t50 and t90; NaN when it
// never does or U is not defined.
double time_to_degree(const RunCurve& c, double u);

// Writes bands.csv, quantiles.csv, bands.svg (with bands_settlement.svg and,
// where defined, bands_consolidation.svg) and the histograms
// histogram_height.svg and histogram_t90.svg into `dir`. `note` receives a
// short account ("bands of 38 of 40 samples; ..."). False with `why` when a
// file could not be written or no sample ended normally.
bool write_bands(const std::string& dir, const BandInput& in, std::string& note, std::string& why);

}  // namespace slurrysim::app
