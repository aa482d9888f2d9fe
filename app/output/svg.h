// Line charts written as SVG by hand: axes with nice tick values (or
// decades on a log axis), labelled axes, line series with markers and a
// legend beside the plotting area, so no curve is ever hidden under it.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace slurrysim::app::svg {

// Text made safe for XML character data and attribute values: &, <, >, "
// and ' as entities, a control character XML 1.0 does not allow (all below
// a blank but tab and newline) as a blank. `Markup::html` for the text of an
// HTML page, which reads ' and control characters as they are: there only
// &, <, > and " are replaced, and a report keeps the case file's text as it
// was written.
enum class Markup { xml, html };
std::string escape(const std::string& text, Markup markup = Markup::xml);

struct Ticks {
    double lo = 0.0, hi = 1.0;       // the axis range, widened to whole ticks
    std::vector<double> major;       // labelled
    std::vector<double> minor;       // 2..9 within each decade on a log axis
    std::vector<double> labelled_minor;  // minor ticks labelled too: an axis of few decades needs them
};

// About `target` ticks at 1, 2 or 5 times a power of ten covering [lo, hi].
// An empty range (lo == hi) is widened around its value.
Ticks nice_ticks(double lo, double hi, int target = 6);
// The decades covering [lo, hi] (both > 0) with 2..9 between them as minor
// ticks; on an axis of one or two decades the 2s and 5s (and on one the 3s)
// are labelled as well.
Ticks log_ticks(double lo, double hi);
// A tick value as a label: "0.25", "100", "1e-05"; no round-off digits.
std::string tick_label(double value, double step);

struct Series {
    Series() = default;
    Series(std::string n, std::vector<std::pair<double, double>> p, bool dash = false,
           bool mark = true, std::string col = {})
        : name(std::move(n)), points(std::move(p)), dashed(dash), markers(mark), colour(std::move(col)) {}

    std::string name;
    std::vector<std::pair<double, double>> points;  // (x, y)
    bool dashed = false;
    bool markers = true;
    std::string colour;  // empty: the next of the palette
    bool line = true;    // false: markers only, for measured points
    bool in_legend = true;  // false: drawn, but left out of the legend (a colour bar names it)
};

// A colour bar beside the legend: one colour per step from the first to
// the last, each named by a label (a few of them are written).
struct ColourBar {
    std::string title;                  // "time [day]"
    std::vector<std::string> colours;   // bottom to top
    std::vector<std::string> labels;    // one per colour
};

// The colour of a sequential scale at f in [0, 1]: from a dark blue through
// teal and green to yellow, readable on white and in grey.
std::string sequential_colour(double f);

// A line across the plotting area at x, named above it: the start of a
// phase of a plan.
struct Mark {
    double x = 0.0;
    std::string label;  // short: "3"
};

struct Chart {
    std::string title;
    std::string x_label, y_label;  // with their units: "time [day]"
    bool x_log = false, y_log = false;
    std::vector<Series> series;
    std::string note;              // a line under the title, e.g. why a curve is missing
    double y_min = NAN, y_max = NAN;  // a fixed range of the y axis (both finite), else from the data
    ColourBar bar;                 // drawn when it has colours
    bool legend = true;            // false: no legend, no room for one
    double plot_width = 560.0;     // width of the plotting area (px)
    // The x axis spans the bulk of the values (bulk_range): the isolated
    // values beyond it are drawn at its edge with an arrow, and counted in a
    // note there ("2 values beyond").
    bool x_bulk = false;
    // Drawn as dotted lines; their labels sit above the plotting area in as
    // many rows as keep any two apart (at most kMarkRows: a label that
    // would need more is left out, its line drawn).
    std::vector<Mark> marks;
};
constexpr int kMarkRows = 6;

// The range of the bulk of `values`: without the few isolated values at
// either end (at most one in fifty, and none of fewer than ten values) that
// lie beyond a gap of more than half the whole range on a linear axis, or of
// more than two decades on a log axis. Values that cannot be drawn are left
// out; `lo` > `hi` when none is left.
struct Range {
    double lo = INFINITY, hi = -INFINITY;
};
Range bulk_range(std::vector<double> values, bool log);

// The chart as an SVG document. Points that cannot be drawn (not finite, or
// not positive on a log axis) are left out.
std::string render(const Chart& chart);

// A document of a title and one line in place of a chart with nothing to
// show ("no sample reached U = 0.9").
std::string message(const std::string& title, const std::string& line);

// Several rendered charts side by side in one SVG document.
std::string side_by_side(const std::vector<std::string>& documents);

}  // namespace slurrysim::app::svg
