// The table of the 55 arguments and their storage. Free of the library and
// of POSIX, so that the Windows test host, which loads the DLL, uses it too.
#include "support/argument_storage.h"

#include <algorithm>
#include <type_traits>

namespace slurrysim::support {

// Expands the public header's argument table into kArguments, which gives a name, kind and use for
// each position in the call. The lookups and the clearing work from that table, pairing a position
// with the address at the same place in the call's argument list. Table and address list must
// therefore keep one order. The storage has to stay trivial because it may live in memory shared
// with a forked child.
static_assert(std::is_trivial_v<ArgumentStorage>);

namespace {

// The kind of an argument, from its type, room and use in the table.
constexpr ArgumentKind kind_of(bool is_int, std::size_t room, int use) {
    // The order of the tests matters: integers leave first, then scalars (room 0), then arrays by
    // capacity. Arrays matching none of the three capacities are told apart by use alone, so an
    // in-out one counts as Node and is cleared to 0, not to the unset mark.
    if (is_int) return ArgumentKind::Int;
    if (room == 0) return use == VELMOR_OUT ? ArgumentKind::Summary : ArgumentKind::Real;
    if (room == VELMOR_STAGE_CAPACITY) return ArgumentKind::Stage;
    if (room == VELMOR_PROFILE_CAPACITY) return ArgumentKind::Profile;
    if (room == VELMOR_CALL_CAPACITY) return ArgumentKind::PerCall;
    return use == VELMOR_OUT ? ArgumentKind::Series : ArgumentKind::Node;
}

}  // namespace

#define SLURRYSIM_ARG_SPEC_(shape, type, name, room, use, context) \
    {#name, kind_of(std::is_same_v<type, int32_t>, room, use), use}
const std::array<ArgumentSpec, kArgumentCount> kArguments = {{
    VELMOR_ARGUMENT_TABLE(SLURRYSIM_ARG_SPEC_, VELMOR_COMMA, ~)}};
#undef SLURRYSIM_ARG_SPEC_

namespace {

std::array<void*, kArgumentCount> addresses(ArgumentStorage& x) { return {VELMOR_ARGUMENTS_OF(&x)}; }

}  // namespace

std::size_t room(ArgumentKind kind) {
    switch (kind) {
        case ArgumentKind::Stage: return VELMOR_STAGE_CAPACITY;
        case ArgumentKind::Node: return VELMOR_NODE_CAPACITY;
        case ArgumentKind::Profile: return VELMOR_PROFILE_CAPACITY;
        case ArgumentKind::PerCall: return VELMOR_CALL_CAPACITY;
        case ArgumentKind::Series: return VELMOR_SERIES_CAPACITY;
        default: return 0;
    }
}

bool is_result(ArgumentKind kind) {
    return kind == ArgumentKind::Profile || kind == ArgumentKind::PerCall || kind == ArgumentKind::Series ||
           kind == ArgumentKind::Summary;
}

int argument_index(std::string_view name) {
    for (int k = 0; k < kArgumentCount; ++k)
        if (kArguments[static_cast<std::size_t>(k)].name == name) return k;
    return -1;
}

// Requires 0 <= k < kArgumentCount, with no check here, so a caller must catch the -1 of
// argument_index first.
double* real_at(ArgumentStorage& args, int k) {
    if (kArguments[static_cast<std::size_t>(k)].kind == ArgumentKind::Int) return nullptr;
    return static_cast<double*>(addresses(args)[static_cast<std::size_t>(k)]);
}

int32_t* int_at(ArgumentStorage& args, int k) {
    if (kArguments[static_cast<std::size_t>(k)].kind != ArgumentKind::Int) return nullptr;
    return static_cast<int32_t*>(addresses(args)[static_cast<std::size_t>(k)]);
}

void clear_arguments(ArgumentStorage& args, double unset) {
    for (int k = 0; k < kArgumentCount; ++k) {
        const ArgumentKind kind = kArguments[static_cast<std::size_t>(k)].kind;
        if (kind == ArgumentKind::Int) {
            *int_at(args, k) = 0;
            continue;
        }
        double* p = real_at(args, k);
        // A scalar has room 0, so the max makes the fill write exactly one double: 0 for a Real,
        // `unset` for a Summary.
        std::fill(p, p + std::max<std::size_t>(room(kind), 1), is_result(kind) ? unset : 0.0);
    }
}

std::unique_ptr<ArgumentStorage> make_arguments(double unset) {
    auto args = std::make_unique<ArgumentStorage>();
    clear_arguments(*args, unset);
    return args;
}

void use_reference_soil(ArgumentStorage& x) {
    x.A1 = 7.72, x.B1 = -0.22, x.C = 1e-7, x.D = 4.65, x.Z1 = 0.022;
    x.GS = 2.82, x.GW = 9.81;
    x.KDES = 2;
    x.KTOP = 2;
    x.KBOT = 1;
    x.ME = 1.5;
    x.KINIT = 2;
}

// Sets only the fields named here and in use_reference_soil; the rest keep their values, so clear
// a reused storage first.
void use_short_run(ArgumentStorage& x) {
    use_reference_soil(x);
    x.H0 = 2.0;
    x.KFILL = 2;
    x.NO = 2;
    x.OPT[0] = 10.0;
    x.OPT[1] = 100.0;
    x.MAXDT = 5.0;
}

}  // namespace slurrysim::support
