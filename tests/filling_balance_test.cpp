// Whole runs of the library on what a filling step places and what a held
// top node lets out: a rate stage places its schedule at every step, a stage
// ends on its end however the steps summed up to it (heights smooth in C),
// a continued column denser at its top than its drained boundary keeps its
// water balance, and a column that is crust throughout has the whole column
// as its crust.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/argument_storage.h"
#include "support/close.h"
#include "support/scratch.h"

namespace {

using namespace slurrysim::support;

double E0_of(const ArgumentStorage& a) { return a.A1 * std::pow(a.Z1, a.B1); }

// What a hook keeps of every accepted step and output.
struct Steps {
    std::vector<double> time, solids_placed, water_made, height;
    bool finite = true;
};

int keep(const velmor_record* r, void* user) {
    auto* s = static_cast<Steps*>(user);
    s->time.push_back(r->time);
    s->solids_placed.push_back(r->solids_placed);
    s->water_made.push_back(r->water_made);
    s->height.push_back(r->height);
    if (!std::isfinite(r->height)) s->finite = false;
    return 0;
}

// Numbers sent back from the child as text, one line, full precision.
std::string joined(const std::vector<double>& x) {
    std::ostringstream out;
    out.precision(17);
    for (double v : x) out << v << ' ';
    return out.str();
}

std::vector<double> split(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> x;
    for (double v; in >> v;) x.push_back(v);
    return x;
}

// A column filled from nothing in twelve 5-day rate stages, its heights at
// the outputs written back in RHGT.
void twelve_stages(ArgumentStorage& a, double C) {
    clear_arguments(a);
    use_reference_soil(a);
    a.C = C;
    a.H0 = 0.0;
    a.KFILL = 1;
    a.NS = 12;
    for (int s = 0; s < 12; ++s) {
        a.TBF[s] = 5.0 * s;
        a.TEF[s] = 5.0 * (s + 1);
        a.FRH[s] = 0.01 * (1 + s % 3);
    }
    a.NO = 1;
    a.OPT[0] = 30.0;
    a.MAXDT = 5.0;
}

TEST(FillingPlacement, ARateStagePlacesItsScheduleAtEveryStep) {
    // One stage of 400 days at 0.01 m/day on a 1 m column, steps up to 10
    // days: what the column has received after every step is the rate times
    // the time since the stage began, and the whole stage at its end.
    ScratchDir dir("slurrysim-placement-");
    constexpr double kRate = 0.01, kEnd = 400.0;
    const auto o = run_child(child_in(dir.path()), [&](ChildReport& rep) {
        auto a = make_arguments();
        clear_arguments(*a);
        use_reference_soil(*a);
        a->H0 = 1.0;
        a->KFILL = 1;
        a->NS = 1;
        a->TBF[0] = 0.0, a->TEF[0] = kEnd, a->FRH[0] = kRate;
        a->NO = 2;
        a->OPT[0] = kEnd, a->OPT[1] = 500.0;
        a->MAXDT = 10.0;
        Steps s;
        velmor_set_record_hook(&keep, &s);
        run_velmor(*a);
        velmor_set_record_hook(nullptr, nullptr);
        const double E0 = E0_of(*a);
        std::vector<double> out;
        for (std::size_t k = 0; k < s.time.size(); ++k) {
            out.push_back(s.time[k]);
            out.push_back(s.solids_placed[k] * (1 + E0));  // as nominal height
        }
        rep.send(joined(out));
        return 0;
    });
    ASSERT_TRUE(o.exited && o.exit_status == 0) << o.error;
    const std::vector<double> x = split(o.report);
    ASSERT_GT(x.size(), 40u);
    constexpr double kPlaced = 1e-13;  // m: the schedule to rounding
    for (std::size_t k = 0; k + 1 < x.size(); k += 2) {
        const double t = x[k], scheduled = kRate * std::min(t, kEnd);
        ASSERT_NEAR(x[k + 1], scheduled, kPlaced) << "at time " << t;
    }
    EXPECT_NEAR(x[x.size() - 1], kRate * kEnd, kPlaced);
}

// 400 values of C from 0.9e-7 to 1.1e-7, in four runs of neighbours (each
// sharing its first value with the last of the one before) so that they run
// side by side.
class SmoothInC : public ::testing::TestWithParam<int> {};

TEST_P(SmoothInC, HeightsOfAFillFromNothingFollowC) {
    // A stage end that a step missed by rounding used to leave a sliver of a
    // step, and the heights jumped with the last digits of C. The height must
    // follow C as smoothly as it does over the whole run of values: no step
    // between neighbours may exceed a few times the mean step.
    ScratchDir dir("slurrysim-smooth-c-");
    constexpr int kValues = 400, kParts = 4, kEach = kValues / kParts;
    const int first = GetParam() * kEach, last = std::min(first + kEach, kValues - 1);
    const auto o = run_child(child_in(dir.path()), [&](ChildReport& rep) {
        auto a = make_arguments();
        std::vector<double> h;
        for (int i = first; i <= last; ++i) {
            twelve_stages(*a, 0.9e-7 + 0.2e-7 * i / (kValues - 1));
            if (run_velmor(*a) != 0) return 1;
            h.push_back(a->RHGT[1]);  // at 30 days (the start is the first call)
        }
        rep.send(joined(h));
        return 0;
    });
    ASSERT_TRUE(o.exited && o.exit_status == 0) << o.error;
    const std::vector<double> h = split(o.report);
    ASSERT_EQ(h.size(), static_cast<std::size_t>(last - first + 1));
    const double mean_step = std::fabs(h.back() - h.front()) / static_cast<double>(h.size() - 1);
    ASSERT_GT(mean_step, 0.0);
    constexpr double kSmooth = 5.0;  // a neighbour's step against the mean step
    for (std::size_t i = 1; i < h.size(); ++i) {
        ASSERT_TRUE(std::isfinite(h[i])) << first + i;
        EXPECT_LE(std::fabs(h[i] - h[i - 1]), kSmooth * mean_step) << "between values " << first + i - 1 << " and "
                                                                     << first + i;
    }
}

INSTANTIATE_TEST_SUITE_P(FillingPlacement, SmoothInC, ::testing::Range(0, 4));

TEST(HeldTopNode, AContinuedColumnDenserAtItsTopKeepsItsWater) {
    // A 1.1 m column continued with its top node denser than the drained
    // top's boundary void ratio: the top node is held at its start value
    // every step (an end node may not swell within a step), and the outflow
    // takes the gradient the solve used against the boundary. Its water
    // balance closes at every step.
    ScratchDir dir("slurrysim-held-top-");
    const auto o = run_child(child_in(dir.path()), [&](ChildReport& rep) {
        auto a = make_arguments();
        clear_arguments(*a);
        use_reference_soil(*a);
        const double E0 = E0_of(*a);
        a->KINIT = 1;
        a->ND = 3;
        // A consolidated column with a dried top.
        const double e[] = {0.3 * E0, 0.35 * E0, 0.2 * E0}, z[] = {0.0, 0.8, 1.1};
        for (int i = 0; i < 3; ++i) a->VOID[i] = e[i], a->ELEV[i] = z[i];
        a->H0 = 1.1;
        a->KFILL = 2;
        a->NO = 2;
        a->OPT[0] = 100.0, a->OPT[1] = 1000.0;
        a->MAXDT = 10.0;
        Steps s;
        velmor_set_record_hook(&keep, &s);
        run_velmor(*a);
        velmor_set_record_hook(nullptr, nullptr);
        rep.send(joined(s.water_made));
        return 0;
    });
    ASSERT_TRUE(o.exited && o.exit_status == 0) << o.error;
    const std::vector<double> made = split(o.report);
    ASSERT_GT(made.size(), 20u);
    constexpr double kBalance = 1e-10;  // m
    for (std::size_t k = 0; k < made.size(); ++k) ASSERT_NEAR(made[k], 0.0, kBalance) << "record " << k;
}

TEST(Crust, AColumnThatIsCrustThroughoutHasTheWholeColumnAsItsCrust) {
    // The crust void ratio above E0: no node is as wet as that, so the crust
    // is the whole column, from its bottom to its top ("ts.out" and RHGT's
    // run alike).
    ScratchDir dir("slurrysim-crust-");
    const auto o = run_child(child_in(dir.path()), [&](ChildReport& rep) {
        auto a = make_arguments();
        clear_arguments(*a);
        use_reference_soil(*a);
        a->H0 = 1.0;
        a->CV = 2.0 * E0_of(*a);
        a->KFILL = 2;
        a->NO = 1;
        a->OPT[0] = 10.0;
        a->MAXDT = 1.0;
        run_velmor(*a);
        rep.send(joined({a->RHGT[0], a->RHGT[1]}));
        return 0;
    });
    ASSERT_TRUE(o.exited && o.exit_status == 0) << o.error;
    // ts.out: time, height, dry density, outflows and the crust thickness.
    const std::string ts = read_file(dir.path() / "ts.out");
    const std::vector<double> heights = split(o.report);
    ASSERT_EQ(heights.size(), 2u);
    std::istringstream lines(ts);
    int rows = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream cells(line);
        std::vector<double> v;
        for (double x; cells >> x;) v.push_back(x);
        if (v.size() != 6) continue;
        EXPECT_NEAR(v[5], v[1], 1e-4 * v[1]) << line;  // the crust is the whole height (printed digits)
        EXPECT_GT(v[5], 0.9) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 2) << ts;
}

}  // namespace
