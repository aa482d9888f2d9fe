#include "call/steady_height.h"

#include <memory>
#include <mutex>

#include "call/arguments.h"
#include "slurrysim/velmor.h"

namespace slurrysim::app {
namespace {

std::string trimmed(const char* text) {
    std::string s(text);
    const auto b = s.find_first_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

SteadyHeight library_steady_height(const Case& c) {
    // The library takes one call at a time in a process: this one's threads
    // wait for their turn rather than be refused.
    static std::mutex turn;
    auto args = std::make_unique<Arguments>();
    to_arguments(c, *args);
    velmor_steady out{};
    int rc;
    {
        const std::lock_guard<std::mutex> hold(turn);
        rc = velmor_steady_height(VELMOR_ARGUMENTS_OF(args.get()), &out);
    }
    SteadyHeight s;
    s.nominal_height = out.nominal_height;
    if (rc == VELMOR_OK && out.found == 1) {
        s.found = true;
        s.height = out.height;
    } else if (rc == VELMOR_FATAL) {
        s.why_not = "the library stops the run: " + trimmed(out.message);
    } else if (rc == VELMOR_BUSY) {
        s.why_not = "it could not be computed: another call of the library is running in this process";
    }
    return s;
}

SteadyHeight continuation_steady_height(const Case& c) {
    SteadyHeight out;
    if (c.desiccation || c.top == TopType::evaporation) {
        out.why_not = "evaporation at the top: the column has no steady state";
        return out;
    }
    if (c.profile.size() < 2 || c.profile.size() > VELMOR_NODE_CAPACITY) {
        out.why_not = "the given column has too few points for a steady state";
        return out;
    }
    out = library_steady_height(c);
    if (!out.found && out.why_not.empty()) out.why_not = "no steady state was found for the given column";
    return out;
}

std::optional<double> steady_state_height(const Case& c, const SteadyHeight& s, std::string& why) {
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
    if (s.found) return s.height;
    why = s.why_not.empty() ? "the library found none" : s.why_not;
    return std::nullopt;
}

}  // namespace slurrysim::app
