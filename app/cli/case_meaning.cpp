/*
 * Works out what the numbers of a case amount to before it is run, and puts that into text or
 * JSON. case_meaning computes the placed state, the estimates and the filling steps directly.
 * steady_state_height instead starts this program again as a child: the two exchange raw
 * structures through files in a scratch folder, where steady_state_child reads the input, lets
 * steady_of call the library and writes the report. case_meaning does not set steady_height or
 * no_steady, which describe_meaning and meaning_to_json read, so a caller has to fill them in
 * between.
 */
#include "cli/case_meaning.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <type_traits>
#include <memory>
#include <vector>

#include "base/number_text.h"
#include "call/arguments.h"
#include "call/child.h"
#include "call/worker.h"
#include "case/plausibility.h"
#include "studies/plan_preview.h"
#include "output/results_output.h"
#include "slurrysim/velmor_routines.h"

namespace slurrysim::app {
namespace {

// The nominal height the column will hold, as the library's set-up sums it.
double total_nominal_height(const Case& c) {
    // For a slot placed at once TEF equals TBF, so the product is 0 and FRH is a height, added by
    // itself. H0 = 1, a slot of 10 days at 0.2 and one of 0.5 placed at once give 1 + 2 + 0.5 =
    // 3.5.
    double h = c.H0;
    for (const StageSlot& s : c.slots) {
        h = h + (s.TEF - s.TBF) * s.FRH;
        if (s.TEF == s.TBF) h = h + s.FRH;
    }
    return h;
}

struct SteadyReport {
    int32_t KSS = 0;
    int32_t unused = 0;  // no padding of unknown bytes in the file
    double height = 0.0;
};

// What the program started for the steady state reads: the case's
// arguments and the nominal height the column will hold, as the bytes of
// this same program's structures.
struct SteadyInput {
    Arguments arguments;
    double HTOT = 0.0;
};
// The structure reaches another process as bytes, which a member such as std::string would not
// survive.
static_assert(std::is_trivially_copyable_v<SteadyInput>);

// Bare names: the child looks for both in its current directory, so it has to be started in the
// scratch folder.
constexpr const char* kSteadyInputFile = "steady.in";
constexpr const char* kSteadyReportFile = "steady.out";

// The library's set-up of a fresh column up to its call of ssc, and that
// call.
SteadyReport steady_of(const SteadyInput& in) {
    const Arguments* a = &in.arguments;
    // The boundary codes and values as the echo leaves them for the run.
    int32_t KTOP = a->KTOP == 2 ? 3 : 1;
    int32_t KBOT = a->KBOT == 4 ? 1 : a->KBOT;
    // ssc takes its arguments by address, so the values are copied into locals that it may
    // overwrite.
    double LT = a->LT, VT = 0.0, VB = a->VB, HB = a->HB, HT = 0.0, LX = 0.0;
    double A1 = a->A1, B1 = a->B1, Z1 = a->Z1, C = a->C, D = a->D, GS = a->GS, GW = a->GW, ME = a->ME;
    double E0 = A1 * std::pow(Z1, B1);
    double K0 = C * std::pow(E0, D);
    double H0 = a->H0;
    double HMAX = H0;
    double HTOT = in.HTOT;
    const double dt_surface = -((Z1 / GW) / HTOT) / B1;
    // DT becomes the smallest of OPT[0], MAXDT, dt_surface and, when the column fills, the length
    // of a first stage that has one. It is not passed to ssc; it serves to give an empty column a
    // small starting height.
    double DT = a->OPT[0];
    if (a->MAXDT < DT) DT = a->MAXDT;
    if (dt_surface < DT) DT = dt_surface;
    if (a->KFILL == 1) {
        const double first = a->TEF[0] - a->TBF[0];
        if (first != 0 && first < DT) DT = first;
        // The float constant widens to 0.0500000007, not 0.05; written as a double it would shift
        // H0 slightly. HMAX keeps its 0.
        if (HMAX == 0) H0 = static_cast<double>(0.05f) * DT * a->FRH[0];
    }
    // 501 nodes make 500 intervals, so dz is H0 / 500: for H0 = 2 the nodes stand 0.004 apart and
    // ELEV[500] is about 2. The capacity must exceed 501, since the loop also writes ELEV[501].
    int32_t NNODE = 501;
    const std::size_t n = VELMOR_NODE_CAPACITY;
    std::vector<double> VOID(n, 0.0), ELEV(n, 0.0), DXI(n, 0.0), ESS(n, E0), ZSS(n, static_cast<double>(1.0e-20f)),
        SIGH(n, 0.0);
    double ZBOT = 0.0;
    const double f = static_cast<double>(1.0f / static_cast<float>(NNODE - 1));
    const double q = f * H0 / HTOT;
    const double dz = HTOT * q;
    for (int i = 0; i < NNODE; ++i) {
        DXI[i] = q;
        VOID[i] = 1.0;
        ELEV[i + 1] = ELEV[i] + dz;
    }
    // Clears the entry that the last round wrote one past the top node.
    ELEV[NNODE] = 0.0;
    double ERROR1 = static_cast<double>(1.0e-20f);
    int32_t KSS = 0, KDES = 2;
    ssc(&KTOP, &KBOT, ESS.data(), ZSS.data(), VOID.data(), DXI.data(), &H0, &A1, &B1, &Z1, &C, &D, &NNODE, &GW,
        ELEV.data(), &GS, &E0, &LT, &VT, &VB, &ERROR1, &ZBOT, &HB, &HT, &K0, &KSS, &LX, &HMAX, SIGH.data(), &KDES,
        &ME, &HTOT);
    SteadyReport r;
    r.KSS = KSS;
    r.height = ZSS[static_cast<std::size_t>(NNODE) - 1];
    return r;
}

bool write_bytes(const std::filesystem::path& p, const void* data, std::size_t n) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    // Closing before the test makes a failed flush, as on a full disk, show in the stream's state.
    out.close();
    return static_cast<bool>(out);
}

// Exactly n bytes, no more and no fewer.
bool read_bytes(const std::filesystem::path& p, void* data, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    in.read(static_cast<char*>(data), static_cast<std::streamsize>(n));
    // A file cut short fails the read and a longer one fails the peek, so a structure of another
    // size is not taken for this one.
    return in && static_cast<std::size_t>(in.gcount()) == n && in.peek() == std::char_traits<char>::eof();
}

std::string number(double x) { return significant(x, 4); }

}  // namespace

// Exit status 2 means no usable input, 3 an unwritten report and 0 a report in steady.out. If the
// library ends the process inside ssc, no report is written, and the parent goes by that.
int steady_state_child() {
    auto input = std::make_unique<SteadyInput>();
    if (!read_bytes(kSteadyInputFile, input.get(), sizeof *input)) {
        std::fprintf(stderr, "slurrysim: error: %s is for the program's own use: no %s of the right size here\n",
                     kSteadyStateChild, kSteadyInputFile);
        return 2;
    }
    const SteadyReport r = steady_of(*input);
    std::fflush(stdout);
    return write_bytes(kSteadyReportFile, &r, sizeof r) ? 0 : 3;
}

// An empty result comes with `why` set. Cases without a steady state are sorted out first, before
// a folder or a process is made.
std::optional<double> steady_state_height(const Case& c, std::string& why) {
    if (!c.phases.empty()) {
        why = "a deposition plan runs each phase on its own; each run shows its own";
        return std::nullopt;
    }
    if (c.continuation) {
        why = "the library computes none for a continuation";
        return std::nullopt;
    }
    if (c.desiccation) {
        why = "the library computes none for a desiccating column";
        return std::nullopt;
    }
    if (c.top == TopType::evaporation) {
        why = "the library computes none under evaporation at the top";
        return std::nullopt;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // The steady state is computed by this program started afresh in a
    // scratch folder: the fork of a process with threads (the server) may
    // run nothing but what is safe until its exec.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        why = "it could not be computed: the program cannot find its own path (/proc/self/exe)";
        return std::nullopt;
    }
    std::string pattern = (fs::temp_directory_path(ec) / "slurrysim-check-XXXXXX").string();
    // ec is tested first, so that without a temp folder no scratch folder is made in the current
    // directory. mkdtemp writes the real name over the X's in pattern.
    if (ec || !mkdtemp(pattern.data())) {
        why = "no scratch folder could be made for it";
        return std::nullopt;
    }
    const fs::path dir(pattern);
    auto input = std::make_unique<SteadyInput>();
    to_arguments(c, input->arguments);
    input->HTOT = total_nominal_height(c);
    std::optional<double> result;
    if (!write_bytes(dir / kSteadyInputFile, input.get(), sizeof *input)) {
        why = "it could not be computed: its input could not be written to " + dir.string();
        fs::remove_all(dir, ec);
        return result;
    }
    // These strings are built before the start, because the forked child must not allocate memory
    // ahead of its exec. argv points into them, so they have to outlive the start.
    std::string path = program.string(), mode = kSteadyStateChild;
    char* argv[] = {path.data(), mode.data(), nullptr};
    const char* folder = dir.c_str();
    Child child;
    ChildOptions options;
    options.forward_signals = false;
    std::string start_why;
    const bool started = child.start(
        [&](ReportWriter&) -> int {
            if (::chdir(folder) != 0) _exit(3);
            // Keeps what the library prints out of this program's own output, and lets it be
            // quoted on failure. Descriptor 1 as made by dup2 has no close-on-exec flag and
            // survives the exec, while fd is closed.
            const int fd = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, 1) < 0) _exit(3);
            ::execv(argv[0], argv);
            _exit(127);
        },
        options, start_why);
    if (!started) {
        why = "it could not be computed: " + start_why;
    } else {
        const ChildEnd end = child.wait();
        SteadyReport r;
        // Counts only a normal exit with status 0 and a report of the exact size; the report may
        // still say that ssc found nothing, with KSS other than 1.
        if (end.exited && end.exit_status == 0 && read_bytes(dir / kSteadyReportFile, &r, sizeof r)) {
            if (r.KSS == 1 && std::isfinite(r.height)) result = r.height;
            else why = "the library found none";
        } else {
            const std::string said = last_console_line(dir);
            why = said.empty() ? "it could not be computed" : "the library stops the run: " + said;
        }
    }
    // Comes last, since the report and the console text are read from the folder; a failure to
    // remove it does not change the result.
    fs::remove_all(dir, ec);
    return result;
}

CaseMeaning case_meaning(const Case& c) {
    CaseMeaning m;
    m.placed = placed_state(c);
    const double E0 = m.placed.e0;
    m.K0 = c.C * std::pow(E0, c.D);
    // From cv = K (1 + e) / (GW av), where av is the slope -de/ds of e = A1 s^B1. At s = Z1 that
    // slope is -B1 E0 / Z1, which gives this line; B1 must be negative for a positive cv0. K0 =
    // 1e-4, E0 = 4, Z1 = 0.1, GW = 9.81 and B1 = -0.25 give about 5.1e-6.
    m.cv0 = m.K0 * (1 + E0) * c.Z1 / (c.GW * (-c.B1) * E0);
    const Units u(c.units);
    if (auto v = u.si(Dimension::velocity)) m.K0_si = m.K0 * *v;
    if (auto l = u.si(Dimension::length), t = u.si(Dimension::time); l && t) m.cv0_si = m.cv0 * (*l * *l / *t);
    m.placed_height = c.continuation ? c.H0 : total_nominal_height(c);
    m.two_way = c.bottom == BottomType::pervious || c.bottom == BottomType::pressure_head;
    // Water that can leave at both ends has half the way to go, and as t90 goes with the square of
    // this length, it falls to a quarter.
    m.drainage_length = m.two_way ? m.placed_height / 2 : m.placed_height;
    // Estimated only for a single run of a fresh column under a surcharge top; cv0 > 0 also keeps
    // out NaN and a division by 0. With the factor 0.848, a length of 2 and cv0 = 0.01 give 0.848
    // × 4 / 0.01 = 339.
    if (c.phases.empty() && !c.continuation && !c.desiccation && c.top == TopType::surcharge && m.cv0 > 0)
        m.t90 = kT90 * m.drainage_length * m.drainage_length / m.cv0;
    for (const StageSlot& s : c.slots) {
        StageSteps st;
        st.at_once = s.TEF == s.TBF;
        st.begin = s.TBF, st.end = s.TEF, st.rate = s.FRH;
        st.height = st.at_once ? s.FRH : (s.FRH > 0 ? (s.TEF - s.TBF) * s.FRH : 0.0);
        if (st.at_once) {
            st.steps = 1;
        } else {
            // A stage gets about twenty steps or more: 10 days with max_step 0.3 take the smaller
            // of 0.5 and 0.3, so ceil(33.3) = 34 steps.
            st.step = std::fmin((s.TEF - s.TBF) / 20.0, c.max_step);
            st.steps = static_cast<long long>(std::ceil((s.TEF - s.TBF) / st.step));
        }
        m.stages.push_back(st);
    }
    m.warnings = plausibility_warnings(c);
    return m;
}

std::string describe_meaning(const Case& c, const CaseMeaning& m) {
    const Units u(c.units);
    const std::string L = Units::after(u.length), T = Units::after(u.time), V = Units::after(u.velocity());
    const std::string L2T = u.named() ? " " + u.length + "²/" + u.time : "";
    std::string out;
    auto row = [&](const std::string& what, const std::string& value) {
        std::string w = "  " + what;
        // Columns counted in characters: "ρ" is two bytes of UTF-8.
        std::size_t width = 0;
        // Bytes of the form 10xxxxxx continue a character, so they add no width.
        for (unsigned char ch : w) width += (ch & 0xC0) != 0x80;
        w.append(width < 44 ? 44 - width : 1, ' ');
        out += w + value + "\n";
    };
    const PlacedState& p = m.placed;
    out += "The slurry as placed, at zero effective stress (given by " + std::string(placed_by_name(c.placed_by)) +
           " = " + shortest(c.placed_value) + "):\n";
    row("void ratio E0 = A1 Z1^B1", number(p.e0) + " (A1 = " + shortest(c.A1) + ")");
    row("solids content GS / (GS + E0)", number(p.solids_content) + " (" + significant(100 * p.solids_content, 3) +
                                             " % solids by mass)");
    if (p.has_density)
        row("dry density GS ρw / (1 + E0)", number(p.dry_density) + " " + u.density() + " (ρw = GW / g = " +
                                                   significant(p.water_density, 6) + " " + u.density() + ")");
    else row("dry density", "not shown: the units have no density unit (kPa or Pa with m, psf with ft)");
    row("dry unit weight GS GW / (1 + E0)", number(p.dry_unit_weight) + Units::after(u.unit_weight()));
    out += "At E0:\n";
    row("permeability K0 = C E0^D", number(m.K0) + V + (m.K0_si ? " (" + number(*m.K0_si) + " m/s)" : ""));
    row("coefficient of consolidation cv0", number(m.cv0) + L2T + (m.cv0_si ? " (" + number(*m.cv0_si) + " m²/s)" : ""));
    out += "    cv0 = K0 (1 + E0) Z1 / (GW (-B1) E0), the small-strain coefficient at zero effective stress\n";
    out += "The column:\n";
    if (!c.phases.empty())
        row("a deposition plan", counted(static_cast<long long>(c.phases.size()), "phase") +
                                     ", each an ordinary run continuing from the one before");
    else
        row(c.continuation ? "highest height so far [layer] H0" : "nominal height placed, at E0",
            number(m.placed_height) + L);
    if (m.steady_height) {
        row("steady-state height (the library's ssc)", number(*m.steady_height) + L);
        row("settlement to it from the height placed", number(m.placed_height - *m.steady_height) + L);
    } else {
        row("steady-state height", "none: " + m.no_steady);
    }
    // The text spells out the factor 0.848 that case_meaning takes from kT90, so the two have to
    // be changed together.
    if (m.t90)
        row("time to 90 % consolidation, rough", number(*m.t90) + T + " = 0.848 Hdr² / cv0, Hdr = " +
                                                   number(m.drainage_length) + L +
                                                   (m.two_way ? " (drained at both ends)" : " (drained at the top)"));
    else row("time to 90 % consolidation", c.phases.empty() ? "no estimate: the column is not drained to a steady state"
                                                              : "no estimate: its consolidation phases show their own U and t90");
    if (m.t90)
        out += "    (the small-strain estimate; a slurry's large strains and falling permeability can make the run "
               "differ from it several times over)\n";
    if (!m.stages.empty()) {
        out += "Filling, stage by stage (pauses included), as the library steps it:\n";
        int i = 0;
        for (const StageSteps& s : m.stages) {
            ++i;
            std::string what = "slot " + std::to_string(i) + ": ";
            if (s.at_once) {
                row(what + "at " + number(s.begin) + T, number(s.height) + L + " placed at once, 1 step");
            } else {
                const std::string span = number(s.begin) + " to " + number(s.end) + T;
                const std::string load = s.rate > 0 ? number(s.rate) + V + ", " + number(s.height) + L : "a pause";
                row(what + span, load + "; at least " + counted(s.steps, "step") + " of at most " + number(s.step) + T);
            }
        }
    }
    out += describe_phases(c);
    if (m.warnings.empty()) out += "Warnings: none\n";
    else {
        out += "Warnings:\n";
        for (const std::string& w : m.warnings) out += "  " + w + "\n";
    }
    return out;
}

nlohmann::json meaning_to_json(const Case& c, const CaseMeaning& m) {
    using nlohmann::json;
    const Units u(c.units);
    // A missing value becomes null, so the set of keys does not depend on the case.
    const auto maybe = [](const std::optional<double>& x) { return x ? json(*x) : json(nullptr); };
    const json placed = placed_to_json(c);
    std::string beyond;  // a volume rate of a phase that fills beyond the pond's area curve
    json stages = json::array();
    for (const StageSteps& s : m.stages)
        stages.push_back({{"begin", s.begin},
                          {"end", s.end},
                          {"rate", s.rate},
                          {"at_once", s.at_once},
                          {"height", s.height},
                          {"longest_step", s.at_once ? json(nullptr) : json(s.step)},
                          {"steps_at_least", s.steps}});
    // "phases" has to stay ahead of "phases_beyond": a braced list is evaluated from left to
    // right, and phases_to_json is handed beyond before the next entry reads it.
    return {{"placed", placed},
            {"K0", m.K0},
            {"K0_m_per_s", maybe(m.K0_si)},
            {"cv0", m.cv0},
            {"cv0_m2_per_s", maybe(m.cv0_si)},
            {"placed_height", m.placed_height},
            {"steady_height", maybe(m.steady_height)},
            {"settlement_to_steady", m.steady_height ? json(m.placed_height - *m.steady_height) : json(nullptr)},
            {"no_steady", m.steady_height ? json(nullptr) : json(m.no_steady)},
            {"t90_small_strain", maybe(m.t90)},
            {"drainage_length", m.drainage_length},
            {"filling", stages},
            {"phases", c.phases.empty() ? json(nullptr) : phases_to_json(c, beyond)},
            {"phases_beyond", beyond.empty() ? json(nullptr) : json(beyond)},
            {"warnings", m.warnings}};
}

}  // namespace slurrysim::app
