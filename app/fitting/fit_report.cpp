// What `slurrysim fit` tells and writes: the constants on the console,
// fit.json, the [soil] and [desiccation] tables of soil.toml and the plots
// of fit.svg, for whichever of the four fits were made.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/messages.h"
#include "base/number_text.h"
#include "base/text_file.h"
#include "call/worker.h"
#include "case/case.h"
#include "fitting/fit.h"
#include "output/svg.h"

namespace slurrysim::app {
namespace {

std::string g(double x, int digits = 6) { return significant(x, digits); }

// JSON has no NaN or infinity, so a standard error that could not be estimated becomes null and
// its key stays in the file.
nlohmann::json number_or_null(double x) { return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr); }

// Two significant digits of the standard error, or an empty string when there is none, so that
// callers can append it without a test.
std::string plus_minus(double se) { return std::isfinite(se) ? " ± " + g(se, 2) : ""; }

const char* fitted_on(bool on_log_e) { return on_log_e ? "ln e" : "e"; }

// The statistics of a fit of void ratios, as fit.json gives them.
template <typename Fit>
nlohmann::json void_ratio_statistics(const Fit& f) {
    // Works for the fits that have on_log_e and iterations, with deviations of the void ratio.
    // PermeabilityFit has neither member, and permeability_to_json writes its own block.
    nlohmann::json s = {{"file", f.file},
                        {"points", f.data.size()},
                        {"fitted_on", fitted_on(f.on_log_e)},
                        {"rms_void_ratio", f.rms},
                        {"largest_void_ratio_deviation", f.largest},
                        {"largest_at_line", f.largest_line},
                        {"iterations", f.iterations}};
    if (!f.note.empty()) s["note"] = f.note;
    return s;
}

// Constants, standard errors and correlations of one fit into fit.json.
void constants_to_json(nlohmann::json& j, nlohmann::json& corr, const char* const* names, const double* value,
                       const double* se, const double* correlation, int n) {
    // `correlation` is an n by n matrix stored row by row, so entry (a, b) is at a * n + b. The
    // fits share the same two objects; their keys do not collide because JSON keys are
    // case-sensitive: C and D belong to permeability, c and d to cracking.
    for (int a = 0; a < n; ++a) {
        j["constants"][names[a]] = value[a];
        j["standard_errors"][names[a]] = number_or_null(se[a]);
        for (int b = 0; b < n; ++b) corr[names[a]][names[b]] = number_or_null(correlation[a * n + b]);
    }
}

void compression_to_json(nlohmann::json& j, nlohmann::json& corr, nlohmann::json& stats, const CompressionFit& c) {
    const char* names[] = {"A1", "B1", "Z1"};
    const double value[] = {c.A1, c.B1, c.Z1}, se[] = {c.se_A1, c.se_B1, c.se_Z1};
    // The address of the first element serves as the flat matrix that constants_to_json reads; the
    // nine values of the array lie next to each other.
    constants_to_json(j, corr, names, value, se, &c.correlation[0][0], 3);
    j["E0"] = c.E0;
    j["E0_fixed"] = c.e0_fixed;
    // This assignment replaces the whole entry, so free_constants has to be added after it.
    stats["compression"] = void_ratio_statistics(c);
    stats["compression"]["free_constants"] = c.free_constants;
}

void permeability_to_json(nlohmann::json& j, nlohmann::json& corr, nlohmann::json& stats, const PermeabilityFit& k) {
    j["constants"]["C"] = k.C;
    j["constants"]["D"] = k.D;
    j["standard_errors"]["C"] = number_or_null(k.se_C);
    j["standard_errors"]["D"] = number_or_null(k.se_D);
    j["standard_errors"]["ln C"] = number_or_null(k.se_lnC);
    // The fit keeps one number for the pair, written to both halves of the symmetric matrix. The
    // diagonal is 1 even when that number is null.
    corr["C"]["D"] = corr["D"]["C"] = number_or_null(k.correlation_CD);
    corr["C"]["C"] = corr["D"]["D"] = 1.0;
    // Assigned as a whole before the note is added. The deviations are of ln k, and the key names
    // say so to keep them apart from those of the void ratio.
    stats["permeability"] = {{"file", k.file},
                             {"points", k.data.size()},
                             {"fitted_on", "ln k"},
                             {"rms_ln_k", k.rms},
                             {"largest_ln_k_deviation", k.largest},
                             {"largest_at_line", k.largest_line}};
    if (!k.note.empty()) stats["permeability"]["note"] = k.note;
}

}  // namespace

nlohmann::json fit_to_json(const Fits& f, const std::string& units) {
    using nlohmann::json;
    json j;
    j["units"] = units;
    // Created as empty objects, so that both keys hold an object from the start and each fit
    // present adds its own names.
    j["constants"] = json::object();
    j["standard_errors"] = json::object();
    // Collected apart while the fits are gone through and attached to the result at the end.
    json corr = json::object(), stats = json::object();
    if (f.compression) compression_to_json(j, corr, stats, *f.compression);
    if (f.permeability) permeability_to_json(j, corr, stats, *f.permeability);
    if (const auto& s = f.shrinkage) {
        const char* names[] = {"A2", "B2"};
        const double value[] = {s->A2, s->B2};
        constants_to_json(j, corr, names, value, s->se, &s->correlation[0][0], 2);
        stats["shrinkage"] = void_ratio_statistics(*s);
    }
    if (const auto& x = f.cracking) {
        constants_to_json(j, corr, CrackingFit::names, x->value, x->se, &x->correlation[0][0], 4);
        stats["cracking"] = void_ratio_statistics(*x);
        // Added after the common statistics, which are assigned as a whole and would wipe these
        // two entries out.
        stats["cracking"]["void_ratio_at_zero_stress"] = x->at_zero;
        stats["cracking"]["void_ratio_at_zero_stress_standard_error"] = number_or_null(x->se_at_zero);
    }
    j["correlation"] = corr;
    j["statistics"] = stats;
    return j;
}

namespace {

// "KEY = value   # ± se unit": ten digits, or every digit when `whole`.
std::string table_line(const std::string& key, double v, double se, const std::string& unit, bool whole = false) {
    // ten_digits rounds the value first, so the text carries no more than ten significant digits.
    // A `whole` value goes in as it is.
    std::string l = key + " = " + shortest(whole ? v : ten_digits(v));
    // Pads to column 28 so that the comments line up. A longer text still gets one space before
    // the sign: 20 characters grow to 28, and 30 grow to 31.
    l.resize(std::max<std::size_t>(l.size() + 1, 28), ' ');
    l += "#";
    if (std::isfinite(se)) l += " ± " + g(se, 2);
    if (!unit.empty()) l += " " + unit;
    // With neither an error nor a unit there is nothing after the sign, so it is taken off again
    // and the padding is trimmed: the line ends with the value.
    if (l.back() == '#') l.pop_back();
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l + "\n";
}

template <typename Fit>
std::string data_comment(const Fit& f) {
    // The leading sign makes the line a TOML comment, so the table can be pasted into a case file
    // together with it. Used for the three fits of void ratios.
    return "# " + f.file + ": " + counted(static_cast<long long>(f.data.size()), "point") + ", fitted on " +
           fitted_on(f.on_log_e) + "; void ratio RMS deviation " + g(f.rms, 3) + ", largest " + g(f.largest, 3) +
           " (line " + std::to_string(f.largest_line) + ")\n";
}

// A null pointer means that the fit was not made. The comments on the data come before the [soil]
// header, and a missing fit leaves a comment in place of its keys, so the table shows which
// constants are still to be supplied.
std::string soil_section(const CompressionFit* c, const PermeabilityFit* k, const Units& u) {
    std::string o;
    if (c) {
        o += data_comment(*c);
        // A given E0 is written with shortest() rather than cut to six digits, since it is an
        // input that A1 was adjusted to. A fitted E0 is a result and gets the usual six.
        if (c->e0_fixed) o += "# E0 = A1 * Z1^B1 = " + shortest(c->E0) + " held as given\n";
        else o += "# E0 = A1 * Z1^B1 = " + g(c->E0) + "\n";
    }
    if (k)
        o += "# " + k->file + ": " + counted(static_cast<long long>(k->data.size()), "point") +
             ", fitted on ln k; RMS deviation of ln k " + g(k->rms, 3) + ", largest " + g(k->largest, 3) +
             " (line " + std::to_string(k->largest_line) + ")\n";
    if (c && !c->note.empty()) o += "# " + c->note + "\n";
    if (k && !k->note.empty()) o += "# " + k->note + "\n";
    o += "# GS, GW and ME are not fitted: add those of the case.\n";
    o += "[soil]\n";
    // Ten digits lie far inside any standard error; A1 with E0 held is
    // written whole, so that A1 Z1^B1 gives E0 to the last bit.
    if (c) {
        // When E0 is held, fit_compression has already rounded B1 and Z1 to ten digits, so the two
        // lines below print the values that A1 was made from. Rounding A1 as well would move the
        // product off E0.
        o += table_line("A1", c->A1, c->se_A1, "", c->e0_fixed);
        o += table_line("B1", c->B1, c->se_B1, "");
        o += table_line("Z1", c->Z1, c->se_Z1, u.stress);
    } else {
        o += "# A1, B1 and Z1: no compression data was given\n";
    }
    if (k) {
        // The void ratio has no unit, so C has the unit of the conductivity itself and D has none.
        o += table_line("C", k->C, k->se_C, u.velocity());
        o += table_line("D", k->D, k->se_D, "");
    } else {
        o += "# C and D: no permeability data was given\n";
    }
    return o;
}

// Built like soil_section: comments on the data, notes, the header, then the constants or a
// comment saying which are absent. Either pointer may be null.
std::string desiccation_section(const ShrinkageFit* s, const CrackingFit* x, const Units& u) {
    std::string o;
    if (s) o += data_comment(*s);
    if (x)
        o += data_comment(*x) + "# cracking void ratio at zero total stress 1/a^c + 1/d = " + g(x->at_zero) +
             plus_minus(x->se_at_zero) + "\n";
    if (s && !s->note.empty()) o += "# " + s->note + "\n";
    if (x && !x->note.empty()) o += "# " + x->note + "\n";
    o += "# ETA is not fitted: add that of the case.\n";
    o += "[desiccation]\n";
    if (s) {
        o += table_line("A2", s->A2, s->se[0], "");
        o += table_line("B2", s->B2, s->se[1], "");
    } else {
        o += "# A2 and B2: no shrinkage data was given\n";
    }
    if (x) {
        // b multiplies a stress and is added to a, which has no unit, so b is in 1/stress. Without
        // unit names the text stays empty instead of a bare "1/".
        const std::string per_stress = u.stress.empty() ? "" : "1/" + u.stress;
        // Index 1 is b, in the order of CrackingFit::names; the other three get no unit.
        for (int i = 0; i < 4; ++i)
            o += table_line(CrackingFit::names[i], x->value[i], x->se[i], i == 1 ? per_stress : "");
    } else {
        o += "# a, b, c and d: no cracking data was given\n";
    }
    return o;
}

}  // namespace

std::string soil_table(const Fits& f, const std::string& units) {
    const Units u(units);
    std::string o = "# Fitted by slurrysim fit";
    if (!units.empty()) o += " (units \"" + units + "\")";
    o += "\n";
    // The pointers refer into `f` and are null for an absent fit, which is how the section
    // functions tell the two cases apart.
    const CompressionFit* c = f.compression ? &*f.compression : nullptr;
    const PermeabilityFit* k = f.permeability ? &*f.permeability : nullptr;
    // A header is written when at least one of its two fits exists. Shrinkage data alone gives a
    // [desiccation] table and no [soil] table.
    if (c || k) o += soil_section(c, k, u);
    if (f.shrinkage || f.cracking)
        o += desiccation_section(f.shrinkage ? &*f.shrinkage : nullptr, f.cracking ? &*f.cracking : nullptr, u);
    return o;
}

namespace {

// A chart of a fitted law over its measured points: series 0 is the law,
// its curve for the caller to draw over [lo, hi] of the data, series 1 the
// points.
svg::Chart law_chart(const std::string& title, const std::string& x_label, const std::string& y_label,
                     const std::string& law, const std::string& file, const std::vector<DataPoint>& data, double& lo,
                     double& hi) {
    svg::Chart ch;
    ch.title = title, ch.x_label = x_label, ch.y_label = y_label;
    svg::Series points{file, {}};
    // Start values that the first point replaces. Zero serves for the maximum because the fits
    // accept positive x alone.
    lo = INFINITY, hi = 0.0;
    for (const DataPoint& p : data) points.points.emplace_back(p.x, p.y), lo = std::min(lo, p.x), hi = std::max(hi, p.x);
    points.line = false;
    svg::Series curve{"fitted: " + law, {}};
    curve.markers = false;
    // The order matters: the callers fill the curve through series[0], and series added later are
    // appended after the points.
    ch.series = {curve, points};
    return ch;
}

// Gives n + 1 points evenly spaced in ln s, which suits a logarithmic axis: from 1 to 10000 with n
// = 4 they are 1, 10, 100, 1000 and 10000. `lo` must be above zero. `fit` is passed on untyped, so
// it must point to the type that `law` casts it to.
std::vector<std::pair<double, double>> on_log_range(double lo, double hi, int n, double (*law)(const void*, double),
                                                    const void* fit) {
    std::vector<std::pair<double, double>> pts;
    const double a = std::log(lo), b = std::log(hi);
    for (int i = 0; i <= n; ++i) {
        const double s = std::exp(a + (b - a) * i / n);
        pts.emplace_back(s, law(fit, s));
    }
    return pts;
}

// Matches the function pointer type of on_log_range. The pointer must be to a CompressionFit,
// since the cast does not check it.
double compression_law(const void* p, double s) {
    const auto* c = static_cast<const CompressionFit*>(p);
    return c->A1 * std::pow(s + c->Z1, c->B1);
}

// The counterpart for a ShrinkageFit, with the same unchecked cast.
double shrinkage_law(const void* p, double s) {
    const auto* f = static_cast<const ShrinkageFit*>(p);
    return shrinkage_void_ratio(f->A2, f->B2, s);
}

svg::Chart compression_chart(const CompressionFit& c, const Units& u) {
    double lo = 0.0, hi = 0.0;
    svg::Chart ch = law_chart("compression: e = A1 (s' + Z1)^B1", Units::titled("effective stress s'", u.stress),
                              "void ratio e", "A1 = " + g(c.A1, 4) + ", B1 = " + g(c.B1, 4) + ", Z1 = " + g(c.Z1, 4),
                              c.file, c.data, lo, hi);
    ch.x_log = true;
    // The curve runs from a third of the lowest stress to three times the highest, so data from 30
    // to 1000 are drawn from 10 to 3000. Dividing rather than subtracting keeps the lower end
    // positive for the logarithm.
    ch.series[0].points = on_log_range(lo / 3.0, hi * 3.0, 200, compression_law, &c);
    ch.note = std::string("fitted on ") + fitted_on(c.on_log_e) + "; E0 = A1 Z1^B1 = " + g(c.E0, 5) +
              (c.e0_fixed ? " (given)" : "") + "; RMS deviation " + g(c.rms, 3);
    return ch;
}

svg::Chart permeability_chart(const PermeabilityFit& k, const Units& u) {
    double lo = 0.0, hi = 0.0;
    svg::Chart ch = law_chart("permeability: k = C e^D", "void ratio e",
                              Units::titled("hydraulic conductivity k", u.velocity()),
                              "C = " + g(k.C, 4) + ", D = " + g(k.D, 4), k.file, k.data, lo, hi);
    ch.y_log = true;
    // The void ratio axis is linear, so the margin is a tenth at either end: data from 1.0 to 2.0
    // are drawn from 0.9 to 2.2. The conductivity axis is logarithmic and needs k above zero,
    // which holds because C is an exponential.
    const double a = lo * 0.9, b = hi * 1.1;
    for (int i = 0; i <= 100; ++i) {
        const double e = a + (b - a) * i / 100.0;
        ch.series[0].points.emplace_back(e, k.C * std::pow(e, k.D));
    }
    ch.note = "fitted on ln k; RMS deviation of ln k " + g(k.rms, 3);
    return ch;
}

// The shrinkage law beside the compression law when both were fitted: a
// drying crust follows the one, a loaded layer the other.
svg::Chart shrinkage_chart(const ShrinkageFit& s, const CompressionFit* c, const Units& u) {
    double lo = 0.0, hi = 0.0;
    svg::Chart ch = law_chart("3-D shrinkage: e = A2 s^B2", Units::titled("suction or effective stress s", u.stress),
                              "void ratio e", "A2 = " + g(s.A2, 4) + ", B2 = " + g(s.B2, 4), s.file, s.data, lo, hi);
    ch.x_log = true;
    ch.series[0].points = on_log_range(lo / 3.0, hi * 3.0, 200, shrinkage_law, &s);
    if (c) {
        svg::Series comp{"compression law (fitted): e = A1 (s' + Z1)^B1", {}, true, false, "#555"};
        // Takes the stress range of the shrinkage data, so both laws cover the same width whatever
        // the compression data spanned. The last argument must be `c`, not the shrinkage fit, to
        // match the cast in compression_law.
        comp.points = on_log_range(lo / 3.0, hi * 3.0, 200, compression_law, c);
        ch.series.push_back(comp);
    }
    ch.note = std::string("fitted on ") + fitted_on(s.on_log_e) + "; RMS deviation " + g(s.rms, 3);
    return ch;
}

svg::Chart cracking_chart(const CrackingFit& x, const CompressionFit* c, const Units& u) {
    double lo = 0.0, hi = 0.0;
    svg::Chart ch = law_chart("cracking: e = 1 / (b s + a)^c + 1 / d",
                              Units::titled("total vertical stress s", u.stress), "void ratio at the start of cracking",
                              "a = " + g(x.a(), 4) + ", b = " + g(x.b(), 4) + ", c = " + g(x.c(), 4) +
                                  ", d = " + g(x.d(), 4),
                              x.file, x.data, lo, hi);
    // The stress axis is linear and starts at zero, because the value at zero stress is part of
    // the result. It ends a fifth beyond the highest stress measured.
    const double top = hi * 1.2;
    for (int i = 0; i <= 200; ++i) {
        const double s = top * i / 200.0;
        ch.series[0].points.emplace_back(s, cracking_void_ratio(x.a(), x.b(), x.c(), x.d(), s));
    }
    // As s grows, the first term of the law tends to zero for positive b and c, which leaves 1/d.
    // It is drawn as a level line from two points.
    const double deep = 1.0 / x.d();
    ch.series.push_back(svg::Series{"1/d = " + g(deep, 4) + ": at great stress", {{0.0, deep}, {top, deep}}, true,
                                    false, "#9467bd"});
    if (c)
        ch.series.push_back(svg::Series{"E0 = " + g(c->E0, 5) + ": the slurry as placed",
                                        {{0.0, c->E0}, {top, c->E0}}, true, false, "#555"});
    ch.note = std::string("fitted on ") + fitted_on(x.on_log_e) + "; RMS deviation " + g(x.rms, 3) +
              "; at zero stress 1/a^c + 1/d = " + g(x.at_zero, 4);
    return ch;
}

}  // namespace

// Renders one chart per fit present, in a fixed order, and joins them. The compression fit is also
// handed to the shrinkage and cracking charts, which add its curve or its E0 for comparison when
// it exists.
std::string fit_plot(const Fits& f, const std::string& units) {
    const Units u(units);
    const CompressionFit* c = f.compression ? &*f.compression : nullptr;
    std::vector<std::string> docs;
    if (c) docs.push_back(svg::render(compression_chart(*c, u)));
    if (f.permeability) docs.push_back(svg::render(permeability_chart(*f.permeability, u)));
    if (f.shrinkage) docs.push_back(svg::render(shrinkage_chart(*f.shrinkage, c, u)));
    if (f.cracking) docs.push_back(svg::render(cracking_chart(*f.cracking, c, u)));
    return svg::side_by_side(docs);
}

namespace {

void print_void_ratio_deviation(double rms, double largest, int line) {
    std::printf("  void ratio deviation: RMS %s, largest %s (line %d)\n", g(rms, 3).c_str(), g(largest, 3).c_str(),
                line);
}

// Two constants whose estimates move together beyond 0.95 cannot be told
// apart by the data: said, so that one is fixed or the data widened.
void print_strong_correlations(const char* const* names, const double* correlation, int n) {
    // Visits each pair once, above the diagonal. With four constants the pair b and c is entry 1 *
    // 4 + 2 = 6. A NaN correlation fails the comparison, so nothing is printed for it.
    std::string pairs;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            if (std::abs(correlation[a * n + b]) > 0.95)
                pairs += (pairs.empty() ? "" : ", ") + std::string(names[a]) + "/" + names[b] + " " +
                         g(correlation[a * n + b], 4);
    if (!pairs.empty())
        std::printf("  correlations beyond 0.95: %s: the data fix combinations of these rather than each alone\n",
                    pairs.c_str());
}

// Prints the fits present, each with its file, constants, deviations and note. run_fit calls it
// once no errors remain, and before the output folder is created.
void print_fits(const Fits& f, const Units& u) {
    const std::string S = Units::after(u.stress), V = Units::after(u.velocity());
    if (const auto& c = f.compression) {
        std::printf("%s: %s, fitted on %s%s\n", c->file.c_str(),
                    counted(static_cast<long long>(c->data.size()), "point").c_str(), fitted_on(c->on_log_e),
                    c->e0_fixed ? ", E0 held as given" : "");
        std::printf("  A1 = %s%s\n  B1 = %s%s\n  Z1 = %s%s%s\n", g(c->A1).c_str(), plus_minus(c->se_A1).c_str(),
                    g(c->B1).c_str(), plus_minus(c->se_B1).c_str(), g(c->Z1).c_str(), plus_minus(c->se_Z1).c_str(),
                    S.c_str());
        std::printf("  E0 = A1 Z1^B1 = %s\n", g(c->E0).c_str());
        print_void_ratio_deviation(c->rms, c->largest, c->largest_line);
        if (!c->note.empty()) std::printf("  %s\n", c->note.c_str());
    }
    if (const auto& k = f.permeability) {
        std::printf("%s: %s, fitted on ln k\n", k->file.c_str(),
                    counted(static_cast<long long>(k->data.size()), "point").c_str());
        std::printf("  C = %s%s%s\n  D = %s%s\n", g(k->C).c_str(), plus_minus(k->se_C).c_str(), V.c_str(),
                    g(k->D).c_str(), plus_minus(k->se_D).c_str());
        // A deviation in ln k is a ratio in k, so its exponential is the factor between a measured
        // and a fitted value: 0.3 gives 1.35. The absolute value makes a point below the line
        // count like one above it.
        std::printf("  ln k deviation: RMS %s, largest %s (line %d): k within a factor %s\n", g(k->rms, 3).c_str(),
                    g(k->largest, 3).c_str(), k->largest_line, g(std::exp(std::abs(k->largest)), 3).c_str());
        if (!k->note.empty()) std::printf("  %s\n", k->note.c_str());
    }
    if (const auto& s = f.shrinkage) {
        std::printf("%s: %s, fitted on %s\n", s->file.c_str(),
                    counted(static_cast<long long>(s->data.size()), "point").c_str(), fitted_on(s->on_log_e));
        std::printf("  A2 = %s%s\n  B2 = %s%s\n", g(s->A2).c_str(), plus_minus(s->se[0]).c_str(), g(s->B2).c_str(),
                    plus_minus(s->se[1]).c_str());
        print_void_ratio_deviation(s->rms, s->largest, s->largest_line);
        if (!s->note.empty()) std::printf("  %s\n", s->note.c_str());
    }
    if (const auto& x = f.cracking) {
        std::printf("%s: %s, fitted on %s\n", x->file.c_str(),
                    counted(static_cast<long long>(x->data.size()), "point").c_str(), fitted_on(x->on_log_e));
        const std::string per_stress = u.stress.empty() ? "" : " 1/" + u.stress;
        for (int i = 0; i < 4; ++i)
            std::printf("  %s = %s%s%s\n", CrackingFit::names[i], g(x->value[i]).c_str(), plus_minus(x->se[i]).c_str(),
                        i == 1 ? per_stress.c_str() : "");
        // Compared below with E0, which is known here if compression data were fitted in the same
        // command.
        const double at_zero = x->at_zero;
        std::printf("  cracking void ratio at zero total stress 1/a^c + 1/d = %s%s\n", g(at_zero).c_str(),
                    plus_minus(x->se_at_zero).c_str());
        // A node cracks once its void ratio is at or below the cracking
        // void ratio of its stress: a fresh column at E0 cracks at once.
        if (f.compression && at_zero >= f.compression->E0)
            std::printf("  that is at or above E0 = %s of the compression law: a fresh layer cracks from its top "
                        "at the first step of drying\n",
                        g(f.compression->E0).c_str());
        print_void_ratio_deviation(x->rms, x->largest, x->largest_line);
        print_strong_correlations(CrackingFit::names, &x->correlation[0][0], 4);
        if (!x->note.empty()) std::printf("  %s\n", x->note.c_str());
    }
}

// Reads every file given and fits it; every problem of every file lands
// in `errors`.
Fits read_and_fit(const FitOptions& o, std::vector<std::string>& errors) {
    // Holds a reference to the path in the options, which therefore have to outlive the array, and
    // the column names passed to the reader with it.
    struct Input {
        const std::string& path;
        const char *x, *y;
        DataRead read;
    };
    // The order is relied on below, where the points are taken as in[0] to in[3].
    Input in[] = {{o.compression, "effective stress", "void ratio", {}},
                  {o.permeability, "void ratio", "hydraulic conductivity", {}},
                  {o.shrinkage, "suction", "void ratio", {}},
                  {o.cracking, "total vertical stress", "void ratio at cracking", {}}};
    for (Input& i : in)
        if (!i.path.empty()) {
            // All files are read before anything is fitted, so one run reports the reading
            // problems of every file.
            i.read = read_two_columns(i.path, i.x, i.y);
            errors.insert(errors.end(), i.read.errors.begin(), i.read.errors.end());
        }
    Fits f;
    // Any error stops here, including one that was in the vector before the call. An empty result
    // is returned, and the caller must look at `errors` to tell why.
    if (!errors.empty()) return f;
    // A failed fit does not stop the next ones, so their complaints are gathered too. The result
    // may then be partly filled. E0 and the choice of residuals go to the three fits of void
    // ratios; permeability takes neither.
    if (!o.compression.empty()) f.compression = fit_compression(in[0].read.points, o.compression, o.e0, o.on_log_e, errors);
    if (!o.permeability.empty()) f.permeability = fit_permeability(in[1].read.points, o.permeability, errors);
    if (!o.shrinkage.empty()) f.shrinkage = fit_shrinkage(in[2].read.points, o.shrinkage, o.e0, o.on_log_e, errors);
    if (!o.cracking.empty()) f.cracking = fit_cracking(in[3].read.points, o.cracking, o.e0, o.on_log_e, errors);
    return f;
}

}  // namespace

// Checks the folder and options, reads and fits, prints, and then writes. Bad input ends before
// the constants are printed, with nothing written, while a folder or write failure after that has
// its own exit status.
int run_fit(const FitOptions& o) {
    // Prints all the collected errors before the closing line, and returns the status for bad
    // input.
    auto fail = [](const std::vector<std::string>& errors) {
        for (const auto& e : errors) error(e);
        std::fprintf(stderr, "slurrysim: nothing was fitted or written\n");
        return kExitBadInput;
    };
    // A folder that cannot be one is told before any work, not after the
    // constants are printed.
    namespace fs = std::filesystem;
    const fs::path dir(o.out_dir.empty() ? "fit" : o.out_dir);
    // The overloads taking an error code report failure through it instead of throwing. If the
    // folder cannot be examined, exists() returns false and the attempt to create it decides.
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        return error(kExitNotWritten, dir.string() + " exists and is not a folder: choose another with -o DIR");
    }
    std::vector<std::string> errors;
    if (o.compression.empty() && o.permeability.empty() && o.shrinkage.empty() && o.cracking.empty())
        errors.push_back("nothing to fit: give at least one of --compression, --permeability, --shrinkage and "
                         "--cracking");
    if (!o.units.empty() && !Units::valid(o.units))
        errors.push_back("--units \"" + o.units +
                         "\": must name the stress, length and time units, separated by commas, such as "
                         "\"kPa, m, day\"");
    // With compression data the fit of the law tells a bad E0 itself.
    if (o.e0 && o.compression.empty() && !(*o.e0 > 0.0 && std::isfinite(*o.e0)))
        errors.push_back("--e0 " + g(*o.e0) + ": must be a void ratio greater than 0");
    // Called even when the options were already refused: the files are still read, so their errors
    // appear in the same list, but no fit is made.
    const Fits f = read_and_fit(o, errors);
    if (!errors.empty()) return fail(errors);

    print_fits(f, Units(o.units));
    // create_directories also returns false when the folder is already there, with the code left
    // clear. A failure is therefore false together with a set code.
    if (!fs::create_directories(dir, ec) && ec) {
        return error(kExitNotWritten, dir.string() + " cannot be created: " + ec.message());
    }
    // All three texts are built in memory before the first is written, so the writing step has
    // finished contents to work with.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"soil.toml", soil_table(f, o.units)},
        {"fit.json", fit_to_json(f, o.units).dump(2) + "\n"},
        {"fit.svg", fit_plot(f, o.units)}};
    // A write past the file-size limit must fail as a write, not end the
    // program.
    ignore_file_size_signal();
    if (std::string why; !write_result_files(dir, files, why)) {
        return error(kExitNotWritten, "results could not be written: " + why);
    }
    std::printf("slurrysim: fit: constants in %s, %s and %s\n", (dir / "soil.toml").string().c_str(),
                (dir / "fit.json").string().c_str(), (dir / "fit.svg").string().c_str());
    return kExitOk;
}

}  // namespace slurrysim::app
