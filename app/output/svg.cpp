/*
 * Draws line charts as SVG text by appending elements to one string, and joins finished documents
 * into a row. The path through render is: make_axis picks the range and ticks from the data,
 * place_marks and layout_of settle the margins, the axes are given their pixel ends, and the draw
 * functions then append back to front. An Axis can map values to pixels for the final drawing only
 * once the layout is known, so that order matters. A series is identified by its index in the
 * chart, which gives the same colour and marker shape in the plot and in the legend. The merging
 * in side_by_side depends on the exact text that document_head and draw_frame write.
 */
#include "output/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace slurrysim::app::svg {

// Works byte by byte on raw text, so text must pass through once: a second pass would turn "&amp;"
// into "&amp;amp;".
std::string escape(const std::string& text, Markup markup) {
    const bool xml = markup == Markup::xml;
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += xml ? "&apos;" : "'"; break;
            // The cast to unsigned char matters where char is signed: the bytes of a UTF-8
            // character are then negative and would otherwise be taken for control characters and
            // blanked.
            default:
                // Control characters are not allowed in XML 1.0 at all.
                if (xml && static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n') out += ' ';
                else out += ch;
        }
    }
    return out;
}

namespace {

// Splits the rough step into a power of ten and a factor from 1 to 10, then rounds the factor up
// to 1, 2, 5 or 10. For 4.6 the power is 1 and the factor 4.6, giving 5; for 0.19 they are 0.1 and
// 1.9, giving 0.2. Rounding up keeps the number of ticks near the target or below it. The argument
// must be positive, which nice_ticks ensures by widening an empty range first.
double nice_step(double rough) {
    const double p = std::pow(10.0, std::floor(std::log10(rough)));
    const double f = rough / p;
    const double m = f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0;
    return m * p;
}

}  // namespace

// For 0 to 23 and a target of 6 the rough step is 23 / 5 = 4.6, the step 5, and the ticks run 0,
// 5, ... 25, so the axis ends at 25. If either bound is not finite, both are replaced and the
// range is 0 to 1.
Ticks nice_ticks(double lo, double hi, int target) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0.0, hi = 1.0;
    if (lo > hi) std::swap(lo, hi);
    if (hi - lo <= std::abs(hi) * 1e-12) {
        // One value: show it in the middle of a small range around it.
        const double w = lo == 0.0 ? 1.0 : std::abs(lo) * 0.1;
        lo -= w, hi += w;
    }
    const double step = nice_step((hi - lo) / std::max(1, target - 1));
    // Whole multiples of the step, with a hair of slack so a bound that is
    // a whole tick up to round-off stays one.
    const double k0 = std::floor(lo / step + 1e-9), k1 = std::ceil(hi / step - 1e-9);
    Ticks t;
    t.lo = k0 * step;
    t.hi = k1 * step;
    // Each tick is a whole multiple k of the step instead of a running sum, so round-off does not
    // build up along the axis.
    for (double k = k0; k <= k1; k += 1.0) t.major.push_back(k == 0.0 ? 0.0 : k * step);
    return t;
}

// Widens to whole decades: 0.03 to 40 becomes 0.01 to 100.
Ticks log_ticks(double lo, double hi) {
    // Written as a negated comparison so that NaN is caught too. The upper bound falls back to the
    // lower one, which is valid by then.
    if (!(lo > 0.0) || !std::isfinite(lo)) lo = 1.0;
    if (!(hi > 0.0) || !std::isfinite(hi)) hi = lo;
    if (lo > hi) std::swap(lo, hi);
    int d0 = static_cast<int>(std::floor(std::log10(lo) + 1e-9));
    int d1 = static_cast<int>(std::ceil(std::log10(hi) - 1e-9));
    // Equal exponents, as for a single value of 10, would leave an axis of no length and a
    // division by zero in Axis::to_px; one decade is added above, here 10 to 100.
    if (d1 <= d0) d1 = d0 + 1;
    Ticks t;
    t.lo = std::pow(10.0, d0);
    t.hi = std::pow(10.0, d1);
    for (int d = d0; d <= d1; ++d) {
        const double p = std::pow(10.0, d);
        t.major.push_back(p);
        // The last decade value closes the axis, so multiples above it would lie outside. An axis
        // of one decade gets labels at 2, 3 and 5, one of two decades at 2 and 5, and a longer one
        // at the decades alone.
        if (d < d1)
            for (int k = 2; k <= 9; ++k) {
                t.minor.push_back(k * p);
                if (d1 - d0 <= 2 && (k == 2 || k == 5 || (k == 3 && d1 - d0 == 1))) t.labelled_minor.push_back(k * p);
            }
    }
    return t;
}

std::string tick_label(double value, double step) {
    char buf[40];
    if (value == 0.0) return "0";
    const double a = std::abs(value);
    if (a >= 1e6 || a < 1e-4 || step < 1e-4) {
        std::snprintf(buf, sizeof buf, "%.6g", value);
        return buf;
    }
    // The decimals come from the step, so that labels of one axis agree: a step of 0.05 has a
    // logarithm of about -1.3, floored to -2, hence two decimals; a step of 20 gives none. The
    // small slack keeps a power of ten such as 0.001 from gaining a digit through round-off.
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

namespace {

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};
constexpr int kColourCount = sizeof kColours / sizeof kColours[0];

// Pixel coordinates to a hundredth, which keeps the document short.
std::string num(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return buf;
}

// Text widths are estimated: a 12 px sans-serif digit or letter is about 7 px wide.
double text_width(const std::string& s, double size = 12.0) { return 0.58 * size * static_cast<double>(s.size()); }

// Maps values to pixels. make_axis fills in the scale and the ticks, while a and b stay at their
// defaults until render sets them.
struct Axis {
    bool log = false;
    Ticks ticks;
    double a = 0.0, b = 1.0;  // pixel positions of ticks.lo and ticks.hi
    // Interpolates between the two ends, in logarithms on a log axis: on 1 to 100 the value 10
    // lies halfway. A value outside the range gives a pixel outside a to b, so clipping is left to
    // the caller. On a log axis the value must be positive, and ticks.lo and ticks.hi must differ.
    double to_px(double v) const {
        const double f = log ? (std::log10(v) - std::log10(ticks.lo)) / (std::log10(ticks.hi) - std::log10(ticks.lo))
                             : (v - ticks.lo) / (ticks.hi - ticks.lo);
        return a + f * (b - a);
    }
    std::string label(double v) const {
        // On a log axis the spacing changes along the axis, so the value itself stands in for the
        // step: 0.2 gets one decimal and 30 none.
        if (log) return tick_label(v, v);
        const double step = ticks.major.size() > 1 ? ticks.major[1] - ticks.major[0] : 1.0;
        return tick_label(v, step);
    }
};

bool drawable(double v, bool log) { return std::isfinite(v) && (!log || v > 0.0); }

}  // namespace

// On a log axis the work is done on logarithms, so a gap is measured in decades, and the result is
// turned back into values at the end. When nothing can be drawn the default Range comes back, with
// lo above hi, which callers must test for.
Range bulk_range(std::vector<double> values, bool log) {
    std::vector<double> v;
    for (double x : values)
        if (drawable(x, log)) v.push_back(log ? std::log10(x) : x);
    Range r;
    if (v.empty()) return r;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    std::size_t lo = 0, hi = n;  // the bulk is v[lo, hi)
    if (n >= 10) {
        // One value per end may go for 10 to 99 values, two from 100 on. With so few cut, the two
        // ends cannot meet and the bulk is not empty.
        const std::size_t most = std::max<std::size_t>(1, n / 50);
        const double whole = v[n - 1] - v[0];
        // Example on a linear axis: the values 1, 2, ... 11 and 100 span 99, and the gap of 89
        // before the last is more than 49.5, so the bulk is 1 to 11. The loops below run on after
        // a hit, so the largest cut that qualifies wins.
        auto isolated = [&](double below, double above) { return above - below > (log ? 2.0 : 0.5 * whole); };
        // The widest cut within `most` values at each end that follows a gap.
        for (std::size_t k = 1; k <= most; ++k)
            if (isolated(v[n - k - 1], v[n - k])) hi = n - k;
        for (std::size_t k = 1; k <= most; ++k)
            if (isolated(v[k - 1], v[k])) lo = k;
    }
    r.lo = log ? std::pow(10.0, v[lo]) : v[lo];
    r.hi = log ? std::pow(10.0, v[hi - 1]) : v[hi - 1];
    return r;
}

namespace {

// Chooses scale, range and ticks for one axis. The pixel ends are not known yet and are left for
// render.
Axis make_axis(const Chart& c, bool x) {
    Axis ax;
    ax.log = x ? c.x_log : c.y_log;
    if (!x && !ax.log && std::isfinite(c.y_min) && std::isfinite(c.y_max) && c.y_min < c.y_max) {
        // The range as asked, with the ticks that fall inside it.
        ax.ticks = nice_ticks(c.y_min, c.y_max);
        // nice_ticks widens to whole steps, so its outer ticks may lie beyond the range asked for.
        // For 0 to 0.95 it gives 0 to 1.0 in steps of 0.2; the 1.0 is dropped and the axis still
        // ends at 0.95, between ticks.
        std::vector<double> inside;
        for (double v : ax.ticks.major)
            if (v >= c.y_min - 1e-12 * std::abs(c.y_max) && v <= c.y_max) inside.push_back(v);
        ax.ticks.major = inside;
        ax.ticks.lo = c.y_min, ax.ticks.hi = c.y_max;
        return ax;
    }
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    std::vector<double> all;
    for (const Series& s : c.series)
        for (const auto& [px, py] : s.points) {
            const double v = x ? px : py;
            // Both coordinates must be drawable, the same test as in draw_series, so that a point
            // left out of the plot does not stretch either axis.
            if (!drawable(x ? py : px, x ? c.y_log : c.x_log) || !drawable(v, ax.log)) continue;
            lo = std::min(lo, v), hi = std::max(hi, v);
            all.push_back(v);
        }
    if (x && c.x_bulk && !all.empty()) {
        const Range bulk = bulk_range(std::move(all), ax.log);
        lo = bulk.lo, hi = bulk.hi;
    }
    // With no point taken, lo is still plus infinity and hi minus infinity, so the comparison
    // fails and an empty frame is drawn over a default range.
    if (!(lo <= hi)) lo = ax.log ? 1.0 : 0.0, hi = ax.log ? 10.0 : 1.0;  // no data at all
    ax.ticks = ax.log ? log_ticks(lo, hi) : nice_ticks(lo, hi);
    return ax;
}

void marker(std::string& out, int shape, double x, double y, const char* colour) {
    const std::string X = num(x), Y = num(y);
    // Four shapes against ten palette colours: series 0 and 10 share a colour but differ in shape,
    // and a pair of both repeats only after twenty series.
    switch (shape % 4) {
        case 0:
            out += "<circle cx=\"" + X + "\" cy=\"" + Y + "\" r=\"3.2\" fill=\"" + colour + "\"/>";
            break;
        case 1:
            out += "<rect x=\"" + num(x - 3) + "\" y=\"" + num(y - 3) + "\" width=\"6\" height=\"6\" fill=\"" +
                   colour + "\"/>";
            break;
        case 2:
            out += "<path d=\"M" + num(x) + " " + num(y - 4) + "L" + num(x + 3.6) + " " + num(y + 3) + "L" +
                   num(x - 3.6) + " " + num(y + 3) + "Z\" fill=\"" + colour + "\"/>";
            break;
        default:
            out += "<path d=\"M" + num(x) + " " + num(y - 4) + "L" + num(x + 4) + " " + Y + "L" + X + " " +
                   num(y + 4) + "L" + num(x - 4) + " " + Y + "Z\" fill=\"" + colour + "\"/>";
    }
    out += '\n';
}

std::string text(double x, double y, const std::string& s, const char* anchor, int size = 12,
                 const std::string& extra = "") {
    // The text is escaped here, so callers pass it raw. `extra` goes into the tag as it is and
    // must be ready-made attributes starting with a blank.
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" + std::to_string(size) +
           "\" text-anchor=\"" + anchor + "\"" + extra + ">" + escape(s) + "</text>\n";
}

}  // namespace

namespace {

// The document's head: its size and a white ground.
std::string document_head(double width, double height) {
    // Opens the svg element and leaves it open; the caller appends the closing tag. side_by_side
    // finds "<svg " and reads the width and height attributes written here, so their form must
    // stay in step with it.
    std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
         "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\" font-family=\"sans-serif\">\n";
    o += "<rect x=\"0\" y=\"0\" width=\"" + num(width) + "\" height=\"" + num(height) + "\" fill=\"white\"/>\n";
    return o;
}

// Where the parts of a chart go, from the widths of its labels and legend.
constexpr double kMarkRowHeight = 14.0, kMarkFont = 11.0, kMarkGap = 4.0;

// A mark's label as placed: its row above the plot (0 the lowest), -1
// when it fits in none; its left and right edges.
struct PlacedMark {
    double x, left, right;
    int row = -1;
    std::string label;
};

// The marks within the x axis, each label in the lowest row where it keeps
// kMarkGap from the labels already there, in the order of x.
std::vector<PlacedMark> place_marks(const Chart& c, const Axis& xa) {
    // Works from left to right, remembering for each row where its last label ends. With
    // one-letter labels, about 6.4 px wide, at 100, 106 and 112 px, the first goes to row 0, the
    // second would start before 103.2 + 4 and opens row 1, and the third starts at 108.8 and fits
    // in row 0 again.
    std::vector<PlacedMark> placed;
    for (const Mark& m : c.marks) {
        if (!drawable(m.x, c.x_log) || m.x < xa.ticks.lo || m.x > xa.ticks.hi) continue;
        const double px = xa.to_px(m.x), w = text_width(m.label, kMarkFont);
        placed.push_back({px, px - w / 2, px + w / 2, -1, m.label});
    }
    // The sort is what makes one right edge per row enough to test for overlap.
    std::sort(placed.begin(), placed.end(), [](const PlacedMark& a, const PlacedMark& b) { return a.x < b.x; });
    std::vector<double> row_end;
    for (PlacedMark& p : placed) {
        for (std::size_t r = 0; r < row_end.size() && p.row < 0; ++r)
            if (row_end[r] + kMarkGap <= p.left) p.row = static_cast<int>(r);
        // A new row is opened only when none of the existing ones has room. Once kMarkRows are in
        // use the label keeps row -1, and draw_marks then draws its line without a label.
        if (p.row < 0 && static_cast<int>(row_end.size()) < kMarkRows) {
            p.row = static_cast<int>(row_end.size());
            row_end.push_back(-INFINITY);
        }
        if (p.row >= 0) row_end[static_cast<std::size_t>(p.row)] = p.right;
    }
    return placed;
}

// Rows count from 0 and unplaced labels hold -1, so the highest row plus one is the number of rows
// to leave room for, and no marks give 0.
int rows_of(const std::vector<PlacedMark>& placed) {
    int rows = 0;
    for (const PlacedMark& p : placed) rows = std::max(rows, p.row + 1);
    return rows;
}

// The marks' lines across the plotting area and their labels above it.
void draw_marks(std::string& o, const std::vector<PlacedMark>& placed, double top, double bottom) {
    if (placed.empty()) return;
    o += "<g class=\"marks\" stroke=\"#777\" stroke-width=\"1\" stroke-dasharray=\"2 3\">\n";
    for (const PlacedMark& p : placed)
        o += "<line x1=\"" + num(p.x) + "\" y1=\"" + num(top) + "\" x2=\"" + num(p.x) + "\" y2=\"" + num(bottom) +
             "\"/>\n";
    o += "</g>\n<g class=\"mark-labels\">\n";
    for (const PlacedMark& p : placed) {
        if (p.row < 0) continue;
        // Row 0 sits just above the frame and higher rows go up by kMarkRowHeight. layout_of adds
        // the matching height to the top margin.
        const double y = top - 4.0 - kMarkRowHeight * static_cast<double>(p.row);
        o += text(p.x, y, p.label, "middle", static_cast<int>(kMarkFont), " fill=\"#444\"");
    }
    o += "</g>\n";
}

struct Layout {
    double left, plot_w, top, plot_h, bottom, legend_x, width, height;
    bool bar;  // a colour bar below the legend
};

// Turns label widths into margins. It needs the y axis for its tick labels only, not its pixel
// ends, which is why it can run before those are set.
Layout layout_of(const Chart& c, const Axis& ya, int mark_rows) {
    double widest_y = 0.0;
    for (double v : ya.ticks.major) widest_y = std::max(widest_y, text_width(ya.label(v)));
    double widest_name = 0.0;
    std::size_t listed = 0;
    for (const Series& s : c.series)
        if (s.in_legend) widest_name = std::max(widest_name, text_width(s.name)), ++listed;
    Layout l;
    l.bar = !c.bar.colours.empty();
    double widest_bar = text_width(c.bar.title);
    for (const auto& label : c.bar.labels) widest_bar = std::max(widest_bar, text_width(label) + 30.0);

    // Room for the rotated axis title, the widest tick label and the tick marks. With "100" as the
    // widest label, 20.88 px, the plot starts at 66.88.
    l.left = 36.0 + widest_y + 10.0;
    l.plot_w = c.plot_width;
    l.legend_x = l.left + l.plot_w + 16.0;
    const double legend_w = c.legend ? 34.0 + std::max(widest_name, l.bar ? widest_bar : 0.0) + 12.0 : 12.0;
    l.width = l.legend_x + legend_w;
    l.top = (c.note.empty() ? 44.0 : 60.0) + (mark_rows ? 4.0 + kMarkRowHeight * static_cast<double>(mark_rows) : 0.0);
    // Each legend row takes 18 px, and the 220 px for a colour bar cover the 30 px gap and 180 px
    // height that draw_legend and draw_colour_bar use. Beyond 340 px the plot grows with the
    // legend: twenty rows without a bar make it 360 px high.
    const double legend_h = 18.0 * static_cast<double>(listed) + (l.bar ? 220.0 : 0.0);
    l.plot_h = std::max(340.0, legend_h);
    l.bottom = l.top + l.plot_h;
    l.height = l.bottom + 58.0;
    return l;
}

// The titles, the grid, the ticks and their labels, the frame and the axis labels.
void draw_frame(std::string& o, const Chart& c, const Axis& xa, const Axis& ya, const Layout& l) {
    // SVG paints in document order, so the grid comes first, and the ticks and frame cover it;
    // render adds the data after that. The clip path is defined here under the id "plot", used by
    // draw_series and renumbered by side_by_side, so its wording has to match in all three places.
    const double left = l.left, plot_w = l.plot_w, top = l.top, plot_h = l.plot_h, bottom = l.bottom;
    o += text(left + plot_w / 2, 24, c.title, "middle", 15, " font-weight=\"bold\"");
    if (!c.note.empty()) o += text(left + plot_w / 2, 42, c.note, "middle", 12, " fill=\"#555\"");
    // The clip leaves room for a marker on the frame to be seen whole.
    o += "<defs><clipPath id=\"plot\"><rect x=\"" + num(left - 5) + "\" y=\"" + num(top - 5) + "\" width=\"" +
         num(plot_w + 10) + "\" height=\"" + num(plot_h + 10) + "\"/></clipPath></defs>\n";

    // Grid and ticks.
    o += "<g stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
    for (double v : xa.ticks.major)
        o += "<line x1=\"" + num(xa.to_px(v)) + "\" y1=\"" + num(top) + "\" x2=\"" + num(xa.to_px(v)) + "\" y2=\"" +
             num(bottom) + "\"/>\n";
    for (double v : ya.ticks.major)
        o += "<line x1=\"" + num(left) + "\" y1=\"" + num(ya.to_px(v)) + "\" x2=\"" + num(left + plot_w) +
             "\" y2=\"" + num(ya.to_px(v)) + "\"/>\n";
    o += "</g>\n<g stroke=\"black\" stroke-width=\"1\">\n";
    for (double v : xa.ticks.major)
        o += "<line x1=\"" + num(xa.to_px(v)) + "\" y1=\"" + num(bottom) + "\" x2=\"" + num(xa.to_px(v)) +
             "\" y2=\"" + num(bottom + 6) + "\"/>\n";
    for (double v : xa.ticks.minor)
        o += "<line x1=\"" + num(xa.to_px(v)) + "\" y1=\"" + num(bottom) + "\" x2=\"" + num(xa.to_px(v)) +
             "\" y2=\"" + num(bottom + 3) + "\"/>\n";
    for (double v : ya.ticks.major)
        o += "<line x1=\"" + num(left - 6) + "\" y1=\"" + num(ya.to_px(v)) + "\" x2=\"" + num(left) + "\" y2=\"" +
             num(ya.to_px(v)) + "\"/>\n";
    for (double v : ya.ticks.minor)
        o += "<line x1=\"" + num(left - 3) + "\" y1=\"" + num(ya.to_px(v)) + "\" x2=\"" + num(left) + "\" y2=\"" +
             num(ya.to_px(v)) + "\"/>\n";
    o += "</g>\n";
    o += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(plot_w) + "\" height=\"" +
         num(plot_h) + "\" fill=\"none\" stroke=\"black\"/>\n";
    o += "<g class=\"x-ticks\">\n";
    for (double v : xa.ticks.major) o += text(xa.to_px(v), bottom + 20, xa.label(v), "middle");
    for (double v : xa.ticks.labelled_minor) o += text(xa.to_px(v), bottom + 20, xa.label(v), "middle", 11, " fill=\"#444\"");
    o += "</g>\n<g class=\"y-ticks\">\n";
    // The baseline is lowered by 4 px so that the digits look centred on their tick.
    for (double v : ya.ticks.major) o += text(left - 9, ya.to_px(v) + 4, ya.label(v), "end");
    for (double v : ya.ticks.labelled_minor) o += text(left - 9, ya.to_px(v) + 4, ya.label(v), "end", 11, " fill=\"#444\"");
    o += "</g>\n";
    o += text(left + plot_w / 2, bottom + 46, c.x_label, "middle", 13);
    // The rotation centre is the text's own anchor point, so the label turns in place and stays
    // centred on the plot's height.
    const double ymid = (top + bottom) / 2;
    o += text(18, ymid, c.y_label, "middle", 13, " transform=\"rotate(-90 18 " + num(ymid) + ")\"");
}

// The index counts all series, including those left out of the legend, so hiding one does not
// recolour the others. The pointer may refer to the series' own string and holds only while the
// chart is unchanged.
const char* series_colour(const Chart& c, std::size_t k) {
    const Series& s = c.series[k];
    return s.colour.empty() ? kColours[k % kColourCount] : s.colour.c_str();
}

// The series, clipped to the plotting area. On an axis of the bulk, a value
// beyond it is drawn on the frame, and an arrow there points its way; the
// values beyond are counted at the top of the area.
void draw_series(std::string& o, const Chart& c, const Axis& xa, const Axis& ya, const Layout& l) {
    // Arrows are collected apart and written after the clipped group closes: their tips reach 7 px
    // past the frame, while the clip leaves only 5.
    std::string arrows;
    std::size_t beyond_left = 0, beyond_right = 0;
    o += "<g clip-path=\"url(#plot)\">\n";
    for (std::size_t k = 0; k < c.series.size(); ++k) {
        const Series& s = c.series[k];
        const char* colour = series_colour(c, k);
        std::vector<std::pair<double, double>> px;
        for (const auto& [x, y] : s.points) {
            // A skipped point leaves no break: the line joins the points on either side of it.
            if (!drawable(x, c.x_log) || !drawable(y, c.y_log)) continue;
            const double py = ya.to_px(y);
            // Compared with the ends of the axis, which were widened to whole ticks, so a value
            // outside the bulk but still within the axis is drawn at its true place and not
            // counted.
            const bool left_of = c.x_bulk && x < xa.ticks.lo, right_of = c.x_bulk && x > xa.ticks.hi;
            if (!left_of && !right_of) {
                px.emplace_back(xa.to_px(x), py);
                continue;
            }
            // The point keeps its height and moves to the frame, and it stays part of the line,
            // which therefore runs to the edge.
            const double edge = left_of ? xa.a : xa.b, d = left_of ? -1.0 : 1.0;
            px.emplace_back(edge, py);
            ++(left_of ? beyond_left : beyond_right);
            arrows += "<path d=\"M" + num(edge + 7 * d) + " " + num(py) + "L" + num(edge) + " " + num(py - 4.5) + "L" +
                      num(edge) + " " + num(py + 4.5) + "Z\" fill=\"" + colour + "\" stroke=\"black\" stroke-width=\"0.6\"/>\n";
        }
        if (px.empty()) continue;
        std::string pts;
        for (const auto& [x, y] : px) pts += (pts.empty() ? "" : " ") + num(x) + "," + num(y);
        if (s.line)
            o += "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"1.6\"" +
             (s.dashed ? " stroke-dasharray=\"6 4\"" : "") + " points=\"" + pts + "\"/>\n";
        if (s.markers || !s.line) {
            // A dense series keeps about thirty markers so the line stays readable.
            const std::size_t every = s.line ? std::max<std::size_t>(1, (px.size() + 29) / 30) : 1;
            for (std::size_t i = 0; i < px.size(); i += every)
                marker(o, static_cast<int>(k), px[i].first, px[i].second, colour);
        }
    }
    o += "</g>\n";
    if (!arrows.empty()) {
        o += "<g class=\"beyond\">\n" + arrows;
        auto count = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " value beyond" : " values beyond"); };
        if (beyond_right) o += text(l.left + l.plot_w - 10, l.top + 16, count(beyond_right) + " \u2192", "end", 11);
        // The left note moves down a line when there is a right one, so that the two cannot run
        // into each other on a narrow plot.
        if (beyond_left)
            o += text(l.left + 10, l.top + (beyond_right ? 32 : 16), "\u2190 " + count(beyond_left), "start", 11);
        o += "</g>\n";
    }
}

// The colour bar, its top at y0: one band per colour, the first at the
// bottom; about eight labels, the first and the last always.
void draw_colour_bar(std::string& o, const ColourBar& bar, double x, double y0) {
    // Needs at least one colour, as the band height divides by their number; draw_legend calls it
    // only when the layout found some.
    const double h = 180.0;
    const std::size_t n = bar.colours.size();
    const double band = h / static_cast<double>(n);
    o += "<g class=\"colour-bar\">\n";
    o += text(x, y0 - 10, bar.title, "start");
    for (std::size_t i = 0; i < n; ++i) {
        const double y = y0 + h - band * static_cast<double>(i + 1);
        // Each band is 0.3 px taller than its share, so that neighbours overlap and no seam shows
        // between them.
        o += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"18\" height=\"" + num(band + 0.3) +
             "\" fill=\"" + bar.colours[i] + "\"/>\n";
    }
    o += "<rect x=\"" + num(x) + "\" y=\"" + num(y0) + "\" width=\"18\" height=\"" + num(h) +
         "\" fill=\"none\" stroke=\"black\"/>\n";
    const std::size_t every = std::max<std::size_t>(1, (n + 7) / 8);
    for (std::size_t i = 0; i < n && i < bar.labels.size(); ++i) {
        const bool last = i + 1 == n;
        // Drops a regular label that would crowd the last one. With 20 bands every third is
        // labelled: 0, 3, ... 15, then 18 is skipped for being one band from the end, and 19 is
        // written.
        if (!last && (i % every != 0 || (i > 0 && n - 1 - i < (every + 1) / 2))) continue;
        const double y = y0 + h - band * (static_cast<double>(i) + 0.5);
        o += "<line x1=\"" + num(x + 18) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x + 23) + "\" y2=\"" + num(y) +
             "\" stroke=\"black\"/>\n";
        o += text(x + 27, y + 4, bar.labels[i], "start", 11);
    }
    o += "</g>\n";
}

// The legend, to the right of the plotting area, with the colour bar below it.
void draw_legend(std::string& o, const Chart& c, const Layout& l) {
    o += "<g class=\"legend\">\n";
    // Counts the rows actually written, apart from k: a series left out of the legend takes no
    // row, yet the colours and shapes of those after it still follow their index.
    std::size_t row = 0;
    for (std::size_t k = 0; k < c.series.size(); ++k) {
        const Series& s = c.series[k];
        if (!s.in_legend) continue;
        const char* colour = series_colour(c, k);
        const double y = l.top + 10 + 18.0 * static_cast<double>(row++);
        if (s.line)
            o += "<line x1=\"" + num(l.legend_x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(l.legend_x + 24) +
                 "\" y2=\"" + num(y) + "\" stroke=\"" + colour + "\" stroke-width=\"1.6\"" +
                 (s.dashed ? " stroke-dasharray=\"6 4\"" : "") + "/>\n";
        if (s.markers || !s.line) marker(o, static_cast<int>(k), l.legend_x + 12, y, colour);
        o += text(l.legend_x + 32, y + 4, s.name, "start");
    }
    if (l.bar) draw_colour_bar(o, c.bar, l.legend_x, l.top + 18.0 * static_cast<double>(row) + 30.0);
    o += "</g>\n";
}

}  // namespace

// Uses the same head as a chart, so side_by_side can place it among charts; it has no clip path to
// renumber.
std::string message(const std::string& title, const std::string& line) {
    const double width = 640.0, height = 120.0;
    std::string o = document_head(width, height);
    o += text(width / 2, 40, title, "middle", 15, " font-weight=\"bold\"");
    o += text(width / 2, 76, line, "middle", 13);
    return o + "</svg>\n";
}

std::string render(const Chart& c) {
    Axis xa = make_axis(c, true), ya = make_axis(c, false);
    // The marks' rows depend on their pixels along x alone, which the
    // plot's left edge only shifts.
    xa.a = 0.0, xa.b = c.plot_width;
    // Shifting the axis moves all labels alike, so the rows found with this provisional left edge
    // are those found again when the marks are drawn.
    const int rows = rows_of(place_marks(c, xa));
    const Layout l = layout_of(c, ya, rows);
    xa.a = l.left, xa.b = l.left + l.plot_w;
    // Pixels count downwards in SVG, so the low end of the y axis goes to the bottom edge, the
    // larger number.
    ya.a = l.bottom, ya.b = l.top;

    std::string o = document_head(l.width, l.height);
    draw_frame(o, c, xa, ya, l);
    draw_marks(o, place_marks(c, xa), l.top, l.bottom);
    draw_series(o, c, xa, ya, l);
    if (!c.legend) return o + "</svg>\n";
    draw_legend(o, c, l);
    return o + "</svg>\n";
}

std::string sequential_colour(double f) {
    // Anchors of a perceptually even dark-to-light scale.
    static const double kAnchors[][3] = {
        {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
    constexpr int kLast = 4;
    // The negated test also sends NaN to the dark end.
    if (!(f >= 0.0)) f = 0.0;
    if (f > 1.0) f = 1.0;
    const double at = f * kLast;
    // Capped at the last interval, so that f = 1 gives i = 3 and t = 1, the last anchor, without
    // reading past the table. For f = 0.5, at is 2 and t is 0, which gives the middle anchor,
    // "#21918c".
    const int i = std::min(kLast - 1, static_cast<int>(at));
    const double t = at - i;
    char buf[8];
    int rgb[3];
    for (int k = 0; k < 3; ++k)
        rgb[k] = static_cast<int>(std::lround(kAnchors[i][k] + (kAnchors[i + 1][k] - kAnchors[i][k]) * t));
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return buf;
}

std::string side_by_side(const std::vector<std::string>& documents) {
    // Each chart keeps its own size; they sit in a row, tops aligned.
    auto attribute = [](const std::string& doc, const std::string& name) {
        // The blank put before the name keeps "width" from matching inside "stroke-width". A
        // document without an svg element, or without the attribute, counts as 0.
        const auto svg = doc.find("<svg ");
        const auto at = doc.find(" " + name + "=\"", svg);
        return at == std::string::npos ? 0.0 : std::atof(doc.c_str() + at + name.size() + 3);
    };
    double width = 0.0, height = 0.0;
    std::string body;
    for (const std::string& doc : documents) {
        const double w = attribute(doc, "width"), h = attribute(doc, "height");
        const auto svg = doc.find("<svg ");
        if (svg == std::string::npos) continue;
        // Drops what stands before the svg element, as an XML declaration may only open a
        // document, and puts x and y in front of the attributes already there. The offset is the
        // sum of the earlier widths, so it must be used before this width is added.
        body += "<svg x=\"" + num(width) + "\" y=\"0\"" + doc.substr(svg + 4);
        width += w, height = std::max(height, h);
    }
    // The inner documents' clip paths share one id; give each its own.
    std::string out;
    int k = 0;
    // Ids are shared by the whole merged document, so equal ones would clip the charts by the same
    // rectangle. This relies on render writing each definition before its single use: every
    // definition found is renumbered together with the next use after it, and the search goes on
    // from there. Messages, which have neither, are copied through.
    for (std::size_t at = 0;;) {
        const std::string clip = "<clipPath id=\"plot\">", url = "url(#plot)";
        const auto found = body.find(clip, at);
        if (found == std::string::npos) {
            out += body.substr(at);
            break;
        }
        ++k;
        out += body.substr(at, found - at) + "<clipPath id=\"plot" + std::to_string(k) + "\">";
        at = found + clip.size();
        const auto use = body.find(url, at);
        if (use != std::string::npos) {
            out += body.substr(at, use - at) + "url(#plot" + std::to_string(k) + ")";
            at = use + url.size();
        }
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           num(width) + "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
           "\" font-family=\"sans-serif\">\n" + out + "</svg>\n";
}

}  // namespace slurrysim::app::svg
