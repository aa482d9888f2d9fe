// One pass of a time step: interior rows, boundary rows and the solve, on the
// standard grid and on a full column, and the bare row formulas the pass
// cannot do without. Reports the time per node.
#include <benchmark/benchmark.h>

#include <cmath>

#include "solver/solver.h"

namespace s = slurrysim;
using s::kNodeCap;

namespace {

constexpr double A1 = 7.72, B1 = -0.22, Z1 = 0.022, C = 1e-7, D = 4.65, GS = 2.82, GW = 9.81;
constexpr double A2 = 10, B2 = -0.3, ca = 0.1, cb = 0.05, cc = 1;

// The column of one pass; static so that nothing is allocated per run.
struct Column {
    double VOID[kNodeCap], VOIDM[kNodeCap], VOIDS[kNodeCap], DXI[kNodeCap], DXIS[kNodeCap];
    double ELEV[kNodeCap], ECRK[kNodeCap], SIG[kNodeCap], SIGH[kNodeCap];
    double SUBD[kNodeCap], DIAG[kNodeCap], SUPD[kNodeCap], RHS[kNodeCap], SOL[kNodeCap];
};
Column g_col;

// A consolidating column of N nodes; the cracked zone is chosen by NP1.
void set_up(int N, double E0) {
    Column& k = g_col;
    const double HTOT = 3.0;
    for (int i = 0; i < kNodeCap; ++i) {
        const double z = double(i) / N;
        k.VOID[i] = 0.4 + 0.5 * z;
        k.VOIDS[i] = k.VOID[i] + 0.01;
        k.DXI[i] = k.DXIS[i] = 1.0 / (N - 1);
        k.ECRK[i] = E0 * k.VOID[i] * 1.02;
        k.SOL[i] = 1.0;
    }
    k.ELEV[0] = 0;
    for (int i = 1; i < kNodeCap; ++i)
        k.ELEV[i] = k.ELEV[i - 1] + (1 + E0 * k.VOID[i]) / (1 + E0) * k.DXI[i - 1] * HTOT;
    for (int i = 0; i < kNodeCap; ++i) {
        k.SIG[i] = 20.0 * (1 - double(i) / N);
        k.SIGH[i] = 5.0 * (1 - double(i) / N) + 1.0;
    }
}

// state.range(0): nodes; state.range(1): cracked nodes at the top;
// state.range(2): 1 for the first pass of a step (VOIDM copied from VOID).
void BM_Pass(benchmark::State& state) {
    const int N = static_cast<int>(state.range(0));
    const int NCRK = static_cast<int>(state.range(1));
    const int KITER = state.range(2) == 1 ? 0 : 1;
    const double E0 = A1 * std::pow(Z1, B1), K0 = C * std::pow(E0, D);
    set_up(N, E0);
    Column& k = g_col;
    auto V = [](double* p) { return s::vec(p); };
    const int NP1 = N + 1 - NCRK;
    const int KTOP = 1, KBOT = 2;
    double EBOT = 1.0, ETOP = 1.0;
    const double DT = 1e-3, HTOT = 3.0, ETA = 0.4, VT = -1e-3, VB = 0, LT = 0, HT = 0;
    const double HB = 0.5, ZBOT = 0, HMAX = k.ELEV[N - 1], SIGB = 20.0;
    // VOIDM as the iteration leaves it between passes.
    for (int i = 0; i < kNodeCap; ++i) k.VOIDM[i] = k.VOID[i];
    int32_t sol_high = kNodeCap;
    for (auto _ : state) {
        s::matcoe(NP1, V(k.VOID), V(k.VOIDM), V(k.RHS), V(k.SUPD), V(k.DIAG), V(k.SUBD), D, E0,
                  V(k.VOIDS), B1, GS, K0, DT, V(k.DXI), KITER, GW, A2, B2, V(k.DXIS), HTOT, cc,
                  ca, cb, A1, V(k.ELEV), V(k.ECRK), V(k.SIG), ETA, VT, N);
        s::bouncon(KTOP, KBOT, V(k.DIAG), V(k.SUPD), V(k.RHS), V(k.DXI), VB, VT, V(k.VOIDM), GS,
                   D, E0, K0, A1, B1, V(k.SIG), ca, cb, cc, A2, B2, V(k.ECRK), GW, EBOT,
                   V(k.SIGH), Z1, HT, HB, ZBOT, HMAX, V(k.ELEV), ETOP, V(k.DXIS), HTOT, NP1, N,
                   LT, V(k.SUBD), SIGB, V(k.VOIDS));
        // The solve of the iteration: SOL reset only as far as earlier solves wrote.
        s::tridag_tracked(V(k.SUBD).from(2), V(k.DIAG).from(2), V(k.SUPD).from(2),
                          V(k.RHS).from(2), V(k.SOL), N, KTOP, KBOT, sol_high);
        benchmark::DoNotOptimize(k.SOL[N / 2]);
        benchmark::ClobberMemory();
    }
    // Seconds per node, printed with its SI prefix (n for nanoseconds).
    state.counters["per_node"] = benchmark::Counter(
        N, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor of an ordinary pass: at each midpoint the slope (one power), the
// power em^D shared by g and f and their divisions, at each node the four row
// values; nothing else.
void BM_BareRows(benchmark::State& state) {
    const int N = static_cast<int>(state.range(0));
    const double E0 = A1 * std::pow(Z1, B1);
    set_up(N, E0);
    Column& k = g_col;
    const double DT = 1e-3, HTOT = 3.0;
    const double storage = 0.5 * (E0 / (1 + E0) / DT);
    for (auto _ : state) {
        double gm = 0, fm = 0;
        for (int i = 0; i + 1 < N; ++i) {
            const double em = (k.VOID[i] + k.VOID[i + 1]) * 0.5;
            const double S1 = std::pow(em * E0 / A1, 1 / B1 - 1) / B1 / A1;
            const double emD = std::pow(em, D);
            const double gp = (E0 + 1) * (E0 * emD / GW / HTOT) / (1 + em * E0) * S1;
            const double fp = (GS - 1) * emD / (1 + em * E0);
            if (i > 0) {
                const double DM = k.DXI[i - 1], DP = k.DXI[i];
                k.SUBD[i] = gm / DM;
                k.SUPD[i] = gp / DP;
                k.DIAG[i] = storage * (DP + DM) - (gp / DP + gm / DM);
                k.RHS[i] = (fm - fp) + 0.5 * (E0 * k.VOIDS[i] / DT / (1 + E0)) * (DP + DM);
            }
            gm = gp;
            fm = fp;
        }
        benchmark::DoNotOptimize(k.RHS[N / 2]);
        benchmark::ClobberMemory();
    }
    state.counters["per_node"] = benchmark::Counter(
        N, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_BareRows)->ArgNames({"nodes"})->Arg(501)->Arg(20000);

// {nodes, cracked nodes at the top, first pass of a step}
BENCHMARK(BM_Pass)
    ->ArgNames({"nodes", "cracked", "first"})
    ->Args({501, 0, 0})
    ->Args({501, 0, 1})
    ->Args({501, 100, 0})
    ->Args({20000, 0, 0})
    ->Args({20000, 0, 1})
    ->Args({20000, 4000, 0});

BENCHMARK_MAIN();
