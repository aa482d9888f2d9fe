/*
 * Turns the constitutive laws of a case into SVG charts and a CSV table, without running the case.
 * curves_stress_limit estimates the largest effective stress first, since it sets the range for
 * everything else. make_curves samples the laws once over that range into a shared list of rows,
 * from which the table and the curves are built; only the permeability curve has its own sampling,
 * evenly spaced in void ratio. run_curves renders all of it in memory, then writes the files to a
 * folder and turns a failure into an exit status.
 */
#include "fitting/curves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/messages.h"
#include "base/number_text.h"
#include "base/text_file.h"
#include "call/worker.h"

namespace slurrysim::app {
namespace {

std::string g(double x, int digits = 4) { return significant(x, digits); }

// The nominal height of every solid the column will hold: the layer and
// every filling stage.
double nominal_height(const Case& c) {
    // A stage placed at once carries a height in `rate`, while a gradual one carries a height per
    // time: 0.5 from time 2 to 6 adds 2.
    double h = c.H0;
    for (const Stage& s : c.stages) h += s.at_once ? s.rate : s.rate * (s.end - s.begin);
    return h;
}

// Two points are enough because the void ratio is constant, so the line is also straight on a log
// stress axis.
svg::Series level(const std::string& name, double e, double lo, double hi, const std::string& colour) {
    svg::Series s{name, {{lo, e}, {hi, e}}, true, false, colour};
    return s;
}

}  // namespace

double curves_stress_limit(const Case& c) {
    // The solids height stays the same while the layer consolidates, so the buoyant weight at the
    // bottom follows from it directly. With nominal height 1, E0 = 9, GS = 2.7, GW = 10 and no
    // surcharge, solids are 0.1, the stress is 1.7 and the limit returned is 3.4.
    const double e0 = zero_stress_void_ratio(c.A1, c.B1, c.Z1);
    const double solids = nominal_height(c) / (1.0 + e0);
    double s = c.LT + (c.GS - 1.0) * c.GW * solids;
    // Water drawn down to a head HB at the bottom loses the head from the
    // top to HB through the layer, which the solids carry at the bottom.
    // The top lies at most at the height of the layer consolidated under
    // its own weight alone: the seepage only compresses it further.
    if (c.bottom == BottomType::pressure_head) {
        // Inside this block `g` is the buoyant weight per unit height of solids and hides the
        // formatting helper of the same name.
        const double g = (c.GS - 1.0) * c.GW, q = c.LT + c.Z1;
        // The layer height is the integral of 1 + e over the solids height z, with e = A1 (q + g
        // z)^B1 growing denser downwards. When g is not positive the closed form would divide by
        // zero or lose its meaning, so the stress is taken as uniform at q.
        const double top = g > 0.0 ? solids + c.A1 * (std::pow(q + g * solids, c.B1 + 1.0) - std::pow(q, c.B1 + 1.0)) /
                                                  (g * (c.B1 + 1.0))
                                   : solids * (1.0 + c.A1 * std::pow(q, c.B1));
        // A head at or above the estimated top adds nothing; it must not reduce the stress found
        // from self-weight.
        s += c.GW * std::max(0.0, top - c.HB);
    }
    // The compression law solved for stress at e = ME. An ME at or above E0 would give zero or a
    // negative stress, so it is left out.
    if (c.top == TopType::evaporation && c.ME > 0.0 && c.ME < e0)
        s = std::max(s, std::pow(c.ME / c.A1, 1.0 / c.B1) - c.Z1);
    // The negated comparison also catches NaN. Without a usable stress, for example GS = 1 and no
    // surcharge, the range falls back on Z1: with Z1 = 0.05 the limit becomes 10.
    if (!(s > 0.0) || !std::isfinite(s)) s = 100.0 * c.Z1;
    return 2.0 * s;
}

namespace {

// One row per stress of the laws' table.
struct LawRow {
    // `s` is the effective stress for e, k, cv and shrink, but the same number is read as total
    // stress for crack. NaN in shrink or crack means there is no value to show.
    double s, e, k, cv, shrink, crack;
};

// Where the curves are drawn: from zero stress (e = E0) up the log axis
// from `bottom` to `top`, twice the largest the run should see.
struct LawRange {
    double e0, bottom, top;
};

LawRow law_row(const Case& c, double s) {
    LawRow r;
    r.s = s;
    r.e = c.A1 * std::pow(s + c.Z1, c.B1);
    r.k = c.C * std::pow(r.e, c.D);
    // c_v = k (1 + e) / (GW a_v), a_v = -de/ds' = -B1 e / (s' + Z1).
    r.cv = r.k * (1.0 + r.e) * (s + c.Z1) / (c.GW * -c.B1 * r.e);
    // Zero stress is excluded because a falling power law has no finite value there.
    r.shrink = c.desiccation && s > 0.0 ? c.A2 * std::pow(s, c.B2) : NAN;
    r.crack = c.desiccation ? 1.0 / std::pow(s * c.b + c.a, c.c) + 1.0 / c.d : NAN;
    return r;
}

std::vector<LawRow> law_rows(const Case& c, const LawRange& r) {
    // The zero-stress row comes first and has no place on a log axis, so the charts against stress
    // start from index 1. The 241 rows after it are evenly spaced in log stress, both ends
    // included: from 0.001 to 100, that is 48 steps per decade.
    std::vector<LawRow> rows = {law_row(c, 0.0)};
    const int n = 240;
    for (int i = 0; i <= n; ++i) rows.push_back(law_row(c, r.bottom * std::pow(r.top / r.bottom, static_cast<double>(i) / n)));
    return rows;
}

std::vector<std::string> law_csv(const Case& c, const std::vector<LawRow>& rows) {
    const Units& u = c.units;
    std::vector<std::string> csv;
    std::string head = Units::titled("effective stress", u.stress) + ",void ratio," +
                       Units::titled("hydraulic conductivity", u.velocity()) + "," +
                       Units::titled("coefficient of consolidation", u.diffusivity());
    // These two headings and the two fields added to each row below hang on the same flag; change
    // them together or the columns shift.
    if (c.desiccation) head += ",shrinkage law void ratio,cracking void ratio at this total stress";
    csv.push_back(head);
    for (const LawRow& r : rows) {
        std::string l = shortest(r.s) + "," + shortest(r.e) + "," + shortest(r.k) + "," + shortest(r.cv);
        // A value that is not finite becomes an empty field, which keeps the column count.
        if (c.desiccation)
            l += "," + (std::isfinite(r.shrink) ? shortest(r.shrink) : std::string()) + "," +
                 (std::isfinite(r.crack) ? shortest(r.crack) : std::string());
        csv.push_back(l);
    }
    return csv;
}

svg::Chart compression_chart(const Case& c, const std::vector<LawRow>& rows, const LawRange& r) {
    const std::string S = c.units.stress;
    svg::Chart ch;
    ch.title = c.name + ": compression law e = A1 (s' + Z1)^B1";
    ch.x_label = Units::titled("effective stress s'", S) + " (log)";
    ch.y_label = "void ratio e";
    ch.x_log = true;
    ch.note = "s' from 0 (e = E0) to " + g(r.top) + Units::after(S) + ", twice the largest the run should see";
    svg::Series law{"e = " + g(c.A1) + " (s' + " + g(c.Z1) + ")^" + g(c.B1), {}, false, false};
    for (std::size_t i = 1; i < rows.size(); ++i) law.points.emplace_back(rows[i].s, rows[i].e);
    ch.series = {law, level("E0 = " + g(r.e0, 5) + ": the slurry as placed", r.e0, r.bottom, r.top, "#555"),
                 level("ME = " + g(c.ME, 4) + ": the run stops there", c.ME, r.bottom, r.top, "#d62728")};
    // Relies on the ME line being last in the list; without a positive ME there is no such level
    // to draw.
    if (!(c.ME > 0.0)) ch.series.pop_back();
    return ch;
}

svg::Chart permeability_chart(const Case& c, const std::vector<LawRow>& rows, const LawRange& r) {
    // The void ratio falls as stress rises, so the last row holds the smallest. ME can only extend
    // the range downwards, never cut it short.
    double e_lo = rows.back().e;
    if (c.ME > 0.0) e_lo = std::min(e_lo, c.ME);
    svg::Chart ch;
    ch.title = c.name + ": permeability law k = C e^D";
    ch.x_label = "void ratio e";
    ch.y_label = Units::titled("hydraulic conductivity k", c.units.velocity()) + " (log)";
    ch.y_log = true;
    ch.note = "over the void ratios of the compression law in range, down to ME";
    svg::Series law{"k = " + g(c.C) + " e^" + g(c.D), {}, false, false};
    const int m = 120;
    for (int i = 0; i <= m; ++i) {
        const double e = e_lo + (r.e0 - e_lo) * i / m;
        law.points.emplace_back(e, c.C * std::pow(e, c.D));
    }
    ch.series = {law};
    return ch;
}

svg::Chart consolidation_chart(const Case& c, const std::vector<LawRow>& rows) {
    svg::Chart ch;
    ch.title = c.name + ": coefficient of consolidation";
    ch.x_label = "void ratio e";
    ch.y_label = Units::titled("c_v = k (1 + e) / (GW a_v)", c.units.diffusivity()) + " (log)";
    ch.y_log = true;
    ch.note = "a_v = -de/ds' from the compression law; over its range in the run";
    svg::Series cv{"coefficient of consolidation", {}, false, false};
    // The axis here is void ratio, so the zero-stress row can be kept and the curve reaches E0.
    for (const LawRow& row : rows) cv.points.emplace_back(row.e, row.cv);
    ch.series = {cv};
    return ch;
}

svg::Chart desiccation_chart(const Case& c, const std::vector<LawRow>& rows, const LawRange& r) {
    const double e0 = r.e0;
    svg::Chart ch;
    ch.title = c.name + ": desiccation laws";
    ch.x_label = Units::titled("stress", c.units.stress) + " (log): effective for the laws, total for cracking";
    ch.y_label = "void ratio e";
    ch.x_log = true;
    svg::Series comp{"compression law (effective stress)", {}, false, false};
    svg::Series shrink{"3-D shrinkage law e = " + g(c.A2) + " s^" + g(c.B2), {}, true, false, "#9467bd"};
    svg::Series crack{"cracking void ratio (total stress)", {}, false, false};
    for (std::size_t i = 1; i < rows.size(); ++i) {
        comp.points.emplace_back(rows[i].s, rows[i].e);
        // Far above E0 the shrinkage law only flattens the rest.
        if (rows[i].shrink <= 1.5 * e0) shrink.points.emplace_back(rows[i].s, rows[i].shrink);
        crack.points.emplace_back(rows[i].s, rows[i].crack);
    }
    ch.series = {comp, shrink, crack, level("E0 = " + g(e0, 5), e0, r.bottom, r.top, "#555")};
    if (c.ME > 0.0) ch.series.push_back(level("ME = " + g(c.ME, 4), c.ME, r.bottom, r.top, "#d62728"));
    // A node cracks once its void ratio is at or below the cracking
    // void ratio of its total stress: at E0 everywhere in the fresh
    // column, the whole layer cracks as soon as it dries.
    const double gamma = (e0 + c.GS) * c.GW / (e0 + 1.0);
    const double sig_bottom = c.LT + gamma * c.H0;
    const double crack_top = 1.0 / std::pow(c.LT * c.b + c.a, c.c) + 1.0 / c.d;
    const double crack_bottom = 1.0 / std::pow(sig_bottom * c.b + c.a, c.c) + 1.0 / c.d;
    // With positive constants the cracking void ratio falls as total stress grows, so the top
    // reaches E0 before the bottom does. For LT = 0, a = 1 and d = 0.2 it is 1 + 5 = 6 at the top,
    // which cracks at once if E0 is 5.
    if (crack_top >= e0 && crack_bottom >= e0)
        ch.note = "the cracking void ratio is at or above E0 over the whole fresh column (" + g(crack_top) +
                  " at the top, " + g(crack_bottom) + " at the bottom): it cracks to full depth at once";
    else if (crack_top >= e0)
        ch.note = "the cracking void ratio at the top, " + g(crack_top) + ", is at or above E0: the top cracks at once";
    else
        ch.note = "cracking void ratio " + g(crack_top) + " at the top, " + g(crack_bottom) +
                  " at the bottom of the fresh column; E0 = " + g(e0);
    return ch;
}

}  // namespace

Curves make_curves(const Case& c) {
    LawRange range;
    range.e0 = zero_stress_void_ratio(c.A1, c.B1, c.Z1);
    range.top = curves_stress_limit(c);
    // Taking the smaller of the two keeps the log axis at least two decades long, even when the
    // limit lies below Z1.
    range.bottom = std::min(c.Z1, range.top) * 1e-2;
    const std::vector<LawRow> rows = law_rows(c, range);
    Curves out;
    out.csv = law_csv(c, rows);
    out.charts.emplace_back("compression.svg", compression_chart(c, rows, range));
    out.charts.emplace_back("permeability.svg", permeability_chart(c, rows, range));
    out.charts.emplace_back("consolidation.svg", consolidation_chart(c, rows));
    if (c.desiccation) out.charts.emplace_back("desiccation.svg", desiccation_chart(c, rows, range));
    return out;
}

int run_curves(const Case& c, const std::string& out_dir) {
    namespace fs = std::filesystem;
    const fs::path dir = out_dir.empty() ? fs::path(c.name + ".curves") : fs::path(out_dir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The folder itself is tested, because create_directories also returns false for one that
    // already exists.
    if (!fs::is_directory(dir, ec)) {
        return error(kExitNotWritten, dir.string() + " cannot be created");
    }
    const Curves k = make_curves(c);
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [name, chart] : k.charts) files.emplace_back(name, svg::render(chart));
    std::string csv;
    for (const std::string& l : k.csv) csv += l + "\n";
    files.emplace_back("curves.csv", csv);
    // A write past the file-size limit must fail as a write, not end the
    // program.
    ignore_file_size_signal();
    if (std::string why; !write_result_files(dir, files, why))
        return error(kExitNotWritten, "results could not be written: " + why);
    std::string list;
    for (const auto& [name, text] : files) list += (list.empty() ? "" : ", ") + name;
    const std::string stress_unit = Units::after(c.units.stress);
    std::printf("slurrysim: %s: the laws drawn up to stress %s%s in %s/ (%s)\n", c.name.c_str(),
                g(curves_stress_limit(c)).c_str(), stress_unit.c_str(), dir.string().c_str(), list.c_str());
    return kExitOk;
}

}  // namespace slurrysim::app
