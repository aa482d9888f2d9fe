// The 55 arguments of one call of velmor_run or VELMOR, held as a host holds
// them: every array with the room the public header documents, in the order
// of the call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "slurrysim/velmor.h"

namespace slurrysim {
struct VelmorArgs;
}

namespace slurrysim::support {

// What a result slot holds until the run writes it.
constexpr double kUnsetResult = -7777.0;

// The storage of the public header: trivial, so that it may live in memory
// shared with a forked child, whose written-back values the test then reads.
// About 1.7 MB: keep it on the heap (make_arguments) or in shared memory.
using ArgumentStorage = ::velmor_arguments;

// Every input 0, every result (arrays and the three written-back reals) at
// `unset`.
void clear_arguments(ArgumentStorage& args, double unset = kUnsetResult);
std::unique_ptr<ArgumentStorage> make_arguments(double unset = kUnsetResult);

// The soil of the reference runs with water on top and an impervious
// bottom, no desiccation, a fresh column at the initial void ratio; the
// layer, the filling and the output times are the test's own.
void use_reference_soil(ArgumentStorage& args);
// A short run of a fresh column of the reference soil: 2 m, no filling, two
// output times (10 and 100), steps of at most 5.
void use_short_run(ArgumentStorage& args);

int run_velmor(ArgumentStorage& args);   // velmor_run on the storage
void call_VELMOR(ArgumentStorage& args);  // VELMOR on the storage
VelmorArgs argument_pointers(ArgumentStorage& args);

// ---- The arguments by position ----------------------------------------------

enum class ArgumentKind {
    Real,     // a real scalar
    Int,      // an integer scalar
    Stage,    // a filling-stage or output-time array
    Node,     // a node array
    Profile,  // a condensed profile result
    PerCall,  // one value per results-writer call
    Series,   // a desiccation series
    Summary,  // a written-back real scalar
};

struct ArgumentSpec {
    std::string_view name;
    ArgumentKind kind;
    int use;  // VELMOR_IN, VELMOR_INOUT or VELMOR_OUT
};

constexpr int kArgumentCount = VELMOR_ARGUMENT_COUNT;
extern const std::array<ArgumentSpec, kArgumentCount> kArguments;

// The room of an array argument, 0 for a scalar.
std::size_t room(ArgumentKind kind);
inline bool is_array(ArgumentKind kind) { return room(kind) > 0; }
bool is_result(ArgumentKind kind);
// The position of the argument of that name, -1 when there is none.
int argument_index(std::string_view name);

// The storage of argument k: reals and arrays as double, integers as int32_t
// (nullptr for the other type).
double* real_at(ArgumentStorage& args, int k);
int32_t* int_at(ArgumentStorage& args, int k);

}  // namespace slurrysim::support
