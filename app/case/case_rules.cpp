/*
 * Checks the values of a case against one another, after each has been read on its own, and
 * reports each broken rule at the place where the value was written. The Origins decide which
 * groups of rules run: a group is skipped when a value it depends on was refused. One group does
 * more than check: it turns the filling stages into the slots, pauses included, that later code
 * steps through. The limits on a number's size are also offered on their own, for a single value.
 */
#include "case/case_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/number_text.h"
#include "slurrysim/velmor.h"

namespace slurrysim::app {
namespace {

// Six digits, so that two values that break a rule by little still look different in a message.
std::string num(double x) { return significant(x, 6); }

// Lives for one call of apply() and holds only references. The one thing it changes in the case is
// the list of slots.
class Rules {
public:
    Rules(Case& c, const Origins& o, Problems& p) : c_(c), o_(o), p_(p) {}

    // A rule is applied only when the values it ties together were read
    // well on their own, so that a bad value gives one message, not many.
    void apply() {
        // C and D are not asked for here but inside soil(), so a bad C does not keep ME from being
        // checked.
        if (good("soil.A1") && good("soil.B1") && good("soil.Z1") && good("soil.ME")) soil();
        // Br must have been given: left out, the single law holds and there is nothing to compare.
        if (good("soil.B1") && good("soil.Br")) recompression();
        if (good("initial.profile") && c_.profile_has_sp && !c_.has_Br)
            add("initial.profile", "[initial] profile",
                "gives preconsolidation stresses, which only a case with [soil] Br (the recompression "
                "branch) uses");
        // fine() and not good(), because these keys may be left out: LT, for one, then has its
        // default of 0.
        if (fine("layer.H0") && fine("top.type") && fine("top.LT")) layer_and_top();
        if (all_stages_good() && fine("time.start") && fine("layer.H0")) stages();
        if (good("time.outputs") && fine("time.start")) outputs();
        // Picks the key the column came from. With neither key in the file the lookup fails and
        // the check is skipped.
        if (good(c_.from.empty() ? "initial.profile" : "initial.from") && fine("layer.H0")) profile();
        // The outputs need only be fine here, since a plan may do without them; plan() asks again
        // before it uses them.
        if (good("phase") && all_phases_good() && fine("time.start") && fine("time.outputs")) plan();
    }

private:
    // True only for a value that was given and passed its own checks; one left out counts as not
    // good.
    bool good(const std::string& id) const {
        auto it = o_.find(id);
        return it != o_.end() && it->second.ok;
    }
    // Absent (a default holds) or good.
    bool fine(const std::string& id) const {
        auto it = o_.find(id);
        return it == o_.end() || it->second.ok;
    }
    // The map is sorted, so the entries with this prefix stand together and the walk can stop at
    // the first other one. The prefix has 14 characters, so a dot found from there on marks a key
    // within a stage: "filling.stage.2" is tested, "filling.stage.2.rate" is passed over. Without
    // stages the answer is true.
    bool all_stages_good() const {
        for (auto it = o_.lower_bound("filling.stage."); it != o_.end() && it->first.rfind("filling.stage.", 0) == 0; ++it)
            if (it->first.find('.', 14) == std::string::npos && !it->second.ok) return false;
        return true;
    }

    // Works like all_stages_good(), with a prefix of 6 characters: "phase.2" is tested,
    // "phase.2.until" is not.
    bool all_phases_good() const {
        for (auto it = o_.lower_bound("phase."); it != o_.end() && it->first.rfind("phase.", 0) == 0; ++it)
            if (it->first.find('.', 6) == std::string::npos && !it->second.ok) return false;
        return true;
    }

    Origin at(const std::string& id) const {
        auto it = o_.find(id);
        return it == o_.end() ? Origin{} : it->second;
    }
    // Shows the text as the user wrote it, not the number read from it. A value that was left out
    // has no text, and the message then goes straight from the label to the reason.
    void add(const std::string& id, const std::string& label, const std::string& why) {
        const Origin o = at(id);
        p_.add(o.line, o.text.empty() ? label + ": " + why : label + " = " + o.text + ": " + why, id);
    }

    void soil() {
        // With A1 = 5, Z1 = 0.01 and B1 = -0.2 this is 5 * 2.512 = 12.56. Each of the three can be
        // fine alone and the power still overflow or vanish.
        const double E0 = zero_stress_void_ratio(c_.A1, c_.B1, c_.Z1);
        // Both are positive: 0 is as far beyond a run as an overflow.
        const auto carried = [](double x) { return x >= kSmallestSize && x <= kLargestSize; };
        // The permeability and the limit on ME below both build on E0, so without a usable one
        // they would only repeat the same trouble.
        if (!carried(E0)) {
            add("soil.B1", "[soil] B1",
                "the void ratio at zero stress E0 = A1 Z1^B1 = " + num(E0) + " (A1 = " + num(c_.A1) +
                    ", Z1 = " + num(c_.Z1) + ") " + size_words(E0));
            return;
        }
        if (good("soil.C") && good("soil.D")) {
            // The exponent can carry this out of range on its own: E0 = 10 with D = 400 is already
            // infinite in a double.
            const double K0 = c_.C * std::pow(E0, c_.D);
            if (!carried(K0))
                add("soil.D", "[soil] D",
                    "the permeability at zero stress C E0^D = " + num(K0) + " (C = " + num(c_.C) + ", E0 = " +
                        num(E0) + ") " + size_words(K0));
        }
        // ME is the void ratio at which the run stops, so a column that starts at or below it
        // could not run. Written as a negation, the test refuses equality too.
        if (!(c_.ME < E0))
            add("soil.ME", "[soil] ME",
                "must be less than the void ratio at zero stress E0 = A1 Z1^B1 = " + num(E0));
    }

    // With B1 = -0.2, a Br of -0.2 or -0.05 passes, while -0.3 and 0 are refused.
    void recompression() {
        if (!(c_.Br >= c_.B1 && c_.Br < 0.0))
            add("soil.Br", "[soil] Br",
                "must lie from B1 = " + num(c_.B1) + " (the single law) up to, not at, 0: the recompression "
                "branch is stiffer than the virgin line, and a flat one (0) gives no stress for a void ratio");
    }

    void layer_and_top() {
        // The test for an empty plan must come first, as front() needs an element. A column may
        // start with no height only if a stage or a first fill phase brings material.
        const bool plan_fills_first = !c_.phases.empty() && c_.phases.front().kind == PhaseKind::fill;
        // A phase that was refused is not in the plan: whether the plan fills
        // first is then unknown, and its own message says what is wrong.
        if (!c_.continuation && good("layer.H0") && c_.H0 == 0.0 && c_.stages.empty() && !plan_fills_first &&
            fine("phase") && all_phases_good())
            add("layer.H0", "[layer] H0",
                c_.phases.empty() ? "must be greater than 0 unless [[filling.stage]] brings material"
                                  : "must be greater than 0 unless the first [[phase]] is a fill");
        if (c_.stages.empty()) return;
        if (c_.desiccation)
            add("desiccation", "[desiccation]",
                "cannot be combined with [[filling.stage]]: the column does not desiccate "
                "while it is being filled");
        // At most one message about [top]: under evaporation LT is not looked at.
        if (c_.top == TopType::evaporation)
            add("top.type", "[top] type", "must be \"surcharge\" with [[filling.stage]]: "
                                          "evaporation cannot act on a column being filled");
        else if (c_.LT != 0.0)
            add("top.LT", "[top] LT", "must be 0 with [[filling.stage]]: fresh material "
                                      "cannot be placed under a surcharge");
    }

    // Walks the stages in file order and lays out the slots without gaps. With start = 0 and
    // stages 0 to 10 and 15 to 20 the slots are 0 to 10, a pause 10 to 15 at rate 0, and 15 to 20.
    // It appends to the list, so the list must be empty beforehand.
    void stages() {
        double prev_end = c_.start;
        bool ok = true;
        for (std::size_t i = 0; i < c_.stages.size(); ++i) {
            const Stage& s = c_.stages[i];
            const std::string id = "filling.stage." + std::to_string(i + 1);
            const std::string where = "[[filling.stage]] " + std::to_string(i + 1);
            const char* b = s.at_once ? "at" : "begin";
            // A height placed at once has no duration and is exempt. A stage refused here is
            // skipped whole, so its times do not make the next stage look like an overlap.
            if (!s.at_once && !(s.end > s.begin)) {
                add(id + ".end", where + " end", "must be later than begin = " + num(s.begin));
                ok = false;
                continue;
            }
            // Tested before the overlap: prev_end is never earlier than the start, so a stage
            // before the start would otherwise be called an overlap.
            if (s.begin < c_.start) {
                add(id + "." + b, where + " " + b,
                    "must not be before the start of the run, [time] start = " + num(c_.start));
                ok = false;
            } else if (s.begin < prev_end) {
                add(id + "." + b, where + " " + b,
                    "overlaps the stage before it, which ends at " + num(prev_end));
                ok = false;
            } else if (s.begin > prev_end) {
                c_.slots.push_back({prev_end, s.begin, 0.0});
            }
            c_.slots.push_back({s.begin, s.end, s.rate});
            // Only ever moves forward. After a stage 0 to 10, one from 4 to 6 is refused but
            // leaves the end at 10, and the next stage is still measured against 10.
            if (s.end > prev_end) prev_end = s.end;
        }
        // One bad stage empties the whole list, so no partly built schedule is left in the case.
        if (!ok || c_.stages.empty()) {
            if (!ok) c_.slots.clear();
            return;
        }
        const Stage& first = c_.stages.front();
        const std::string first_id = "filling.stage.1." + std::string(first.at_once ? "at" : "begin");
        const std::string first_label = std::string("[[filling.stage]] 1 ") + (first.at_once ? "at" : "begin");
        // Looks at the first stage only. If it begins later than the start, the first slot is a
        // pause; a first slot of no duration therefore means a height placed at the very start,
        // which the other branch refuses for a fresh run.
        if (!c_.continuation && c_.H0 == 0.0 && first.begin > c_.start)
            add(first_id, first_label,
                "must be the start of the run, " + num(c_.start) +
                    ", when [layer] H0 = 0: a pause first would leave a column of no height");
        else if (!c_.continuation && c_.slots.front().TBF == c_.slots.front().TEF)
            add(first_id, first_label,
                "a height placed at the start of a fresh run is its initial height: "
                "put it into [layer] H0");
        // Pauses take slots too: three stages with two gaps between them need five.
        if (c_.slots.size() > VELMOR_STAGE_CAPACITY)
            add("filling", "[filling]",
                "needs " + std::to_string(c_.slots.size()) + " stage slots with the pauses for its gaps; at most " +
                    std::to_string(VELMOR_STAGE_CAPACITY) + " are allowed");
    }

    // What each phase of a plan asks of its call: the library fills only a
    // drained top without surcharge and does not desiccate while filling,
    // and a phase runs from the end of the one before it.
    void plan() {
        double prev = c_.start;
        for (std::size_t i = 0; i < c_.phases.size(); ++i) {
            const Phase& p = c_.phases[i];
            const std::string n = std::to_string(i + 1);
            const std::string id = "phase." + n;
            const std::string where = "[[phase]] " + n + " (" + phase_kind_name(p.kind) + ")";
            if (!(p.until > prev))
                add(id + ".until", where + " until",
                    i == 0 ? "must be after the start of the plan, [time] start = " + num(c_.start)
                           : "must be after the until of phase " + std::to_string(i) + ", " + num(prev));
            prev = std::max(prev, p.until);
            // [top] is shared by all fill phases, so a wrong one is reported once for each of
            // them, with the phase named in the label.
            if (p.kind == PhaseKind::fill) {
                if (c_.top == TopType::evaporation)
                    add("top.type", where + ": [top] type",
                        "must be \"surcharge\": [top] is the load of the fill phases, and evaporation cannot "
                        "act on a column being filled");
                else if (c_.LT != 0.0)
                    add("top.LT", where + ": [top] LT",
                        "must be 0: [top] is the load of the fill phases, and fresh material cannot be "
                        "placed under a surcharge");
                // An area that was given but refused already has its own message and is not
                // reported as missing too.
                if (p.by_volume && c_.pond_area.empty() && fine("pond.area"))
                    add(id + ".volume_rate", where + " volume_rate",
                        "needs [pond] area = [[elevation, area], ...]: the volume is spread over the pond's area");
            }
            if (p.kind == PhaseKind::dry && !c_.desiccation)
                add(id, where,
                    "needs [desiccation] (and [crust]): a drying phase shrinks and cracks with their constants; "
                    "the column cannot desiccate while it is being filled, so a plan dries in phases of "
                    "its own");
        }
        if (!good("time.outputs")) return;
        const double end = c_.phases.back().until;
        // Only the first time past the end is reported, and the count per phase is then left out.
        for (double t : c_.outputs)
            if (t > end) {
                add("time.outputs", "[time] outputs",
                    num(t) + " is after the end of the plan, the until of its last phase, " + num(end));
                return;
            }
        // Each phase's call holds its share of the outputs and its until.
        double from = c_.start;
        // Counts each phase's output times, beginning with 1 for its until. An output equal to the
        // until is that same time and is not counted twice. With phases ending at 10 and 20 and
        // outputs 5, 10 and 15, each phase has 2.
        for (std::size_t i = 0; i < c_.phases.size(); ++i) {
            const double until = c_.phases[i].until;
            std::size_t k = 1;
            for (double t : c_.outputs) k += t > from && t < until ? 1 : 0;
            if (k > VELMOR_STAGE_CAPACITY)
                add("time.outputs", "[time] outputs",
                    "gives phase " + std::to_string(i + 1) + " " + std::to_string(k) +
                        " output times with its until; at most " + std::to_string(VELMOR_STAGE_CAPACITY) +
                        " are allowed in one phase");
            from = until;
        }
    }

    // Stops at the first fault, since one time out of place would often set off more. Only the
    // first time is compared with the start; the strict ascending order carries that over to the
    // rest. A repeated time is refused as well: 1, 5, 5 fails at the second 5.
    void outputs() {
        const std::size_t n = c_.outputs.size();
        // A plan shares its outputs out to its phases' calls.
        if (n > VELMOR_STAGE_CAPACITY && c_.phases.empty()) {
            add("time.outputs", "[time] outputs",
                "has " + std::to_string(n) + " times; at most " + std::to_string(VELMOR_STAGE_CAPACITY) +
                    " are allowed");
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double t = c_.outputs[i];
            if (i == 0 && !(t > c_.start)) {
                add("time.outputs", "[time] outputs",
                    "the first time, " + num(t) + ", must be after the start, " + num(c_.start));
                return;
            }
            if (i > 0 && !(t > c_.outputs[i - 1])) {
                add("time.outputs", "[time] outputs",
                    "must be in ascending order: " + num(t) + " follows " + num(c_.outputs[i - 1]));
                return;
            }
        }
    }

    // Checks the column a continuation starts from, whether written out or taken from an earlier
    // run; the message names whichever key it came from. The number of pairs is settled first,
    // because the checks below need at least two.
    void profile() {
        if (!c_.continuation) return;
        const std::size_t n = c_.profile.size();
        const std::string what = c_.from.empty() ? "[initial] profile" : "[initial] from";
        const std::string id = c_.from.empty() ? "initial.profile" : "initial.from";
        if (n < 2) {
            add(id, what, "needs at least 2 pairs [e, z], bottom first");
            return;
        }
        if (n > VELMOR_NODE_CAPACITY) {
            add(id, what, "has " + std::to_string(n) + " pairs; at most " +
                              std::to_string(VELMOR_NODE_CAPACITY) + " are allowed");
            return;
        }
        // Equal elevations are refused too, as they would leave a layer of no thickness. Pairs are
        // numbered from 1 in the message.
        for (std::size_t i = 1; i < n; ++i)
            if (!(c_.profile[i].z > c_.profile[i - 1].z)) {
                add(id, what, "elevations must rise from the bottom up: pair " + std::to_string(i + 1) +
                                  " has z = " + num(c_.profile[i].z) + " after " +
                                  num(c_.profile[i - 1].z));
                return;
            }
        if (c_.from.empty() && at("initial.h0_given").line == 1 && c_.H0 < c_.profile.back().z)
            add("layer.H0", "[layer] H0",
                "is the highest the column has been: it must be at least the top of "
                "[initial] profile, " + num(c_.profile.back().z));
    }

    Case& c_;
    const Origins& o_;
    Problems& p_;
};

}  // namespace

// Meant for a value already known to be out of range. Infinity and NaN are called too large; 0 is
// called too small, which suits a product that has vanished.
std::string size_words(double x) {
    return std::string(std::isfinite(x) && std::fabs(x) < kSmallestSize ? "is too small" : "is too large") +
           " for a run in double arithmetic: a value other than 0 must lie between " + num(kSmallestSize) +
           " and " + num(kLargestSize) + " in size";
}

// Returns "" for a value a run can carry. Here 0 is allowed, as a plain input may be 0, whereas
// soil() refuses a 0 that came out of a power. A NaN fails both comparisons and gets a message.
std::string size_problem(double x) {
    return x == 0.0 || (std::fabs(x) >= kSmallestSize && std::fabs(x) <= kLargestSize) ? "" : size_words(x);
}

// Call it once for a case, after the reader has filled in the values and their origins: a second
// call would append the slots again.
void apply_case_rules(Case& c, const Origins& origins, Problems& problems) {
    Rules(c, origins, problems).apply();
}

}  // namespace slurrysim::app
