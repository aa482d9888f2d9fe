#include "studies/sampled_sweep.h"

#include <filesystem>
#include <sstream>

#include "case/case_file.h"
#include "base/number_text.h"

namespace slurrysim::app {
namespace fs = std::filesystem;
namespace {

struct Attempt {
    CaseRead read;
    std::string toml;
    std::string why;  // a path that leads nowhere: no redraw mends that
};

// The reader's messages without the line: it is a line of the case as
// sampled, not of the file the user wrote.
std::string without_line(const std::string& e, const std::string& path) {
    if (e.rfind(path + ":", 0) != 0) return e;
    std::size_t i = path.size() + 1;
    while (i < e.size() && e[i] >= '0' && e[i] <= '9') ++i;
    return i + 1 < e.size() && e[i] == ':' && e[i + 1] == ' ' ? e.substr(i + 2) : e;
}

Attempt try_values(const toml::table& base, const std::string& case_path, const SamplingPlan& plan,
                   const std::vector<double>& values) {
    Attempt a;
    toml::table t = base;
    for (std::size_t k = 0; k < plan.keys.size() && a.why.empty(); ++k)
        a.why = set_path(t, plan.keys[k].key, shortest(values[k]));
    if (!a.why.empty()) return a;
    std::ostringstream s;
    s << t << '\n';
    a.toml = s.str();
    a.read = read_case_text(a.toml, case_path);
    return a;
}

}  // namespace

bool draw_sampled_cases(const toml::table& base_in, const std::string& case_path, const SamplingPlan& plan,
                        std::vector<SampledCase>& out, std::vector<std::size_t>& redraws,
                        std::vector<std::string>& errors, Case* central_case) {
    Sampler sampler;
    std::string why;
    if (plan.samples < 1) {
        errors.push_back("--samples must be 1 or more");
        return false;
    }
    if (!sampler.start(plan, why)) {
        errors.push_back(why);
        return false;
    }
    // The case file of a sample lives in its own folder: a relative
    // [initial] from is made absolute, and the name is kept.
    toml::table base = base_in;
    if (auto* from = base.at_path("initial.from").as_string()) {
        const fs::path p(from->get());
        if (p.is_relative())
            *from = (fs::absolute(fs::path(case_path)).parent_path() / p).lexically_normal().string();
    }

    const std::vector<double> central = sampler.central();
    Attempt mid = try_values(base, case_path, plan, central);
    if (!mid.why.empty()) {
        errors.push_back(mid.why);
        return false;
    }
    if (!mid.read.ok()) {
        // Not a matter of chance: the case is bad with every key at its median.
        for (const auto& e : mid.read.errors)
            errors.push_back("with every sampled key at its median: " + without_line(e, case_path));
        return false;
    }
    if (!base.contains("name")) base.insert("name", mid.read.value.name);
    if (central_case) *central_case = mid.read.value;

    redraws.assign(plan.keys.size(), 0);
    out.clear();
    out.reserve(plan.samples);
    for (std::size_t i = 0; i < plan.samples; ++i) {
        Attempt a;
        for (int tries = 0;; ++tries) {
            a = try_values(base, case_path, plan, sampler.row(i));
            if (a.read.ok()) break;
            if (tries == kRedrawLimit) {
                errors.push_back("sample " + std::to_string(i + 1) + " was still refused after " +
                                 std::to_string(kRedrawLimit) +
                                 " redraws: the distributions lie mostly outside what the keys allow");
                for (const auto& e : a.read.errors)
                    errors.push_back("sample " + std::to_string(i + 1) + ": " + without_line(e, case_path));
                return false;
            }
            // Which keys are refused on their own, the others at their medians.
            std::vector<std::size_t> bad;
            for (std::size_t k = 0; k < plan.keys.size(); ++k) {
                std::vector<double> v = central;
                v[k] = sampler.row(i)[k];
                if (!try_values(base, case_path, plan, v).read.ok()) bad.push_back(k);
            }
            if (bad.empty())
                for (std::size_t k = 0; k < plan.keys.size(); ++k) bad.push_back(k);
            for (std::size_t k : bad) {
                sampler.redraw(i, k);
                ++redraws[k];
            }
        }
        SampledCase s;
        s.values = sampler.row(i);
        for (double x : s.values) s.texts.push_back(shortest(x));
        s.toml = a.toml;
        s.c = std::move(a.read.value);
        out.push_back(std::move(s));
    }
    return true;
}

}  // namespace slurrysim::app
