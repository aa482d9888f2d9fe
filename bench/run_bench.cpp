// Whole runs of three example cases (short, medium, long) through velmor_run,
// and the two ratios that say how close the march comes to its arithmetic:
//
//   pass / bare rows   one pass of the column (interior rows, boundary rows,
//                      tridiagonal solve) on 501 ordinary nodes, against a
//                      loop that evaluates only the soil terms at every
//                      midpoint and the four row values (goal: within 1.5);
//   run / passes       the wall time of a run against its passes times the
//                      time of one pass on the run's own columns; the rest is
//                      the iteration's sweeps, the step copies, the console
//                      lines and the files (goal: within 1.2).
//
// It also counts the allocations made while the run marches (between the
// first and the last accepted step, seen through the progress callback): the
// march must allocate nothing.
//
// Usage: run_bench [--quick] [case.json ...]
//   without case files the three example cases of the reference runs are used.
//   --quick runs each case once (a smoke run: the figures are not steady).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/library_state.h"
#include "slurrysim/velmor.h"
#include "soil/soil.h"
#include "solver/solver.h"

// ---- Allocation counting -----------------------------------------------------
// Every allocation of the process goes through these: malloc and its kin
// (stdio buffers, the C library) and the global operator new.

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<long long> g_allocations{0};
}

extern "C" void* malloc(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void free(void* p) { __libc_free(p); }
extern "C" void* calloc(size_t k, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(k, n);
}
extern "C" void* realloc(void* p, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void* aligned_alloc(size_t al, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(al, n);
}
extern "C" int posix_memalign(void** out, size_t al, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(al, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

namespace {
void* counted_new(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* counted_new_aligned(size_t n, std::align_val_t al) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = __libc_memalign(static_cast<size_t>(al), n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) { return counted_new(n); }
void* operator new[](size_t n) { return counted_new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(size_t n, std::align_val_t al) { return counted_new_aligned(n, al); }
void* operator new[](size_t n, std::align_val_t al) { return counted_new_aligned(n, al); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

namespace s = slurrysim;
using Clock = std::chrono::steady_clock;

#ifndef SLURRYSIM_REFERENCE_DIR
#define SLURRYSIM_REFERENCE_DIR "tests/golden"
#endif

const char* const kDefaultCases[] = {"c02_fresh_imperv_surcharge", "c07_staged_filling",
                                     "c11_desiccation_pervious"};

// ---- The arguments of one call -------------------------------------------------

struct CaseArgs {
    std::string name;
    // The arguments as given: result slots at -7777, everything not given 0.
    std::unique_ptr<velmor_arguments> given = std::make_unique<velmor_arguments>();
};

// The arguments of one call, copied anew from the case before every call so
// that each repetition is the same run (the call writes back into several).
using HostArrays = velmor_arguments;

bool read_case(const std::string& path, CaseArgs& c, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    nlohmann::json j;
    try {
        in >> j;
    } catch (const std::exception& e) {
        error = path + ": " + e.what();
        return false;
    }
    c.name = j.value("name", std::filesystem::path(path).parent_path().filename().string());
    const nlohmann::json& args = j.at("args");
    velmor_arguments& g = *c.given;
    std::memset(&g, 0, sizeof g);
    // Inputs not given are 0; result arrays start at -7777.
    auto scalar = [&](const char* k, auto& x, int use) {
        if (use != VELMOR_OUT && args.contains(k)) x = args.at(k).get<std::remove_reference_t<decltype(x)>>();
    };
    auto array = [&](const char* k, double* out, size_t cap, int use) {
        if (use == VELMOR_OUT) std::fill(out, out + cap, -7777.0);
        if (use == VELMOR_OUT || !args.contains(k)) return;
        const auto& v = args.at(k);
        for (size_t i = 0; i < v.size() && i < cap; ++i) out[i] = v[i].get<double>();
    };
#define READ_SCALAR_(name, room, use) scalar(#name, g.name, use);
#define READ_ARRAY_(name, room, use) array(#name, g.name, room, use);
#define READ_(shape, type, name, room, use, context) READ_##shape##_(name, room, use)
    VELMOR_ARGUMENT_TABLE(READ_, VELMOR_NO_SEPARATOR, ~)
#undef READ_
#undef READ_ARRAY_
#undef READ_SCALAR_
    return true;
}

// ---- One call, with the transcript thrown away -------------------------------------

int g_devnull = -1;
int g_stdout = -1;

void transcript_off() {
    std::fflush(stdout);
    ::dup2(g_devnull, 1);
}
void transcript_on() { ::dup2(g_stdout, 1); }

int call(const CaseArgs& k, HostArrays& h) {
    h = *k.given;
    return velmor_run(VELMOR_ARGUMENTS_OF(&h));
}

// ---- What the progress callback sees ------------------------------------------------

// A column as the iteration holds it after an accepted step: enough to repeat
// one pass on it.
struct Column {
    int32_t NNODE, NP1, KTOP, KBOT;
    double DT, EBOT, ETOP, SIGB, HMAX;
    double VOID[s::kNodeCap], VOIDM[s::kNodeCap], VOIDS[s::kNodeCap], DXI[s::kNodeCap],
        DXIS[s::kNodeCap], ELEV[s::kNodeCap], ECRK[s::kNodeCap], SIG[s::kNodeCap],
        SIGH[s::kNodeCap];
};

struct Watch {
    long long steps = 0;             // callbacks seen
    long long alloc_first = 0;       // allocation count at the first accepted step
    long long alloc_last = 0;        // ... at the last one
    long long passes_seen = 0;       // passes at the last callback
    long long node_passes = 0;       // sum over steps of the step's passes times its nodes
    std::vector<long long> sample_at;  // steps at which a column is kept
    std::vector<Column>* samples = nullptr;
    bool timing = false;             // record the time and the node-passes of every step
};
Watch g_watch;

// Per-step records of a timed run, room fixed beforehand (the callback must
// not allocate): the time of each accepted step and its node-passes.
constexpr long long kStepRecords = 1 << 18;
Clock::time_point g_step_clock[kStepRecords];
long long g_step_node_passes[kStepRecords];

void on_step(double, double, int32_t, void*) {
    Watch& w = g_watch;
    const long long count = g_allocations.load(std::memory_order_relaxed);
    if (w.steps == 0) w.alloc_first = count;
    w.alloc_last = count;
    ++w.steps;
    const s::RunState& st = s::run_state();
    const long long np = (st.passes - w.passes_seen) * st.NNODE;
    w.node_passes += np;
    w.passes_seen = st.passes;
    if (w.timing && w.steps <= kStepRecords) {
        g_step_clock[w.steps - 1] = Clock::now();
        g_step_node_passes[w.steps - 1] = np;
    }
    if (w.samples && std::find(w.sample_at.begin(), w.sample_at.end(), w.steps) !=
                         w.sample_at.end()) {
        // Only the runs that keep columns copy here; the timed runs do not.
        Column& k = w.samples->emplace_back();
        k.NNODE = st.NNODE, k.NP1 = st.NP1, k.KTOP = st.KTOP, k.KBOT = st.KBOT;
        k.DT = st.DT, k.EBOT = st.EBOT, k.ETOP = st.ETOP, k.SIGB = st.SIGB, k.HMAX = st.HMAX;
        std::memcpy(k.VOID, st.VOID_, sizeof k.VOID);
        std::memcpy(k.ELEV, st.ELEV_, sizeof k.ELEV);
        std::memcpy(k.VOIDM, st.VOIDM_, sizeof k.VOIDM);
        std::memcpy(k.VOIDS, st.after_boundary.VOID, sizeof k.VOIDS);
        std::memcpy(k.DXI, st.DXI_, sizeof k.DXI);
        std::memcpy(k.DXIS, st.DXIS_, sizeof k.DXIS);
        std::memcpy(k.ECRK, st.ECRK_, sizeof k.ECRK);
        std::memcpy(k.SIG, st.SIG_, sizeof k.SIG);
        std::memcpy(k.SIGH, st.SIGH_, sizeof k.SIGH);
    }
}

// ---- One pass on a kept column ------------------------------------------------------

struct Rows {
    double SUBD[s::kNodeCap], DIAG[s::kNodeCap], SUPD[s::kNodeCap], RHS[s::kNodeCap],
        SOL[s::kNodeCap];
};

volatile double g_sink;

// The three routines of a pass, as the iteration calls them: VOIDM as the
// last pass left it (without the copy of the first pass of a step), and the
// solve that resets only what earlier solves wrote into SOL.
void pass_on(Column& k, Rows& r, const s::RunState& p) {
    static int32_t sol_high = s::kNodeCap;
    auto V = [](double* q) { return s::vec(q); };
    s::matcoe(k.NP1, V(k.VOID), V(k.VOIDM), V(r.RHS), V(r.SUPD), V(r.DIAG), V(r.SUBD), p.D, p.E0,
              V(k.VOIDS), p.B1, p.GS, p.K0, k.DT, V(k.DXI), 1, p.GW, p.A2, p.B2, V(k.DXIS),
              p.HTOT, p.c, p.a, p.b, p.A1, V(k.ELEV), V(k.ECRK), V(k.SIG), p.ETA, p.VT, k.NNODE);
    s::bouncon(k.KTOP, k.KBOT, V(r.DIAG), V(r.SUPD), V(r.RHS), V(k.DXI), p.VB, p.VT, V(k.VOIDM),
               p.GS, p.D, p.E0, p.K0, p.A1, p.B1, V(k.SIG), p.a, p.b, p.c, p.A2, p.B2,
               V(k.ECRK), p.GW, k.EBOT, V(k.SIGH), p.Z1, p.HT, p.HB, p.ZBOT, k.HMAX, V(k.ELEV),
               k.ETOP, V(k.DXIS), p.HTOT, k.NP1, k.NNODE, p.LT, V(r.SUBD), k.SIGB, V(k.VOIDS));
    if (k.KBOT >= 2)
        s::tridag_tracked(V(r.SUBD).from(2), V(r.DIAG).from(2), V(r.SUPD).from(2),
                          V(r.RHS).from(2), V(r.SOL), k.NNODE, k.KTOP, k.KBOT, sol_high);
    else
        s::tridag_tracked(V(r.SUBD), V(r.DIAG), V(r.SUPD), V(r.RHS), V(r.SOL), k.NNODE, k.KTOP,
                          k.KBOT, sol_high);
    g_sink = r.SOL[k.NNODE / 2];
}

// Seconds per call of fn, the best of a few rounds of about round_s each.
template <class F>
double seconds_per_call(F&& fn, int rounds = 7, double round_s = 0.02) {
    long long reps = 1;
    for (;;) {  // calls per round
        const auto t0 = Clock::now();
        for (long long i = 0; i < reps; ++i) fn();
        if (std::chrono::duration<double>(Clock::now() - t0).count() > round_s ||
            reps > (1 << 24))
            break;
        reps *= 2;
    }
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        for (long long i = 0; i < reps; ++i) fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count() / reps);
    }
    return best;
}

// ---- The bare row formulas ------------------------------------------------------------

// The arithmetic an ordinary pass cannot do without: at each midpoint the slope
// (one power), the shared power em^D and the divisions of g and f, and at each
// node the four row values. Nothing is stored but the rows.
void bare_rows(int N, const double* V, const double* VS, const double* X, Rows& r, double D,
               double E0, double A1, double B1, double GS, double GW, double HTOT, double DT) {
    double gm = 0, fm = 0;
    const double storage = 0.5 * (E0 / (1 + E0) / DT);
    for (int i = 0; i + 1 < N; ++i) {
        const double em = (V[i] + V[i + 1]) * 0.5;
        const double S1 = std::pow(em * E0 / A1, 1 / B1 - 1) / B1 / A1;
        const double emD = std::pow(em, D);
        const double gp = (E0 + 1) * (E0 * emD / GW / HTOT) / (1 + em * E0) * S1;
        const double fp = (GS - 1) * emD / (1 + em * E0);
        if (i > 0) {
            const double DM = X[i - 1], DP = X[i];
            r.SUBD[i] = gm / DM;
            r.SUPD[i] = gp / DP;
            r.DIAG[i] = storage * (DP + DM) - (gp / DP + gm / DM);
            r.RHS[i] = (fm - fp) + 0.5 * (E0 * VS[i] / DT / (1 + E0)) * (DP + DM);
        }
        gm = gp;
        fm = fp;
    }
    g_sink = r.RHS[N / 2];
}

// ---- Report ---------------------------------------------------------------------------

// The time of a step against its node-passes, fitted by least squares over
// the steps of one timed run (the first step, which carries the set-up, is
// left out): the slope is the time of a whole pass of the iteration per node
// (its bookkeeping sweeps included), the intercept the work of a step
// outside its passes (copies, grid, console lines, results).
struct StepFit {
    double per_node_pass = 0;  // seconds
    double per_step = 0;       // seconds
};

StepFit fit_steps(long long steps) {
    const long long n = std::min(steps, kStepRecords);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    long long m = 0;
    for (long long k = 1; k < n; ++k) {
        const double x = static_cast<double>(g_step_node_passes[k]);
        const double y = std::chrono::duration<double>(g_step_clock[k] - g_step_clock[k - 1]).count();
        sx += x, sy += y, sxx += x * x, sxy += x * y;
        ++m;
    }
    StepFit f;
    const double den = m * sxx - sx * sx;
    if (m < 3 || den <= 0) return f;
    f.per_node_pass = (m * sxy - sx * sy) / den;
    f.per_step = (sy - f.per_node_pass * sx) / m;
    return f;
}

struct CaseFigures {
    std::string name;
    double wall = 0;          // seconds per run (best of the repetitions)
    long long steps = 0, passes = 0, node_passes = 0;
    int final_nnode = 0;
    double pass_per_node = 0; // seconds of one pass per node, on the run's own columns
    StepFit fit;              // of the fastest timed run
    long long allocations = -1;       // between the first and the last accepted step
    long long call_allocations = -1;  // in the whole call
    int rc = 0;
};

CaseFigures measure_case(const CaseArgs& c, HostArrays& h, bool quick) {
    CaseFigures out;
    out.name = c.name;

    // A first run: the counts, the allocations of the march, and columns kept
    // at evenly spaced steps for the pass timing.
    std::vector<Column> columns;
    {
        g_watch = Watch{};
        transcript_off();
        out.rc = call(c, h);
        transcript_on();
        velmor_summary sum{};
        velmor_last_summary(&sum);
        const long long steps = sum.steps;
        g_watch = Watch{};
        columns.reserve(8);
        for (int i = 1; i <= 8; ++i) g_watch.sample_at.push_back(std::max(1LL, steps * i / 9));
        g_watch.samples = &columns;
        transcript_off();
        out.rc = call(c, h);
        transcript_on();
        g_watch.samples = nullptr;
        velmor_last_summary(&sum);
        out.steps = sum.steps;
        out.passes = sum.passes;
        out.final_nnode = sum.final_nnode;
    }
    // The counting run: nothing is kept in the callback. The allocations of
    // the whole call (set-up and files included) show that the count is live.
    g_watch = Watch{};
    const long long before_call = g_allocations.load();
    transcript_off();
    call(c, h);
    transcript_on();
    out.call_allocations = g_allocations.load() - before_call;
    out.allocations = g_watch.steps > 0 ? g_watch.alloc_last - g_watch.alloc_first : 0;
    out.node_passes = g_watch.node_passes;

    // The wall time of the whole run and the pass on each kept column (per
    // node, since the node count changes in a filling run), measured in
    // turns so that both see the same load of the machine; the best of the
    // turns counts. The mean over the columns weights them alike.
    static Rows rows;
    std::vector<double> pass_best(columns.size(), 1e300);
    double best = 1e300;
    const auto start = Clock::now();
    for (int turn = 0;; ++turn) {
        g_watch = Watch{};
        g_watch.timing = true;
        transcript_off();
        const auto t0 = Clock::now();
        call(c, h);
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        transcript_on();
        if (t < best) {
            best = t;
            out.fit = fit_steps(g_watch.steps);
        }
        const s::RunState& p = s::run_state();  // the constants of this case
        for (size_t i = 0; i < columns.size(); ++i) {
            Column& k = columns[i];
            pass_best[i] = std::min(
                pass_best[i], seconds_per_call([&] { pass_on(k, rows, p); }, 1, 0.002) / k.NNODE);
        }
        const double spent = std::chrono::duration<double>(Clock::now() - start).count();
        if (quick || (turn >= 4 && spent > 2.0) || turn >= 40) break;
    }
    out.wall = best;
    if (!columns.empty()) {
        double sum = 0;
        for (double x : pass_best) sum += x;
        out.pass_per_node = sum / columns.size();
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else
            paths.emplace_back(argv[i]);
    }
    if (paths.empty()) {
        const char* env = std::getenv("SLURRYSIM_REFERENCE_DIR");
        const std::string root = env ? env : SLURRYSIM_REFERENCE_DIR;
        for (const char* name : kDefaultCases) paths.push_back(root + "/" + name + "/case.json");
    }

    std::vector<CaseArgs> cases;
    for (const std::string& p : paths) {
        CaseArgs c;
        std::string error;
        if (!read_case(p, c, error)) {
            std::fprintf(stderr, "run_bench: %s\n", error.c_str());
            return 2;
        }
        cases.push_back(std::move(c));
    }

    // Each run writes its files into a directory of its own.
    char dir_template[] = "/tmp/slurrysim_run_bench_XXXXXX";
    const char* dir = ::mkdtemp(dir_template);
    if (!dir || ::chdir(dir) != 0) {
        std::perror("run_bench: working directory");
        return 2;
    }
    g_devnull = ::open("/dev/null", O_WRONLY);
    g_stdout = ::dup(1);
    velmor_set_progress(on_step, nullptr);

    auto host = std::make_unique<HostArrays>();
    std::vector<CaseFigures> figures;
    for (const CaseArgs& c : cases) figures.push_back(measure_case(c, *host, quick));
    velmor_set_progress(nullptr, nullptr);

    // ns/node-pass: wall time over node-passes. solver ns/node: matcoe,
    // bouncon and tridag alone, timed on columns kept from the run. pass
    // ns/node and step us: the fit of the step times (a whole pass of the
    // iteration per node, and the work of a step outside its passes).
    std::printf("%-27s %8s %5s %6s %11s %5s %12s %13s %12s %8s %6s\n", "case", "wall ms",
                "steps", "passes", "node-passes", "nodes", "ns/node-pass", "solver ns/node",
                "pass ns/node", "step us", "allocs");
    bool allocation_free = true;
    double worst_solver = 0, worst_pass = 0;
    for (const CaseFigures& f : figures) {
        const double ns_per_node_pass = f.node_passes > 0 ? f.wall * 1e9 / f.node_passes : 0;
        std::printf("%-27s %8.2f %5lld %6lld %11lld %5d %12.2f %13.2f %12.2f %8.2f %6lld%s\n",
                    f.name.c_str(), f.wall * 1e3, f.steps, f.passes, f.node_passes,
                    f.final_nnode, ns_per_node_pass, f.pass_per_node * 1e9,
                    f.fit.per_node_pass * 1e9, f.fit.per_step * 1e6, f.allocations,
                    f.rc != 0 ? "  (the run did not end normally)" : "");
        if (f.node_passes > 0 && f.pass_per_node > 0)
            worst_solver = std::max(worst_solver, f.wall / (f.node_passes * f.pass_per_node));
        if (f.node_passes > 0 && f.fit.per_node_pass > 0)
            worst_pass = std::max(worst_pass, f.wall / (f.node_passes * f.fit.per_node_pass));
        if (f.allocations != 0) allocation_free = false;
    }

    // The pass against the bare row formulas, on 501 ordinary nodes of a
    // consolidating column (the soil of the example cases).
    {
        constexpr int N = s::kStandardNodes;
        constexpr double A1 = 7.72, B1 = -0.22, Z1 = 0.022, C = 1e-7, D = 4.65, GS = 2.82,
                         GW = 9.81;
        const double E0 = A1 * std::pow(Z1, B1), K0 = C * std::pow(E0, D);
        static Column k;
        static Rows rows;
        k.NNODE = N, k.NP1 = N + 1, k.KTOP = 2, k.KBOT = 1;
        k.DT = 1e-3, k.EBOT = 1, k.ETOP = 1, k.SIGB = 20, k.HMAX = 3;
        for (int i = 0; i < s::kNodeCap; ++i) {
            const double z = double(i) / N;
            k.VOID[i] = k.VOIDM[i] = 0.4 + 0.5 * z;
            k.VOIDS[i] = k.VOID[i] + 0.01;
            k.DXI[i] = k.DXIS[i] = 1.0 / (N - 1);
            k.ECRK[i] = E0 * k.VOID[i] * 1.02;
            k.SIG[i] = 20.0 * (1 - z);
            k.SIGH[i] = 5.0 * (1 - z) + 1.0;
            k.ELEV[i] = 3.0 * z;
        }
        s::RunState& p = s::run_state();
        p.A1 = A1, p.B1 = B1, p.Z1 = Z1, p.D = D, p.GS = GS, p.GW = GW, p.E0 = E0, p.K0 = K0;
        p.HTOT = 3.0, p.VT = 0, p.VB = 0, p.LT = 0, p.ZBOT = 0;
        double pass = 1e300, bare = 1e300;
        for (int turn = 0; turn < (quick ? 1 : 25); ++turn) {  // in turns, as above
            pass = std::min(pass, seconds_per_call([&] { pass_on(k, rows, p); }, 1, 0.005));
            bare = std::min(bare, seconds_per_call([&] {
                                bare_rows(N, k.VOIDM, k.VOIDS, k.DXI, rows, D, E0, A1, B1, GS,
                                          GW, p.HTOT, k.DT);
                            }, 1, 0.005));
        }
        std::printf("\npass on %d ordinary nodes: %.2f us; bare row formulas: %.2f us\n", N,
                    pass * 1e6, bare * 1e6);
        std::printf("ratio pass / bare rows  = %.3f   (goal: within 1.5)\n", pass / bare);
    }
    std::printf("ratio run / passes      = %.3f   (worst case, passes timed whole by the step fit; "
                "goal: within 1.2)\n", worst_pass);
    std::printf("ratio run / solver work = %.3f   (worst case, passes counted as matcoe, bouncon "
                "and tridag alone)\n", worst_solver);
    long long call_allocations = 0;
    for (const CaseFigures& f : figures) call_allocations = std::max(call_allocations, f.call_allocations);
    std::printf("allocations in the march: %s (a whole call makes up to %lld, in its set-up and "
                "end)\n",
                allocation_free ? "none" : "SOME (see allocs)", call_allocations);

    std::filesystem::remove_all(dir);
    return allocation_free ? 0 : 1;
}
