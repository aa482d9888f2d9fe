// Fuzz target: velmor_run with argument values taken from the fuzz input,
// the library built with its bounds checks on (fuzz/CMakeLists.txt).
//
// The input picks one of a few sound base cases and then overwrites any of
// the 55 arguments, one edit after another, with arbitrary values: NaN,
// infinities, zeros, negatives, huge and tiny values, raw bit patterns,
// arbitrary codes and counts. Only what decides the length of a run is
// bounded, so that one input runs in well under a second: at most three
// output times, and a largest step of at least 1/20 of the time span, and an initial
// height of at most 10 (a finite one); a run that still goes on too long is
// stopped through the record hook.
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
constexpr double kUnwritten = -7777.0;  // a result slot the run did not write

void set_all(double* x, int n, double v) {
    for (int i = 0; i < n; ++i) x[i] = v;
}

// Every argument on its own; every array in an allocation of its own of
// exactly its documented room, so the address sanitizer sees a write one
// element past the end (or before the start) as a heap overflow.
namespace arg {
#define DEFINE_SCALAR_(type, name, room) type name;
#define DEFINE_ARRAY_(type, name, room) type* const name = new type[room];
#define DEFINE_(shape, type, name, room, use, context) DEFINE_##shape##_(type, name, room)
VELMOR_ARGUMENT_TABLE(DEFINE_, VELMOR_NO_SEPARATOR, ~)
#undef DEFINE_
#undef DEFINE_ARRAY_
#undef DEFINE_SCALAR_
}  // namespace arg

// The arguments an edit can reach, in the order of the call: the input
// scalars of each type and the stage arrays.
struct Editable {
    double* real[VELMOR_ARGUMENT_COUNT];
    int n_real = 0;
    int32_t* integer[VELMOR_ARGUMENT_COUNT];
    int n_int = 0;
    double* stage[VELMOR_ARGUMENT_COUNT];
    int n_stage = 0;
    void add(double* p, int use) {
        if (use != VELMOR_OUT) real[n_real++] = p;
    }
    void add(int32_t* p, int use) {
        if (use != VELMOR_OUT) integer[n_int++] = p;
    }
    void add_array(double* p, int room, int use) {
        if (use != VELMOR_OUT && room == kStages) stage[n_stage++] = p;
    }
};

const Editable& editable() {
    static const Editable e = [] {
        Editable x;
#define ADD_SCALAR_(name, room, use) x.add(&arg::name, use);
#define ADD_ARRAY_(name, room, use) x.add_array(arg::name, room, use);
#define ADD_(shape, type, name, room, use, context) ADD_##shape##_(name, room, use)
        VELMOR_ARGUMENT_TABLE(ADD_, VELMOR_NO_SEPARATOR, ~)
#undef ADD_
        return x;
    }();
    return e;
}

// Every input scalar and stage array 0 (the node arrays are laid out by
// `column`), every result at `unwritten`.
void clear_arguments(double unwritten) {
#define CLEAR_SCALAR_(type, name, room, use) arg::name = static_cast<type>(use == VELMOR_OUT ? unwritten : 0.0);
#define CLEAR_ARRAY_(type, name, room, use) \
    if (use == VELMOR_OUT || room == kStages) set_all(arg::name, room, use == VELMOR_OUT ? unwritten : 0.0);
#define CLEAR_(shape, type, name, room, use, context) CLEAR_##shape##_(type, name, room, use)
    VELMOR_ARGUMENT_TABLE(CLEAR_, VELMOR_NO_SEPARATOR, ~)
#undef CLEAR_
#undef CLEAR_ARRAY_
#undef CLEAR_SCALAR_
}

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

// The soil of the reference runs (kPa, m, day) and a fresh column.
void base_fresh() {
    clear_arguments(kUnwritten);
    arg::A1 = 7.72;
    arg::B1 = -0.22;
    arg::C = 1e-7;
    arg::D = 4.65;
    arg::Z1 = 0.022;
    arg::KDES = 2;
    arg::GS = 2.82;
    arg::GW = 9.81;
    arg::H0 = 5.0;
    arg::KFILL = 2;
    arg::KTOP = 2;
    arg::KBOT = 1;
    arg::ME = 1.5;
    arg::NO = 3;
    arg::OPT[0] = 10.0;
    arg::OPT[1] = 30.0;
    arg::OPT[2] = 100.0;
    arg::MAXDT = 5.0;
    arg::KINIT = 2;
}

void base_case(int which) {
    base_fresh();
    switch (which) {
        case 1:  // staged filling with a rate, an instantaneous and a pause stage
            arg::H0 = 1.0;
            arg::KFILL = 1;
            arg::NS = 4;
            arg::TBF[0] = 0.0, arg::TEF[0] = 60.0, arg::FRH[0] = 0.02;
            arg::TBF[1] = 60.0, arg::TEF[1] = 120.0, arg::FRH[1] = 0.0;
            arg::TBF[2] = 120.0, arg::TEF[2] = 120.0, arg::FRH[2] = 0.5;
            arg::TBF[3] = 120.0, arg::TEF[3] = 300.0, arg::FRH[3] = 0.01;
            arg::OPT[0] = 30.0, arg::OPT[1] = 125.0, arg::OPT[2] = 200.0;
            break;
        case 2:  // continuation of a given column, pervious bottom
            arg::H0 = 0.0;
            arg::KBOT = 3;
            arg::TSTART = 1000.0;
            arg::OPT[0] = 1010.0, arg::OPT[1] = 1100.0, arg::OPT[2] = 1500.0;
            arg::MAXDT = 10.0;
            arg::KINIT = 1;
            arg::ND = 13;
            break;
        case 3:  // desiccation under evaporation
            arg::H0 = 1.0;
            arg::KDES = 1;
            arg::KTOP = 1;
            arg::VT = 0.01;
            arg::A2 = 10.0, arg::B2 = -0.3;
            arg::a = 0.1, arg::b = 0.05, arg::c = 1.0, arg::d = 1.0 / 6.0;
            arg::ETA = 0.5;
            arg::CV = 8.0;
            arg::ME = 2.0;
            arg::OPT[0] = 0.1, arg::OPT[1] = 0.2, arg::OPT[2] = 0.3;
            arg::MAXDT = 1.0;
            break;
        case 4:  // pressure head at the bottom, surcharge on top
            arg::KBOT = 2;
            arg::HB = 3.0;
            arg::LT = 10.0;
            break;
        case 5:  // velocity at the bottom, evaporation on top
            arg::KBOT = 4;
            arg::VB = -0.001;
            arg::KTOP = 1;
            arg::VT = 0.002;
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
            arg::VOID[i] = e[j] + (x - j) * (e[j + 1] - e[j]);
            arg::ELEV[i] = (0.2 + 0.2 * x) * scale;
        } else {
            arg::ELEV[i] = 0.0;
            arg::VOID[i] = 0.0;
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

// Keeps the run short: the number of steps grows with the time span over the
// largest step, so that ratio is bounded; everything else stays as given.
void bound_run_length() {
    if (arg::NO > 3 && arg::NO <= kStages) arg::NO = 3;
    if (arg::NO >= 1 && arg::NO <= 3) {
        const double span = arg::OPT[arg::NO - 1] - arg::TSTART;
        if (std::isfinite(span) && span > 0 && !(arg::MAXDT >= span / 20)) arg::MAXDT = span / 20;
    }
    if (std::isfinite(arg::H0) && std::fabs(arg::H0) > 10) arg::H0 = std::copysign(10.0, arg::H0);
}

// With SLURRYSIM_FUZZ_DESCRIBE set, the arguments of the run and how it
// ended go to standard error: the way to read a reproducer.
void describe_arguments() {
    int column = 0;
    auto put = [&](const char* name, double x) {
        std::fprintf(stderr, "%s=%.17g%s", name, x, ++column % 6 == 0 ? "\n" : " ");
    };
#define PUT_SCALAR_(name, use) \
    if (use != VELMOR_OUT) put(#name, static_cast<double>(arg::name));
#define PUT_ARRAY_(name, use)
#define PUT_(shape, type, name, room, use, context) PUT_##shape##_(name, use)
    VELMOR_ARGUMENT_TABLE(PUT_, VELMOR_NO_SEPARATOR, ~)
#undef PUT_
#undef PUT_ARRAY_
#undef PUT_SCALAR_
    std::fprintf(stderr, "\n");
    for (int i = 0; i < kStages && i < 8; ++i)
        std::fprintf(stderr, "  %d: TBF=%.17g TEF=%.17g FRH=%.17g OPT=%.17g\n", i + 1, arg::TBF[i],
                     arg::TEF[i], arg::FRH[i], arg::OPT[i]);
}

// The work a run may do, in nodes times accepted steps. A run whose step
// collapses, or one on a grid of thousands of nodes, is stopped after it as
// a host would stop it, so that every input runs in about a second under
// the sanitizers, and the end of a stopped run is fuzzed too.
constexpr long long kNodeStepBudget = 100'000;
long long g_node_steps = 0;

int stop_past_budget(const velmor_record* r, void*) {
    if (r->kind != VELMOR_RECORD_STEP) return 0;
    g_node_steps += r->nnode;
    return g_node_steps > kNodeStepBudget ? 1 : 0;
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
    base_case(head % 6);
    const int pattern = head / 6;

    // The column is laid out once ND is known, then single pairs may be edited.
    int32_t nd_for_column = arg::ND;
    struct PairEdit {
        bool elev;
        int index;
        double value;
    };
    PairEdit pair_edits[16];
    int n_pair_edits = 0;

    while (!r.empty()) {
        const int which = r.byte();
        const Editable& e = editable();
        const int k = which % (e.n_real + e.n_int + e.n_stage + 1);
        if (k < e.n_real) {
            double* x = e.real[k];
            *x = special_real(r, *x);
        } else if (k < e.n_real + e.n_int) {
            int32_t* x = e.integer[k - e.n_real];
            *x = special_int(r);
            if (x == &arg::ND) nd_for_column = arg::ND;
        } else if (k < e.n_real + e.n_int + e.n_stage) {
            double* arr = e.stage[k - e.n_real - e.n_int];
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
        (pair_edits[i].elev ? arg::ELEV : arg::VOID)[pair_edits[i].index] = pair_edits[i].value;
    bound_run_length();

    const bool describe = std::getenv("SLURRYSIM_FUZZ_DESCRIBE") != nullptr;
    if (describe) describe_arguments();
#define ADDRESS_SCALAR_(name) &arg::name
#define ADDRESS_ARRAY_(name) arg::name
#define ADDRESS_(shape, type, name, room, use, context) ADDRESS_##shape##_(name)
    g_node_steps = 0;
    velmor_set_record_hook(stop_past_budget, nullptr);
    const int rc = velmor_run(VELMOR_ARGUMENT_TABLE(ADDRESS_, VELMOR_COMMA, ~));
#undef ADDRESS_
    if (describe) describe_end(rc);
    // The files are writable here, so a run ends normally or in a fatal stop.
    if (rc != 0 && rc != 1) __builtin_trap();
    return 0;
}
