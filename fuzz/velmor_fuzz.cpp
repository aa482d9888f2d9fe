// Fuzz target: velmor_run with argument values taken from the fuzz input.
//
// The input picks one of a few sound base cases and then overwrites any of
// the 55 arguments, one edit after another, with arbitrary values: NaN,
// infinities, zeros, negatives, huge and tiny values, raw bit patterns,
// arbitrary codes and counts. Only what decides the length of a run is
// bounded, so that one input runs in well under a second: at most three
// output times, and a largest step of at least 1/20 of the time span, and an initial
// height of at most 10 (a finite one).
//
// Input layout: byte 0 selects the base case and the column pattern of a
// continuation; then records of [argument byte][kind byte][payload...]
// until the input ends. Array arguments take one more byte for the element.
//
// velmor_run writes its six files into the working directory: run this in a
// scratch directory (fuzz/run.sh does).
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "slurrysim/velmor.h"

namespace {

constexpr int kStages = VELMOR_STAGE_CAPACITY;
constexpr int kNodes = VELMOR_NODE_CAPACITY;

// Every argument at its exact room, so the address sanitizer sees a write
// one element past the end.
struct Args {
    double A1, B1, C, D, Z1;
    int32_t KDES;
    double A2, B2, a, b, c, d, ETA, CV, GS, GW, H0;
    int32_t KFILL, NS;
    double TBF[kStages], TEF[kStages], FRH[kStages];
    int32_t KTOP;
    double LT, HT, VT;
    int32_t KBOT;
    double VB, HB, LX, ME, TSTART;
    int32_t NO;
    double OPT[kStages];
    double MAXDT;
    int32_t KINIT, ND;
};

Args g_args;
double g_VOID[kNodes], g_ELEV[kNodes];
double g_RNODE[VELMOR_PROFILE_CAPACITY], g_RELEV[VELMOR_PROFILE_CAPACITY],
    g_RVOID[VELMOR_PROFILE_CAPACITY];
double g_RHGT[VELMOR_CALL_CAPACITY], g_RTIME[VELMOR_CALL_CAPACITY];
double g_CTIME[VELMOR_SERIES_CAPACITY], g_CDEPTH[VELMOR_SERIES_CAPACITY],
    g_CHGT[VELMOR_SERIES_CAPACITY], g_CVTOT[VELMOR_SERIES_CAPACITY],
    g_CVCRK[VELMOR_SERIES_CAPACITY], g_CVFLU[VELMOR_SERIES_CAPACITY],
    g_CLOSS[VELMOR_SERIES_CAPACITY], g_CRATE[VELMOR_SERIES_CAPACITY];
double g_HSOLID, g_TDES, g_TSWE;

struct Reader {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    template <class T>
    T raw() {
        unsigned char b[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = byte();
        T v;
        std::memcpy(&v, b, sizeof v);
        return v;
    }
};

void set_all(double* x, int n, double v) {
    for (int i = 0; i < n; ++i) x[i] = v;
}

// The soil of the reference runs (kPa, m, day) and a fresh column.
void base_fresh(Args& a) {
    a = Args{};
    a.A1 = 7.72;
    a.B1 = -0.22;
    a.C = 1e-7;
    a.D = 4.65;
    a.Z1 = 0.022;
    a.KDES = 2;
    a.GS = 2.82;
    a.GW = 9.81;
    a.H0 = 5.0;
    a.KFILL = 2;
    a.KTOP = 2;
    a.KBOT = 1;
    a.ME = 1.5;
    a.NO = 3;
    a.OPT[0] = 10.0;
    a.OPT[1] = 30.0;
    a.OPT[2] = 100.0;
    a.MAXDT = 5.0;
    a.KINIT = 2;
}

void base_case(int which, Args& a) {
    base_fresh(a);
    switch (which) {
        case 1:  // staged filling with a rate, an instantaneous and a pause stage
            a.H0 = 1.0;
            a.KFILL = 1;
            a.NS = 4;
            a.TBF[0] = 0.0, a.TEF[0] = 60.0, a.FRH[0] = 0.02;
            a.TBF[1] = 60.0, a.TEF[1] = 120.0, a.FRH[1] = 0.0;
            a.TBF[2] = 120.0, a.TEF[2] = 120.0, a.FRH[2] = 0.5;
            a.TBF[3] = 120.0, a.TEF[3] = 300.0, a.FRH[3] = 0.01;
            a.OPT[0] = 30.0, a.OPT[1] = 125.0, a.OPT[2] = 200.0;
            break;
        case 2:  // continuation of a given column, pervious bottom
            a.H0 = 0.0;
            a.KBOT = 3;
            a.TSTART = 1000.0;
            a.OPT[0] = 1010.0, a.OPT[1] = 1100.0, a.OPT[2] = 1500.0;
            a.MAXDT = 10.0;
            a.KINIT = 1;
            a.ND = 13;
            break;
        case 3:  // desiccation under evaporation
            a.H0 = 1.0;
            a.KDES = 1;
            a.KTOP = 1;
            a.VT = 0.01;
            a.A2 = 10.0, a.B2 = -0.3;
            a.a = 0.1, a.b = 0.05, a.c = 1.0, a.d = 1.0 / 6.0;
            a.ETA = 0.5;
            a.CV = 8.0;
            a.ME = 2.0;
            a.OPT[0] = 0.1, a.OPT[1] = 0.2, a.OPT[2] = 0.3;
            a.MAXDT = 1.0;
            break;
        case 4:  // pressure head at the bottom, surcharge on top
            a.KBOT = 2;
            a.HB = 3.0;
            a.LT = 10.0;
            break;
        case 5:  // velocity at the bottom, evaporation on top
            a.KBOT = 4;
            a.VB = -0.001;
            a.KTOP = 1;
            a.VT = 0.002;
            break;
        default:
            break;
    }
}

// A rising column of `nd` pairs: the column a fresh run leaves after a
// thousand days, resampled, its height scaled by the pattern.
void column(int nd, int pattern) {
    static const double e[] = {6.35, 6.58, 6.82, 7.06, 7.32, 7.58, 7.85,
                               8.15, 8.48, 8.93, 9.75, 12.8, 17.876574804919493};
    constexpr int ne = sizeof e / sizeof e[0];
    const double scale = 1.0 + 0.25 * (pattern & 7);
    for (int i = 0; i < kNodes; ++i) {
        if (i < nd) {
            const double x = nd > 1 ? static_cast<double>(i) / (nd - 1) * (ne - 1) : 0.0;
            const int j = x >= ne - 1 ? ne - 2 : static_cast<int>(x);
            g_VOID[i] = e[j] + (x - j) * (e[j + 1] - e[j]);
            g_ELEV[i] = (0.2 + 0.2 * x) * scale;
        } else {
            g_ELEV[i] = 0.0;
            g_VOID[i] = 0.0;
        }
    }
}

double special_real(Reader& r, double base) {
    switch (r.byte() % 18) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return 0.0;
        case 4: return -0.0;
        case 5: return 1e300;
        case 6: return -1e300;
        case 7: return 1e-300;
        case 8: return std::numeric_limits<double>::denorm_min();
        case 9: return -1.0;
        case 10: return 1.0;
        case 11: return r.raw<double>();
        case 12: return base * std::ldexp(1.0, static_cast<int>(r.byte()) - 128);
        case 13: return -base;
        case 14: return static_cast<double>(static_cast<int8_t>(r.byte()));
        case 15: return std::numeric_limits<double>::max();
        case 16: return base * (1.0 + (static_cast<int8_t>(r.byte()) / 64.0));
        default: return base + static_cast<double>(static_cast<int8_t>(r.byte()));
    }
}

int32_t special_int(Reader& r) {
    switch (r.byte() % 8) {
        case 0: return 0;
        case 1: return -1;
        case 2: return std::numeric_limits<int32_t>::min();
        case 3: return std::numeric_limits<int32_t>::max();
        case 4: return r.raw<int32_t>();
        case 5: return 1 + r.byte() % 5;
        case 6: return static_cast<int32_t>(r.raw<uint16_t>());
        default: return static_cast<int8_t>(r.byte());
    }
}

double* scalar_real(Args& a, int k) {
    double* const list[] = {&a.A1, &a.B1, &a.C,  &a.D,  &a.Z1,  &a.A2, &a.B2, &a.a,
                            &a.b,  &a.c,  &a.d,  &a.ETA, &a.CV, &a.GS, &a.GW, &a.H0,
                            &a.LT, &a.HT, &a.VT, &a.VB, &a.HB,  &a.LX, &a.ME, &a.TSTART,
                            &a.MAXDT};
    return list[k % (sizeof list / sizeof list[0])];
}
constexpr int kScalarReals = 25;

int32_t* scalar_int(Args& a, int k) {
    int32_t* const list[] = {&a.KDES, &a.KFILL, &a.NS, &a.KTOP, &a.KBOT, &a.NO, &a.KINIT, &a.ND};
    return list[k % (sizeof list / sizeof list[0])];
}
constexpr int kScalarInts = 8;

// Keeps the run short: the number of steps grows with the time span over the
// largest step, so that ratio is bounded; everything else stays as given.
void bound_run_length(Args& a) {
    if (a.NO > 3 && a.NO <= kStages) a.NO = 3;
    if (a.NO >= 1 && a.NO <= 3) {
        const double span = a.OPT[a.NO - 1] - a.TSTART;
        if (std::isfinite(span) && span > 0 && !(a.MAXDT >= span / 20)) a.MAXDT = span / 20;
    }
    if (std::isfinite(a.H0) && std::fabs(a.H0) > 10) a.H0 = std::copysign(10.0, a.H0);
}

// With SLURRYSIM_FUZZ_DESCRIBE set, the arguments of the run and how it
// ended go to standard error: the way to read a reproducer.
void describe_arguments(const Args& a) {
    std::fprintf(stderr,
                 "A1=%.17g B1=%.17g C=%.17g D=%.17g Z1=%.17g KDES=%d\n"
                 "A2=%.17g B2=%.17g a=%.17g b=%.17g c=%.17g d=%.17g ETA=%.17g CV=%.17g\n"
                 "GS=%.17g GW=%.17g H0(after)=%.17g KFILL=%d NS=%d\n"
                 "KTOP(after)=%d LT=%.17g HT=%.17g VT=%.17g KBOT(after)=%d VB=%.17g HB=%.17g "
                 "LX=%.17g\nME=%.17g TSTART=%.17g NO=%d MAXDT=%.17g KINIT=%d ND=%d\n",
                 a.A1, a.B1, a.C, a.D, a.Z1, a.KDES, a.A2, a.B2, a.a, a.b, a.c, a.d, a.ETA, a.CV,
                 a.GS, a.GW, a.H0, a.KFILL, a.NS, a.KTOP, a.LT, a.HT, a.VT, a.KBOT, a.VB, a.HB,
                 a.LX, a.ME, a.TSTART, a.NO, a.MAXDT, a.KINIT, a.ND);
    for (int i = 0; i < kStages && i < 8; ++i)
        std::fprintf(stderr, "  %d: TBF=%.17g TEF=%.17g FRH=%.17g OPT=%.17g\n", i + 1, a.TBF[i],
                     a.TEF[i], a.FRH[i], a.OPT[i]);
}

void describe_end(int rc) {
    velmor_summary sum{};
    velmor_last_summary(&sum);
    std::fprintf(stderr, "rc=%d end=%d nnode=%d steps=%lld passes=%lld end_time=%.17g %s\n", rc,
                 sum.end_reason, sum.final_nnode, static_cast<long long>(sum.steps),
                 static_cast<long long>(sum.passes), sum.end_time, sum.message);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The console transcript is of no interest here, except when a
    // reproducer is being read.
    if (std::getenv("SLURRYSIM_FUZZ_DESCRIBE")) return 0;
    const int fd = ::open("/dev/null", O_WRONLY);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::close(fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    const uint8_t head = r.byte();
    Args& a = g_args;
    base_case(head % 6, a);
    const int pattern = head / 6;

    // The column is laid out once ND is known, then single pairs may be edited.
    int32_t nd_for_column = a.ND;
    struct PairEdit {
        bool elev;
        int index;
        double value;
    };
    PairEdit pair_edits[16];
    int n_pair_edits = 0;

    while (!r.empty()) {
        const int which = r.byte();
        const int k = which % (kScalarReals + kScalarInts + 5);
        if (k < kScalarReals) {
            double* x = scalar_real(a, k);
            *x = special_real(r, *x);
        } else if (k < kScalarReals + kScalarInts) {
            int32_t* x = scalar_int(a, k - kScalarReals);
            *x = special_int(r);
            if (x == &a.ND) nd_for_column = a.ND;
        } else if (k < kScalarReals + kScalarInts + 4) {
            double* arrays[] = {a.TBF, a.TEF, a.FRH, a.OPT};
            double* arr = arrays[k - kScalarReals - kScalarInts];
            const int i = r.byte() % kStages;
            arr[i] = special_real(r, arr[i]);
        } else {
            const uint8_t sel = r.byte();
            const int index = r.raw<uint16_t>() % kNodes;
            const double value = special_real(r, 1.0);
            if (n_pair_edits < 16) pair_edits[n_pair_edits++] = {(sel & 1) != 0, index, value};
        }
    }

    const int nd = nd_for_column < 0 ? 0 : (nd_for_column > kNodes ? kNodes : nd_for_column);
    column(nd, pattern);
    for (int i = 0; i < n_pair_edits; ++i)
        (pair_edits[i].elev ? g_ELEV : g_VOID)[pair_edits[i].index] = pair_edits[i].value;
    bound_run_length(a);

    const double unwritten = -7777.0;
    set_all(g_RNODE, VELMOR_PROFILE_CAPACITY, unwritten);
    set_all(g_RELEV, VELMOR_PROFILE_CAPACITY, unwritten);
    set_all(g_RVOID, VELMOR_PROFILE_CAPACITY, unwritten);
    set_all(g_RHGT, VELMOR_CALL_CAPACITY, unwritten);
    set_all(g_RTIME, VELMOR_CALL_CAPACITY, unwritten);
    for (double* s : {g_CTIME, g_CDEPTH, g_CHGT, g_CVTOT, g_CVCRK, g_CVFLU, g_CLOSS, g_CRATE})
        set_all(s, VELMOR_SERIES_CAPACITY, unwritten);
    g_HSOLID = g_TDES = g_TSWE = unwritten;

    const bool describe = std::getenv("SLURRYSIM_FUZZ_DESCRIBE") != nullptr;
    if (describe) describe_arguments(a);
    const int rc = velmor_run(&a.A1, &a.B1, &a.C, &a.D, &a.Z1, &a.KDES, &a.A2, &a.B2, &a.a, &a.b,
                              &a.c, &a.d, &a.ETA, &a.CV, &a.GS, &a.GW, &a.H0, &a.KFILL, &a.NS,
                              a.TBF, a.TEF, a.FRH, &a.KTOP, &a.LT, &a.HT, &a.VT, &a.KBOT, &a.VB,
                              &a.HB, &a.LX, &a.ME, &a.TSTART, &a.NO, a.OPT, &a.MAXDT, &a.KINIT,
                              &a.ND, g_VOID, g_ELEV, g_RNODE, g_RELEV, g_RVOID, g_RHGT, g_RTIME,
                              g_CTIME, g_CDEPTH, g_CHGT, g_CVTOT, g_CVCRK, g_CVFLU, g_CLOSS,
                              g_CRATE, &g_HSOLID, &g_TDES, &g_TSWE);
    if (describe) describe_end(rc);
    // The files are writable here, so a run ends normally or in a fatal stop.
    if (rc != 0 && rc != 1) __builtin_trap();
    return 0;
}
