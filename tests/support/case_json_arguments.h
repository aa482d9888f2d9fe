// The arguments of a reference run's case.json, as a host gives them: a
// scalar not given is 0, an array given shorter is padded with 0.0 to its
// room, and every result (scalar or array) starts at -7777.0. Header only,
// for the small hosts (benchmarks, the valgrind host) that link nothing of
// the test support.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "slurrysim/velmor.h"

namespace slurrysim::support {

inline void fill_arguments(const nlohmann::json& args, velmor_arguments& x) {
    auto scalar = [&](const char* name, auto& out, int use) {
        using T = std::remove_reference_t<decltype(out)>;
        out = use == VELMOR_OUT ? static_cast<T>(-7777.0) : args.value(name, T{});
    };
    auto array = [&](const char* name, double* out, int room, int use) {
        std::vector<double> v;
        if (use != VELMOR_OUT) v = args.value(name, std::vector<double>{});
        v.resize(static_cast<std::size_t>(room), use == VELMOR_OUT ? -7777.0 : 0.0);
        std::copy(v.begin(), v.end(), out);
    };
#define FILL_SCALAR_(name, room, use) scalar(#name, x.name, use);
#define FILL_ARRAY_(name, room, use) array(#name, x.name, room, use);
#define FILL_(shape, type, name, room, use, context) FILL_##shape##_(name, room, use)
    VELMOR_ARGUMENT_TABLE(FILL_, VELMOR_NO_SEPARATOR, ~)
#undef FILL_
#undef FILL_ARRAY_
#undef FILL_SCALAR_
}

}  // namespace slurrysim::support
