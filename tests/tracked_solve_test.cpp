// The shortcuts of the iteration's hot loop must give the very doubles of
// the plain routines: the solve that resets SOL only up to what earlier
// solves wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "solver/solver.h"

namespace s = slurrysim;
using s::kNodeCap;

namespace {

uint64_t bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// A diagonally dominant system over the whole capacity, new for every call.
struct System {
    std::vector<double> SUBD, DIAG, SUPD, RHS;
    explicit System(std::mt19937_64& rng) : SUBD(kNodeCap), DIAG(kNodeCap), SUPD(kNodeCap), RHS(kNodeCap) {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < kNodeCap; ++i) {
            SUBD[i] = u(rng);
            SUPD[i] = u(rng);
            DIAG[i] = 3.0 + u(rng);
            RHS[i] = u(rng);
        }
    }
};

// One solve as the iteration makes it: the arrays from node 2 when the bottom is fixed.
void solve_both(System& y, std::vector<double>& full, std::vector<double>& tracked,
                int32_t& high, int32_t N, int32_t KTOP, int32_t KBOT) {
    const int k = KBOT >= 2 ? 2 : 1;
    auto V = [&](std::vector<double>& a) { return s::vec(a.data()).from(k); };
    s::tridag(V(y.SUBD), V(y.DIAG), V(y.SUPD), V(y.RHS), s::vec(full.data()), N, KTOP, KBOT);
    s::tridag_tracked(V(y.SUBD), V(y.DIAG), V(y.SUPD), V(y.RHS), s::vec(tracked.data()), N, KTOP,
                      KBOT, high);
}

TEST(TrackedSolve, LeavesSolEntryForEntryAsTheFullResetDoes) {
    // A run whose column grows, shrinks and changes its boundary codes; the
    // last rows solve nothing beyond the first entry.
    struct Call {
        int32_t N, KTOP, KBOT;
    };
    const Call calls[] = {{501, 1, 1}, {501, 3, 3}, {760, 1, 3}, {760, 2, 1}, {40, 3, 1},
                          {1200, 1, 2}, {3, 3, 3}, {kNodeCap, 1, 1}, {501, 3, 1}, {2, 3, 3},
                          {2, 1, 1}, {600, 3, 3}};
    std::mt19937_64 rng(7);
    // Whatever SOL held before the first solve of a run is reset: the mark
    // starts at the whole capacity.
    std::vector<double> full(kNodeCap, -7777.0), tracked(kNodeCap, -7777.0);
    int32_t high = kNodeCap;
    for (const Call& c : calls) {
        System y(rng);
        solve_both(y, full, tracked, high, c.N, c.KTOP, c.KBOT);
        for (int i = 0; i < kNodeCap; ++i)
            ASSERT_EQ(bits(full[i]), bits(tracked[i]))
                << "SOL(" << i + 1 << ") after NNODE " << c.N << ", KTOP " << c.KTOP << ", KBOT "
                << c.KBOT;
    }
}

}  // namespace
