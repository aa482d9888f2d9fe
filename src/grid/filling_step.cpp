// step, regrid, set_stage_count: the staged filling step. It keeps the time
// step inside the current filling stage, moves the stage on, and places the
// material deposited during the step in fresh elements on top while the node
// count stays the same: the old column resampled evenly in solids, or, on a
// column that remembers its history, joined where it is smoothest.
#include "grid/grid.h"

#include <cmath>

#include "output/console.h"
#include "state/library_state.h"

namespace slurrysim {
namespace {

// Fewest old nodes the regridding keeps for the old column.
constexpr int32_t kLeastKeptNodes = 50;

// Smallest deposit, relative to the top elevation, worth a new grid.
constexpr double kLeastDeposit = static_cast<double>(1.0e-9f);

// A step ending less than this share of the stage's step limit short of the
// stage's end closes the stage there: the stage end is computed at once while
// TN is summed step by step, and a sliver of a step would otherwise be left.
constexpr double kStageEndSlack = 1.0e-6;

// FRH of a stage that follows stage s - 1; past the last stage there is none.
double next_frh(Vec FRH, int32_t s) { return s <= library_state().stage_count ? FRH(s) : -1.0; }

void report(double t, int32_t s, double frh) {
    console::line(Line::free_format().num(t).num(s).num(frh));
}

// The nodes of N the old column keeps under a deposit HADD (nominal height),
// the rest going to the deposit; 0 when the grid is too small to share.
int32_t kept_nodes(int32_t N, Vec ELEV, double HADD) {
    // The deposit's share of the N - 1 elements, kept in double until it is
    // known to fit an integer.
    double share = std::trunc(HADD / ((HADD + ELEV(N)) / (N - 1)));
    if (!(share >= 1.0)) share = 1.0;  // also a NaN share
    if (share > static_cast<double>(N)) share = static_cast<double>(N);
    const int32_t NFILL = static_cast<int32_t>(share);
    int32_t NKEEP = N - NFILL;
    if (NKEEP < kLeastKeptNodes) NKEEP = kLeastKeptNodes;
    // A grid of that many nodes or fewer still gets one fresh element; below three
    // kept nodes the old column cannot be resampled at all.
    if (NKEEP > N - 1) NKEEP = N - 1;
    return NKEEP < 3 ? 0 : NKEEP;
}

// Resamples the old column onto its first NKEEP nodes, equally spaced in
// solids, and lays the deposit HADD (nominal height) in equal elements at void
// ratio E0 on nodes NKEEP .. N.
void regrid(int32_t N, Vec ELEV, Vec VOID, Vec DXI, double E0, double ZBOT, double HTOT,
            double HADD) {
    const int32_t NKEEP = kept_nodes(N, ELEV, HADD);
    if (NKEEP == 0) return;
    const int32_t NNEW = N - NKEEP;

    auto& w = workspace().regrid;
    const Vec DH = vec(w.DH), DSOL = vec(w.DSOL), EA = vec(w.EA), ZS = vec(w.ZS), ZN = vec(w.ZN);
    const Vec SUMH = vec(w.SUMH), ZSK = vec(w.ZSK), EI = vec(w.EI), ZNK = vec(w.ZNK);
    const Vec DHN = vec(w.DHN), PH = vec(w.PH), ZE = vec(w.ZE), ENEW = vec(w.ENEW);

    for (int32_t i = 1; i <= N - 1; ++i) {
        DH(i) = HTOT * DXI(i);
        DSOL(i) = DH(i) / (E0 + 1);
    }
    for (int32_t i = 1; i <= N; ++i) EA(i) = E0 * VOID(i);
    ZS(1) = ZBOT;
    ZN(1) = ZBOT;
    for (int32_t i = 2; i <= N; ++i) {
        ZS(i) = ZS(i - 1) + DSOL(i - 1);
        ZN(i) = ZN(i - 1) + DH(i - 1);
    }
    // SUMH(j): ZBOT plus (E0 + 1) * DSOL(i) for i = 1 .. j-2, added in order.
    SUMH(2) = ZBOT;
    for (int32_t j = 3; j <= N; ++j) SUMH(j) = SUMH(j - 1) + (E0 + 1) * DSOL(j - 2);

    const double dzs = (ZS(N) - ZBOT) / (NKEEP - 1);
    ZSK(1) = ZBOT;
    for (int32_t k = 2; k <= NKEEP - 1; ++k) ZSK(k) = ZSK(k - 1) + dzs;
    ZSK(NKEEP) = ZS(N);

    EI(1) = EA(1);
    ZNK(1) = ZBOT;
    int32_t j = 2;
    for (int32_t k = 2; k <= NKEEP - 1; ++k) {
        // The first old node at or above the new one; the new nodes rise, so
        // the scan goes on from where the last one stopped.
        if (ZSK(k) < ZSK(k - 1)) j = 2;
        while (j < N && ZS(j) < ZSK(k)) ++j;
        EI(k) = (ZSK(k) - ZS(j - 1)) * ((EA(j) - EA(j - 1)) / DSOL(j - 1)) + EA(j - 1);
        ZNK(k) = (ZSK(k) - ZS(j - 1)) * (E0 + 1) + SUMH(j);
    }
    EI(NKEEP) = EA(N);
    ZNK(NKEEP) = ZN(N);

    const double DZNEW = HADD / NNEW;
    for (int32_t k = NKEEP + 1; k <= N; ++k) {
        ZNK(k) = ZNK(k - 1) + DZNEW;
        DHN(k - 1) = DZNEW;
        EI(k) = E0;
    }
    for (int32_t k = 1; k <= NKEEP - 1; ++k) DHN(k) = ZNK(k + 1) - ZNK(k);

    ZE(1) = ZBOT;
    for (int32_t k = 1; k <= N - 1; ++k) {
        PH(k) = (1 + 0.5 * (EI(k) + EI(k + 1))) * (DHN(k) / (E0 + 1));
        ZE(k + 1) = ZE(k) + PH(k);
    }

    ENEW(1) = EA(1);
    for (int32_t k = 2; k <= NKEEP - 2; ++k) {
        ENEW(k) = ((E0 + 1) * PH(k - 1) / DHN(k - 1) - 1) * 2 - ENEW(k - 1);
    }
    ENEW(NKEEP) = EA(N);
    // The last two old elements together match their heights while the old
    // top keeps its void ratio.
    const int32_t KA = NKEEP - 1;
    const int32_t KB = NKEEP - 2;
    const double SD = DHN(KA) + DHN(KB);
    ENEW(KA) = (((PH(KA) + PH(KB)) * (E0 + 1)) / SD - 1) * 2 -
               (DHN(KA) * EA(N) + ENEW(KB) * DHN(KB)) / SD;
    for (int32_t k = NKEEP + 1; k <= N; ++k) ENEW(k) = E0;

    for (int32_t k = 1; k <= N; ++k) {
        ELEV(k) = ZE(k);
        VOID(k) = ENEW(k) / E0;
    }
    for (int32_t k = 1; k <= N - 1; ++k) DXI(k) = DHN(k) / HTOT;
}

// Joining two elements of a column that remembers is dear where the node
// between them is not on the straight line (in solids) through its
// neighbours, in its void ratio or in its virgin point: its share of a void
// ratio over E0 weighs as much as the joined element's length.
constexpr double kJoinTolerance = 1.0e-3;

// What joining the two elements of old node k (between old nodes a and b
// still in the column) costs: the joined solids, the more where the node's
// void ratio or virgin point is off the line through a and b.
double join_cost(int32_t a, int32_t k, int32_t b, Vec ZS, Vec EA, Vec EP, double E0) {
    const double span = ZS(b) - ZS(a);
    const double t = span > 0 ? (ZS(k) - ZS(a)) / span : 0.5;
    const double de = std::fabs(EA(k) - (EA(a) + t * (EA(b) - EA(a))));
    const double dp = std::fabs(EP(k) - (EP(a) + t * (EP(b) - EP(a))));
    return span * (1 + (de > dp ? de : dp) / (kJoinTolerance * E0));
}

// A deposit on a column that remembers its history (EP: the void ratio of
// each old node's preconsolidation stress on the virgin line). Resampling
// the old column at every deposit would interpolate a buried crust's void
// ratios and memory into the slurry around it, step after step, until the
// crust is gone; instead the deposit takes its N - NKEEP elements from the
// old column by joining neighbouring elements where the column is smoothest
// and the elements are shortest, and every other old node keeps its place
// in the solids, its void ratio and its history. The deposit is laid on top
// as the resampling lays it.
void regrid_keeping_nodes(int32_t N, Vec ELEV, Vec VOID, Vec DXI, double E0, double ZBOT,
                          double HTOT, double HADD, Vec EP) {
    const int32_t NKEEP = kept_nodes(N, ELEV, HADD);
    if (NKEEP == 0) return;
    const int32_t NNEW = N - NKEEP;

    auto& w = workspace().regrid;
    const Vec EA = vec(w.EA), ZS = vec(w.ZS), COST = vec(w.COST);
    const IVec PREV{w.PREV}, NEXT{w.NEXT};
    ZS(1) = ZBOT;
    for (int32_t i = 1; i <= N; ++i) EA(i) = E0 * VOID(i);
    for (int32_t i = 2; i <= N; ++i) ZS(i) = ZS(i - 1) + HTOT * DXI(i - 1) / (E0 + 1);
    for (int32_t i = 1; i <= N; ++i) {
        PREV(i) = i - 1;
        NEXT(i) = i + 1;
    }
    for (int32_t k = 2; k <= N - 1; ++k) COST(k) = join_cost(k - 1, k, k + 1, ZS, EA, EP, E0);

    // The cheapest join first, the lowest node of equal ones; the joins
    // beside it cost anew.
    for (int32_t joined = 0; joined < NNEW; ++joined) {
        int32_t best = NEXT(1);
        for (int32_t k = NEXT(best); k < N; k = NEXT(k))
            if (COST(k) < COST(best)) best = k;
        const int32_t a = PREV(best), b = NEXT(best);
        NEXT(a) = b;
        PREV(b) = a;
        if (a > 1) COST(a) = join_cost(PREV(a), a, b, ZS, EA, EP, E0);
        if (b < N) COST(b) = join_cost(a, b, NEXT(b), ZS, EA, EP, E0);
    }

    // The kept nodes move down to 1 .. NKEEP (each to a place at or below
    // its own, so in order); an element's nominal height is the sum of the
    // old elements it joins.
    int32_t k = 1;
    for (int32_t i = 1; i < N; i = NEXT(i), ++k) {
        double dxi = DXI(i);
        for (int32_t j = i + 1; j < NEXT(i); ++j) dxi = dxi + DXI(j);
        VOID(k) = VOID(i);
        DXI(k) = dxi;
    }
    VOID(NKEEP) = VOID(N);
    const double DZNEW = HADD / NNEW;
    for (k = NKEEP + 1; k <= N; ++k) {
        VOID(k) = 1.0;
        DXI(k - 1) = DZNEW / HTOT;
    }
    elevations(N, VOID, DXI, E0, HTOT, ZBOT, ELEV);
}

double stage_limit(Vec TBN, Vec TEN, int32_t s, double DTMAX) {
    const double span = (TEN(s) - TBN(s)) / 20.0;
    return DTMAX < span ? DTMAX : span;
}

}  // namespace

void set_stage_count(int32_t ns) {
    library_state().stage_count = ns < 0 ? 0 : (ns > kStageCap ? kStageCap : ns);
}

void step(int32_t NNODE, int32_t& STGFLG, Vec TBN, Vec TEN, Vec ELEV, double& DT, Vec VOID,
          Vec FRH, double E0, double K0, double& TN, double ZBOT, Vec DXI, int32_t& ISTG,
          double HTOT, double& DTOLD, double DTMAX, Vec EP) {
    // The deposit: on a column that remembers its history the old nodes stay.
    const auto deposit = [&](double HADD) {
        if (EP.data() != nullptr)
            regrid_keeping_nodes(NNODE, ELEV, VOID, DXI, E0, ZBOT, HTOT, HADD, EP);
        else
            regrid(NNODE, ELEV, VOID, DXI, E0, ZBOT, HTOT, HADD);
    };
    const int32_t NS = library_state().stage_count;
    // Every stage has closed (or none is current): the run goes on without filling.
    if (ISTG < 1 || ISTG > NS) return;

    double HADD = 0.0;
    int32_t s = ISTG;
    double DTF = stage_limit(TBN, TEN, s, DTMAX);
    report(TN * HTOT / K0, s, FRH(s));
    if (DTF != 0 && DT > DTF) {
        TN = (TN - DT) + DTF;
        DT = DTF;
    }

    for (;;) {
        s = ISTG;
        if (FRH(s) <= 0) {
            // A pause. Material of an instantaneous stage just closed is
            // placed at once, however thin.
            if (HADD != 0) {
                deposit(HADD);
                return;
            }
            // A pause that ends inside the step, or within rounding of its
            // end, is closed exactly at its end.
            if (TN > TEN(s) - kStageEndSlack * DTF && TN / TEN(s) != 1 && STGFLG != 0) {
                DT = TEN(s) - (TN - DT);
                TN = TEN(s);
                STGFLG = 0;
                ISTG = s + 1;
                report(TEN(s) * HTOT / K0, s + 1, next_frh(FRH, s + 1));
                return;
            }
            if (TN / TEN(s) == 1 && STGFLG != 0) {
                STGFLG = 0;
                ISTG = s + 1;
                report(TN * HTOT / K0, s + 1, next_frh(FRH, s + 1));
                return;
            }
            STGFLG = 1;
            return;
        }
        if (DTF != 0) break;  // a rate stage

        // An instantaneous stage: its height joins whatever is pending, and
        // the stage that follows is handled with its own step limit.
        HADD = HADD + FRH(s);
        ISTG = s + 1;
        console::line(Line::free_format().num(s + 1).num(next_frh(FRH, s + 1)));
        if (ISTG > NS) {
            deposit(HADD);
            return;
        }
        DTF = stage_limit(TBN, TEN, ISTG, DTMAX);
    }

    if (DT > DTF) {
        TN = (TN - DT) + DTF;
        DT = DTF;
    }
    if (TN < TEN(s) - kStageEndSlack * DTF || STGFLG == 0) {
        // The step places the rate over its own length.
        STGFLG = 1;
        HADD = FRH(s) * DT * HTOT / K0 + HADD;
    } else {
        // The step reaches the end of the stage, passes it or ends within
        // rounding short of it: it is stretched or cut to land there, and the
        // stage receives its rate over that step.
        DT = TEN(s) - (TN - DT);
        TN = TEN(s);
        STGFLG = 0;
        if (TEN(s) > TBN(s)) {
            DTOLD = DT;
            HADD = 0.5 * FRH(s) * DT * HTOT / K0 + HADD;
        }
        if (TN / TEN(s) == 1) {
            ISTG = s + 1;
            HADD = 0.5 * FRH(s) * DT * HTOT / K0 + HADD;
            report(TEN(s) * HTOT / K0, s + 1, next_frh(FRH, s + 1));
        }
    }

    if (HADD / ELEV(NNODE) > kLeastDeposit) deposit(HADD);
}

}  // namespace slurrysim
