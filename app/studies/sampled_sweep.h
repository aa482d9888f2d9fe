// The cases of a sampled sweep: the base case with its uncertain values
// drawn, every one checked by the case reader before anything runs.
#pragma once

#include <string>
#include <toml++/toml.h>
#include <vector>

#include "case/case.h"
#include "case/key_path.h"
#include "studies/sampling.h"

namespace slurrysim::app {

struct SampledCase {
    std::vector<double> values;       // one per sampled key
    std::vector<std::string> texts;   // the same, as set into the case
    std::string toml;                 // the case as it runs, for its folder's case.toml
    Case c;
};

// The redraws allowed to one sample before the sweep gives up on its
// distributions: a range refused so often means the distribution lies
// mostly outside what the key allows.
constexpr int kRedrawLimit = 100;

// Draws the samples of `plan` into copies of `base` (the case file at
// `case_path`) and reads each. The case with every key at its median must
// be valid; a sample that is not is drawn again, the keys refused on their
// own (or, when none is, every key of the sample) counted in `redraws`.
// False with `errors` when the plan or the case is bad or a sample stays
// bad after kRedrawLimit redraws. `central`, when given, receives the case
// at the medians.
bool draw_sampled_cases(const toml::table& base, const std::string& case_path, const SamplingPlan& plan,
                        std::vector<SampledCase>& out, std::vector<std::size_t>& redraws,
                        std::vector<std::string>& errors, Case* central = nullptr);

}  // namespace slurrysim::app
