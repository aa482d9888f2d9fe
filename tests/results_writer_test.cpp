// The results writer and the run summary: the blocks of "vd.out", the line
// of "ts.out", the console lines, the result arguments and the pairs
// appended to "input".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/array1.h"
#include "output/console.h"
#include "output/notation.h"
#include "output/report.h"
#include "output/result_files.h"
#include "soil/soil.h"
#include "steady/steady.h"
#include "support/case_runner.h"
#include "support/scratch.h"
#include "support/uniform_column.h"

namespace s = slurrysim;

namespace {

constexpr double A1 = 7.72, B1 = -0.22, Z1 = 0.022, C = 1e-7, D = 4.65, GS = 2.82, GW = 9.81;
const double E0 = A1 * std::pow(Z1, B1);
const double K0 = C * std::pow(E0, D);
constexpr double H0 = 5.0;
constexpr int N = s::kStandardNodes;

// Free-format numbers are written to read back as the same double.
constexpr double kFreeFormatTol = 1e-15;

const char* const kInitialHeader[] = {
    "                  INITIAL STATE                         STEADY STATE",
    "                      VOID       SOLID      WATER                    VOID",
    " -NODE--ELEVATION-   -RATIO-   -CONTENT-  -PRESSURE-  -ELEVATION-   -RATIO-",
};
const char* const kLaterHeader[] = {
    "                     VOID        SOLID      WATER        ALPHA",
    " -NODE--ELEVATION-  -RATIO-    -CONTENT-  -PRESSURE-    -VALUES-",
};

using s::support::lines_of;
using s::support::read_file;

std::string E(double x, int w) { return std::string(s::Line().E(x, w, 4).view()); }

// Field k (0-based) of an E12.4 profile line after the I4 node number.
std::string field(const std::string& line, int k) { return line.substr(4 + 12 * k, 12); }

// The arguments of one results-writer call, with a 501-node column.
struct Call {
    int32_t NNODE = N;
    double TN = 0, TNS = 0;
    int32_t KDES = 2, NADD1 = 0, NADD2 = 0, NADD3 = 0, NADD4 = 0, KSS = 0, NP1S = N + 1;
    double QTOP = 0, QBOT = 0, CV = 0, HT = 0, ME = 1.5;
};

struct Output {
    std::vector<std::string> vd, ts, console;
};

class ResultsWriter : public ::testing::Test {
protected:
    void SetUp() override {
        s::files::open(s::files::kVdOut);
        s::files::open(s::files::kTsOut);
        s::files::open(s::files::kInput);
        uniform_column();
        for (double* r : {RNODE, RELEV, RVOID}) std::fill(r, r + kRoom, kUnset);
        std::fill(RTIME, RTIME + kSeriesRoom, kUnset);
        std::fill(RHGT, RHGT + kSeriesRoom, kUnset);
    }
    void TearDown() override { s::files::close_all(nullptr); }

    // The fresh column of set-up at void ratio E0, and the set-up values of
    // the steady profile.
    void uniform_column() {
        s::support::uniform_column(H0, E0, VOID, DXI, ELEV, ESS, ZSS);
        for (int i = 0; i < s::kNodeCap; ++i) {
            ECRK[i] = 0;
            EV[i] = E0;
        }
    }

    // The steady profile of the uniform column (impervious bottom).
    void steady_profile() {
        double HT = 0;
        int32_t KSS = 0;
        double SIGH[s::kNodeCap];
        capture([&] {
            s::ssc(3, 1, v(ESS), v(ZSS), v(VOID), v(DXI), H0, A1, B1, Z1, C, D, N, GW, v(ELEV), GS,
                   E0, 0.0, 0.0, 0.0, s::kTiny, 0.0, 0.0, HT, K0, KSS, 0.0, H0, s::vec(SIGH), 2,
                   1.5, H0);
        });
        ASSERT_EQ(KSS, 1);
    }

    // Runs body with the console going to a file; returns its lines.
    std::vector<std::string> capture(const std::function<void()>& body) {
        return lines_of(s::support::capture_console("console.txt", body));
    }

    // One call; the lines it added to "vd.out" and "ts.out" and the console.
    Output post(const Call& c) {
        s::files::flush_all();
        const size_t vd0 = lines_of(read_file("vd.out")).size();
        const size_t ts0 = lines_of(read_file("ts.out")).size();
        Output o;
        o.console = capture([&] {
            s::postpro(v(EV), E0, v(VOID), H0, v(ELEV), c.NNODE, c.TN, K0, NSS, c.KDES, C, D,
                       c.NADD2, c.NADD1, c.NADD3, c.NADD4, c.KSS, v(ESS), v(ZSS), c.QTOP, c.QBOT,
                       GS, GW, c.CV, v(DXI), A1, B1, c.TNS, c.HT, v(ECRK), c.ME, c.NP1S, RNODE,
                       RELEV, RVOID, RTIME, RHGT);
        });
        s::files::flush_all();
        const auto vd = lines_of(read_file("vd.out"));
        const auto ts = lines_of(read_file("ts.out"));
        o.vd.assign(vd.begin() + static_cast<long>(vd0), vd.end());
        o.ts.assign(ts.begin() + static_cast<long>(ts0), ts.end());
        return o;
    }

    std::vector<std::string> summary(s::Vec elev, double TN) {
        s::conpro(elev, v(EV), TN, K0, NSS, H0);
        s::files::flush_all();
        return lines_of(read_file("input"));
    }

    // A later time whose real time is 10.
    static double later() { return 10.0 * K0 / H0; }
    static s::Vec v(double* p) { return s::vec(p); }
    static double& at(double* a, int i) { return a[i - 1]; }

public:
    static constexpr int kRoom = s::kProfileCap + 200;
    static constexpr int kSeriesRoom = s::kCallCap + 20;
    static constexpr double kUnset = -7777.0;

    static double VOID[s::kNodeCap], DXI[s::kNodeCap], ELEV[s::kNodeCap + 1], EV[s::kNodeCap];
    static double ESS[s::kNodeCap], ZSS[s::kNodeCap], ECRK[s::kNodeCap];
    static double RNODE[kRoom], RELEV[kRoom], RVOID[kRoom], RTIME[kSeriesRoom], RHGT[kSeriesRoom];
    int32_t NSS = 0;

private:
    // Entered before SetUp opens the files and left after TearDown closes them.
    s::support::ScratchDir dir_{"results_test_", s::support::ScratchDir::Enter::Yes};
};

double ResultsWriter::VOID[s::kNodeCap], ResultsWriter::DXI[s::kNodeCap],
    ResultsWriter::ELEV[s::kNodeCap + 1], ResultsWriter::EV[s::kNodeCap];
double ResultsWriter::ESS[s::kNodeCap], ResultsWriter::ZSS[s::kNodeCap],
    ResultsWriter::ECRK[s::kNodeCap];
double ResultsWriter::RNODE[kRoom], ResultsWriter::RELEV[kRoom], ResultsWriter::RVOID[kRoom],
    ResultsWriter::RTIME[kSeriesRoom], ResultsWriter::RHGT[kSeriesRoom];

// The start of the reference run c01 is this column with its steady profile:
// its first block, its first time-series line and its console lines.
TEST_F(ResultsWriter, InitialStateReproducesTheReferenceStart) {
    steady_profile();
    Call c;
    c.KSS = 1;
    const Output o = post(c);
    ASSERT_TRUE(slurrysim::golden::reference_present("c01_fresh_imperv_lt0"));
    const auto ref = slurrysim::golden::reference_case("c01_fresh_imperv_lt0");
    const auto ref_vd = lines_of(read_file(ref / "vd.out"));
    const auto ref_ts = lines_of(read_file(ref / "ts.out"));

    ASSERT_EQ(o.vd.size(), 1u + 3u + 51u);
    ASSERT_GE(ref_vd.size(), o.vd.size()) << ref / "vd.out";
    ASSERT_GE(ref_ts.size(), 4u) << ref / "ts.out";
    for (size_t k = 0; k < o.vd.size(); ++k) EXPECT_EQ(o.vd[k], ref_vd[k]) << "line " << k + 1;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(o.vd[1 + k], kInitialHeader[k]);
    for (int r = 0; r < 51; ++r) {
        EXPECT_EQ(o.vd[4 + r].size(), 76u);
        EXPECT_EQ(std::atoi(o.vd[4 + r].substr(0, 4).c_str()), 51 - r);
    }
    ASSERT_EQ(o.ts.size(), 1u);
    EXPECT_EQ(o.ts[0], ref_ts[3]);
    EXPECT_EQ(o.ts[0].size(), 66u);
    EXPECT_EQ(o.console, (std::vector<std::string>{"TIME =       0.000    ", "   "}));
    EXPECT_EQ(NSS, N);

    for (int r = 1; r <= 51; ++r) {
        const int i = N - 10 * (r - 1);
        EXPECT_EQ(at(RNODE, r), 52 - r);
        EXPECT_EQ(at(RELEV, r), at(ELEV, i));
        EXPECT_EQ(at(RVOID, r), E0);
    }
    EXPECT_EQ(at(RNODE, 52), kUnset);
    EXPECT_EQ(RTIME[0], 0.0);
    EXPECT_EQ(RHGT[0], at(ELEV, N));
}

TEST_F(ResultsWriter, LaterBlockAndTheSteadyStateComparison) {
    steady_profile();
    Call c;
    c.KSS = 1;
    post(c);
    c.TN = later();
    // Without a steady state: no comparison on the console.
    c.KSS = 0;
    Output o = post(c);
    ASSERT_EQ(o.vd.size(), 1u + 2u + 51u);
    EXPECT_EQ(o.vd[0], "TIME =       10.00    ");
    for (int k = 0; k < 2; ++k) EXPECT_EQ(o.vd[1 + k], kLaterHeader[k]);
    for (int r = 0; r < 51; ++r) {
        EXPECT_EQ(o.vd[3 + r].size(), 64u);
        EXPECT_EQ(std::atoi(o.vd[3 + r].substr(0, 4).c_str()), 51 - r);
        EXPECT_EQ(field(o.vd[3 + r], 4), "  0.1000E+01");
    }
    EXPECT_EQ(o.console, (std::vector<std::string>{"TIME =       10.00    ", "   "}));

    // A column of 201 nodes (as while filling) is compared with the top of
    // the steady profile, node 501, not with its own top node.
    c.KSS = 1;
    c.NNODE = 201;
    o = post(c);
    const double pct = ((at(ELEV, 201) - at(ZSS, N)) / at(ZSS, N)) * 100;
    ASSERT_EQ(o.console.size(), 4u);
    EXPECT_EQ(o.console[0], std::string(s::Line()
                                            .text("THE DIFFERENCE OF FINAL SAMPLE HEIGHT BETWEEN "
                                                  "THE          STEADY STATE AND CURRENT STATE IS")
                                            .F(pct, 10, 2)
                                            .text(" %")
                                            .view()));
    EXPECT_EQ(o.console[1], " -FINAL STEADY STATE INFORMATION IS AVAILABLE-");
    EXPECT_EQ(o.console[2], "TIME =       10.00    ");
    EXPECT_EQ(o.vd.size(), 1u + 2u + 21u);
}

// Particular values of the profile, each on a later block of a column
// changed in one way.
TEST_F(ResultsWriter, SpecialValues) {
    struct Case {
        const char* name;
        std::function<void(Call&)> prepare;
        std::function<void(const Output&, ResultsWriter&)> check;
    };
    const Case cases[] = {
        {"a void ratio below the minimum prints as the minimum",
         [](Call&) { at(VOID, 491) = 1.0 / E0; },
         [](const Output& o, ResultsWriter&) {
             EXPECT_EQ(field(o.vd[4], 1), E(1.5, 12));
             EXPECT_EQ(field(o.vd[4], 2), E(GS / (GS + 1.0), 12));  // from the value before
             EXPECT_EQ(at(EV, 491), 1.5);
             EXPECT_EQ(at(RVOID, 51 + 2), 1.5);
             EXPECT_EQ(field(o.vd[5], 1), E(E0, 12));
         }},
        {"no crust void ratio: no crust",
         [](Call& c) {
             c.CV = 0;
             for (int i = 490; i <= N; ++i) at(VOID, i) = 0.5;
         },
         [](const Output& o, ResultsWriter&) { EXPECT_EQ(o.ts[0].substr(55), E(0.0, 11)); }},
        {"the crust reaches the first node wetter than the crust void ratio",
         [](Call& c) {
             c.CV = 10.0;
             for (int i = 497; i <= N; ++i) at(VOID, i) = 5.0 / E0;
         },
         [](const Output& o, ResultsWriter&) {
             EXPECT_EQ(o.ts[0].substr(55), E(at(ELEV, N) - at(ELEV, 496), 11));
         }},
        {"a wet top has no crust",
         [](Call& c) { c.CV = 10.0; },
         [](const Output& o, ResultsWriter&) { EXPECT_EQ(o.ts[0].substr(55), E(0.0, 11)); }},
        {"desiccation: no water pressure, shrinkage factor in the cracked zone",
         [](Call& c) {
             c.KDES = 1;
             c.NP1S = 451;
             for (int i = 1; i <= N; ++i) at(ECRK, i) = 2 * E0;
         },
         [](const Output& o, ResultsWriter&) {
             const double alpha = std::min(1.0, s::al(1.0, 2 * E0, E0));
             ASSERT_LT(alpha, 1.0);
             for (int r = 0; r < 51; ++r) {
                 const int i = N - 10 * r;
                 EXPECT_EQ(field(o.vd[3 + r], 3), E(0.0, 12)) << i;
                 EXPECT_EQ(field(o.vd[3 + r], 4), E(i >= 451 ? alpha : 1.0, 12)) << i;
             }
         }},
        {"no desiccation: hydrostatic and seepage pressure, full area",
         [](Call& c) { c.HT = 7.0; },
         [](const Output& o, ResultsWriter&) {
             // A uniform column at E0 carries its own buoyant weight in
             // the pore water: the excess grows by (GS - 1) / (1 + E0) GW.
             const double top = at(ELEV, N);
             EXPECT_EQ(field(o.vd[3], 3), E((7.0 - top) * GW, 12));
             EXPECT_EQ(field(o.vd[53], 3), E(top * (GS - 1) / (1 + E0) * GW + 7.0 * GW, 12));
             EXPECT_EQ(field(o.vd[53], 4), E(1.0, 12));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uniform_column();
        post(Call{});  // the start of a run: the later block fills column 2
        Call call;
        call.TN = later();
        c.prepare(call);
        const Output o = post(call);
        ASSERT_EQ(o.vd.size(), 54u);
        ASSERT_EQ(o.ts.size(), 1u);
        c.check(o, *this);
    }
}

// Boundary refinement inserted two nodes above the bottom and one below the
// top: the column minus those nodes.
void insert_boundary_nodes() {
    constexpr int kInserted = N + 3;
    double* elev = ResultsWriter::ELEV;
    double* vr = ResultsWriter::VOID;
    std::vector<double> z(elev, elev + N), e(vr, vr + N);
    for (int i = 0; i < N; ++i) e[static_cast<size_t>(i)] = 1.0 - 0.0005 * i;  // drier up
    std::vector<double> nz{z[0], z[0] + 0.001, z[0] + 0.002}, ne{e[0], 0.9, 0.9};
    for (int i = 1; i < N - 1; ++i) {
        nz.push_back(z[static_cast<size_t>(i)]);
        ne.push_back(e[static_cast<size_t>(i)]);
    }
    nz.push_back(z[N - 1] - 0.001);
    ne.push_back(0.9);
    nz.push_back(z[N - 1]);
    ne.push_back(e[N - 1]);
    ASSERT_EQ(nz.size(), static_cast<size_t>(kInserted));
    std::copy(nz.begin(), nz.end(), elev);
    std::copy(ne.begin(), ne.end(), vr);
}

TEST_F(ResultsWriter, InsertedNodesAreSkippedInProfileAndSummary) {
    insert_boundary_nodes();
    if (HasFatalFailure()) return;
    post(Call{});  // the start of a run: the later block fills column 2
    Call c;
    c.TN = later();
    c.NNODE = N + 3;
    c.NADD2 = 1;
    c.NADD3 = 2;
    c.NADD1 = 1;
    c.NADD4 = 1;
    const Output o = post(c);
    EXPECT_EQ(NSS, N);
    ASSERT_EQ(o.vd.size(), 54u);
    for (int r = 0; r < 51; ++r) {
        const int node = N - 10 * r;  // node of the column without the inserted ones
        const double z = node == 1 ? 0.0 : (node == N ? at(ELEV, N + 3) : at(ELEV, node + 2));
        const double e = (1.0 - 0.0005 * (node - 1)) * E0;
        EXPECT_EQ(std::atoi(o.vd[3 + r].substr(0, 4).c_str()), 51 - r);
        EXPECT_EQ(field(o.vd[3 + r], 0), E(z, 12)) << node;
        EXPECT_EQ(field(o.vd[3 + r], 1), E(e, 12)) << node;
        EXPECT_EQ(at(RELEV, s::kProfileRows + r + 1), z);
    }

    // Each void ratio goes with the elevation printed on its row, and the
    // final height is the top of the column.
    const auto in = summary(v(ELEV), c.TN);
    ASSERT_EQ(in.size(), 53u);
    for (int r = 0; r < 51; ++r) {
        const int i = N - 10 * r;
        char* end = nullptr;
        const double ev = std::strtod(in[static_cast<size_t>(r)].c_str(), &end);
        const double z = std::strtod(end, nullptr);
        EXPECT_NEAR(ev, at(EV, i), kFreeFormatTol * std::fabs(ev)) << i;
        EXPECT_EQ(E(ev, 12), field(o.vd[3 + r], 1)) << i;
        EXPECT_EQ(E(z, 12), field(o.vd[3 + r], 0)) << i;
    }
    EXPECT_EQ(in[51], std::string(s::Line()
                                      .text(" ")
                                      .G(at(ELEV, N + 3), 10, 5)
                                      .text("\t\tFINAL HEIGHT OF SOIL")
                                      .view()));
}

TEST_F(ResultsWriter, SummaryAfterTheLastBlock) {
    at(VOID, 1) = 1.0 / E0;  // printed as the minimum
    Call c;
    c.TN = 1000.0 * K0 / H0;
    post(c);
    const auto in = summary(v(ELEV), c.TN);
    ASSERT_EQ(in.size(), 53u);
    for (int r = 0; r < 51; ++r) {
        const int i = N - 10 * r;
        const std::string& l = in[static_cast<size_t>(r)];
        EXPECT_EQ(l[0], ' ');
        char* end = nullptr;
        const double ev = std::strtod(l.c_str(), &end);
        const double z = std::strtod(end, nullptr);
        EXPECT_EQ(ev, i == 1 ? 1.5 : E0) << i;
        EXPECT_EQ(z, at(ELEV, i)) << i;
    }
    EXPECT_EQ(in[51], " 5.0000    \t\tFINAL HEIGHT OF SOIL");
    EXPECT_EQ(in[52], " 1000.0    \t\tSTOPPING TIME");
}

// conpro on a column the results writer has not printed pairs with ELEV.
TEST_F(ResultsWriter, SummaryOnItsOwnUsesTheElevations) {
    static double other[s::kNodeCap];
    for (int i = 0; i < s::kNodeCap; ++i) other[i] = 2.0 * ELEV[i];
    post(Call{});
    NSS = 21;
    const auto in = summary(s::vec(other), 0.0);
    ASSERT_EQ(in.size(), 5u);
    for (int r = 0; r < 3; ++r) {
        char* end = nullptr;
        std::strtod(in[static_cast<size_t>(r)].c_str(), &end);
        EXPECT_EQ(std::strtod(end, nullptr), other[21 - 10 * r - 1]);
    }
    EXPECT_EQ(in[3], std::string(s::Line()
                                     .text(" ")
                                     .G(other[20], 10, 5)
                                     .text("\t\tFINAL HEIGHT OF SOIL")
                                     .view()));
}

// One column of the result arguments per call, from the first at the start;
// nothing beyond the room the host gives.
TEST_F(ResultsWriter, ResultArgumentsByCall) {
    Call c;
    post(c);
    c.TN = later();
    for (int k = 2; k <= s::kCallCap + 7; ++k) {
        c.QTOP = k;  // tells the calls apart in "ts.out"
        at(VOID, N) = 1.0 - 0.001 * k;
        post(c);
    }
    for (int k = 1; k <= s::kCallCap; ++k) {
        const int base = s::kProfileRows * (k - 1);
        EXPECT_EQ(RNODE[base], 51.0) << k;
        EXPECT_EQ(RNODE[base + 50], 1.0) << k;
        EXPECT_EQ(RVOID[base], k == 1 ? E0 : E0 * (1.0 - 0.001 * k)) << k;
        EXPECT_EQ(RTIME[k - 1], k == 1 ? 0.0 : (H0 * later()) / K0) << k;
        EXPECT_EQ(RHGT[k - 1], at(ELEV, N)) << k;
    }
    for (int j = s::kProfileCap; j < kRoom; ++j) {
        ASSERT_EQ(RNODE[j], kUnset) << j;
        ASSERT_EQ(RELEV[j], kUnset) << j;
        ASSERT_EQ(RVOID[j], kUnset) << j;
    }
    for (int j = s::kCallCap; j < kSeriesRoom; ++j) {
        EXPECT_EQ(RTIME[j], kUnset) << j;
        EXPECT_EQ(RHGT[j], kUnset) << j;
    }

    // The next run starts again from the first column.
    RNODE[0] = RTIME[0] = kUnset;
    c.TN = 0;
    post(c);
    EXPECT_EQ(RNODE[0], 51.0);
    EXPECT_EQ(RTIME[0], 0.0);
    c.TN = later();
    RTIME[1] = kUnset;
    post(c);
    EXPECT_EQ(RTIME[1], (H0 * later()) / K0);
}

}  // namespace
