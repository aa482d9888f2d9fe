// echo, read_arguments: the parameter echo and its checks, the first stage
// of every call.
//
// The arguments are first read into the run state. The echo then walks
// through them in the order of the call, each with its prompt: the prompt
// goes to the console, the caller's value to "input" as one labelled record.
// On the way the boundary codes are rewritten to the internal ones (top 1 or
// 3, bottom 1, 2 or 3), the boundary values the chosen types do not use are
// zeroed and the unused stage and output slots are marked with -1.0, in the
// run's copy that the write-back hands to the host.
//
// Input the model cannot work with is refused with one console line right
// after the record of the offending value, so "input" ends with that record.
// Counts are checked before any loop over them, so a wrong count never reads
// or writes outside the 50 stage and output slots or the 20000 nodes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/codes.h"
#include "base/fatal_stop.h"
#include "output/console.h"
#include "output/notation.h"
#include "output/result_files.h"
#include "run/host_arguments.h"
#include "state/library_state.h"
#include "state/run_state.h"

namespace slurrysim {
namespace {

void record(const Line& l) { files::line(files::kInput, l); }

// The fatal stops with a fixed message of their own.
[[noreturn]] void stop(std::string_view message) {
    console::text(message);
    throw FatalStop(std::string(message));
}

[[noreturn]] void refuse_line(const Line& l) {
    console::line(l);
    std::string_view v = l.view();
    v.remove_prefix(1);  // the free-format blank is not part of the message
    throw FatalStop(std::string(v));
}

// One refusal line: "<NAME> = <value> IS REFUSED: <what is allowed>".
[[noreturn]] void refuse(std::string_view name, double value, std::string_view allowed) {
    Line l = Line::free_format();
    l.text(name).text(" =").num(value).text(" IS REFUSED: ").text(allowed);
    refuse_line(l);
}

[[noreturn]] void refuse(std::string_view name, long long value, std::string_view allowed) {
    Line l = Line::free_format();
    l.text(name).text(" =").num(value).text(" IS REFUSED: ").text(allowed);
    refuse_line(l);
}

// The name of one element of an array argument, such as "OPT(3)".
struct ElementName {
    char buf[32];
    int n = 0;
    ElementName(std::string_view array, int i) {
        for (char ch : array) buf[n++] = ch;
        buf[n++] = '(';
        n = static_cast<int>(std::to_chars(buf + n, buf + sizeof buf - 1, i).ptr - buf);
        buf[n++] = ')';
    }
    std::string_view view() const { return {buf, static_cast<size_t>(n)}; }
};

bool finite(double x) { return std::isfinite(x); }

void refuse_unless_finite(std::string_view name, double x, std::string_view allowed) {
    if (!finite(x)) refuse(name, x, allowed);
}

// A value that must be finite and greater than 0 (the comparison is written
// so that NaN fails it too).
void refuse_unless_positive(std::string_view name, double x, std::string_view what) {
    if (!(x > 0.0) || !finite(x)) {
        std::string allowed(what);
        allowed += " MUST BE FINITE AND GREATER THAN 0";
        refuse(name, x, allowed);
    }
}

void refuse_unless_switch(std::string_view name, int32_t k, std::string_view what) {
    if (k != 1 && k != 2) {
        std::string allowed(what);
        allowed += " MUST BE 1 (YES) OR 2 (NO)";
        refuse(name, static_cast<long long>(k), allowed);
    }
}

// The constitutive constants of the compression law, the desiccation
// switch and, for a drying column, the shrinkage, cracking and crust constants.
void echo_soil(RunState& s) {
    console::text("SPECIFY THE CONSTANTS OF THE 1-D                           COMPRESSION CONSTITUTIVE EQUATION.");
    console::text("A1=?, B1=?, C=?, D=?, Z1=?");
    record(Line().text(" ").G(s.A1, 10, 5).text(" ").F(s.B1, 10, 4).text(" ").G(s.C, 10, 5)
               .text(" ").G(s.D, 10, 5).text(" ").G(s.Z1, 10, 5).text("\tA1,B1,C,D,Z1"));
    // E0 = A1 * Z1^B1 and K0 = C * E0^D must be positive and finite: the
    // compression law needs a positive offset and a negative exponent.
    refuse_unless_positive("A1", s.A1, "THE CONSTANT OF THE COMPRESSION LAW");
    if (!(s.B1 < 0.0) || !finite(s.B1))
        refuse("B1", s.B1, "THE EXPONENT OF THE COMPRESSION LAW MUST BE FINITE AND LESS THAN 0");
    refuse_unless_positive("C", s.C, "THE CONSTANT OF THE PERMEABILITY LAW");
    refuse_unless_finite("D", s.D, "THE EXPONENT OF THE PERMEABILITY LAW MUST BE FINITE");
    refuse_unless_positive("Z1", s.Z1, "THE EFFECTIVE-STRESS OFFSET OF THE COMPRESSION LAW");

    console::text("IS THE 3-D DESSICATION CONSIDERED IN THIS CASE?");
    console::text("YES=1,NO=2");
    record(Line().I(s.KDES, 2).text("\t\t3-D DESSICATION STATUS"));

    const int32_t KDES = s.KDES;
    if (KDES == kNo) return;
    if (KDES > kNo) {
        console::text("PLEASE ASSIGN THE VALUE OF ERROR.");
        console::text("PLEASE ASSIGN THE VALUE OF ERROR1.");
    }
    console::text("SPECIFY THE CONSTANTS OF THE 3-D                            SHRINKAGE CONSITUTIVE EQUATION.");
    console::text("A2=?, B2=?");
    record(Line().text(" ").G(s.A2, 10, 5).text(" ").F(s.B2, 10, 4)
               .text("\tA2,B2:3-D SHRINKAGE PARAMETERS"));
    console::text("SPECIFY THE CONSTANTS OF THE CRACKING FUNCTION.");
    console::text("a=?, b=?, c=?, d=?");
    record(Line().text(" ").G(s.a, 10, 5).text(" ").G(s.b, 10, 5).text(" ").G(s.c, 10, 5)
               .text(" ").G(s.d, 10, 5).text("\tCRACKING ").text("FUNCTION PARAMETERS, a,b,c,d"));
    console::text("SPECIFY THE CRACK-WALL LOSS PARAMETER, ETA=?");
    record(Line().text(" ").G(s.ETA, 10, 5).text("     CRACK-WALL LOSS PARAMETER"));
    console::text("SPECIFY THE CRUST VOID RATIO, CV=?");
    record(Line().text(" ").G(s.CV, 10, 5).text("     CRUST VOID RATIO"));

    refuse_unless_switch("KDES", KDES, "THE 3-D DESICCATION STATUS");
    constexpr std::string_view kDesFinite = "THE DESICCATION CONSTANTS MUST BE FINITE";
    refuse_unless_finite("A2", s.A2, kDesFinite);
    refuse_unless_finite("B2", s.B2, kDesFinite);
    refuse_unless_finite("a", s.a, kDesFinite);
    refuse_unless_finite("b", s.b, kDesFinite);
    refuse_unless_finite("c", s.c, kDesFinite);
    refuse_unless_finite("d", s.d, kDesFinite);
    refuse_unless_finite("ETA", s.ETA, kDesFinite);
    refuse_unless_finite("CV", s.CV, kDesFinite);
}

// The specific gravity of the solids, the unit weight of water and the
// initial height.
void echo_column(RunState& s) {
    console::text("SPECIFY SPECIFIC GRAVITY OF SOLIDS, GS=?");
    record(Line().text(" ").G(s.GS, 10, 5).text("\tSPECIFIC GRAVITY OF SOLIDS"));
    refuse_unless_positive("GS", s.GS, "THE SPECIFIC GRAVITY OF SOLIDS");

    console::text("SPECIFY THE UNIT WEITHT OF WATER, GW=?");
    record(Line().text(" ").G(s.GW, 10, 5).text("\tUNIT WEIGHT OF WATER"));
    refuse_unless_positive("GW", s.GW, "THE UNIT WEIGHT OF WATER");

    console::text("SPECIFY INITIAL HEIGHT OF SLURRY, H0=?");
    record(Line().text(" ").G(s.H0, 10, 5).text("\tINITIAL HEIGHT OF SOIL"));
    if (!(s.H0 >= 0.0) || !finite(s.H0))
        refuse("H0", s.H0, "THE INITIAL HEIGHT MUST BE FINITE AND NOT LESS THAN 0");
}

// Staged filling: the switch, the number of stages and each stage.
void echo_filling(RunState& s) {
    console::text("IS STAGED FILLING PROCESS CONSIDERED ON TOP?");
    console::text("YES=1,NO=2");
    record(Line().I(s.KFILL, 2).text("\t\tSTAGE FILLING STATUS"));
    refuse_unless_switch("KFILL", s.KFILL, "THE STAGED FILLING STATUS");

    if (s.KDES == kYes && s.KFILL == kYes) {
        console::text("ERROR!");
        console::text("-DESSICATION IS NOT ALLOWED IN STAGED FILLING PROCESS-");
        console::text("PLEASE SEE THE USER'S MANUAL FOR SOLUTION!");
    }
    if (s.KFILL == kNo) return;

    console::text("SPECIFY THE NUMBER OF FILLING STAGES, NS=?");
    record(Line().I(s.NS, 4).text("\tNUMBER OF FILLING STAGES"));
    const int32_t NS = s.NS;
    if (NS < 1 || NS > kStageCap)
        refuse("NS", static_cast<long long>(NS), "THE NUMBER OF FILLING STAGES MUST BE FROM 1 TO 50");

    console::text("SPECIFY THE PERIODS AND FILLING TYPES ON TOP,");
    console::text("TBF=?, TEF=?, FRH=?");
    console::text(" -TIMES MUST BE CONSISTENT WITH STARTING TIME");
    console::text(" -FILLING TYPES MUST BE IN TERMS OF THE SOIL NOMINAL         RATES OR HEIGHTS WITH E0 VOID RATIO");
    console::text("MAXIMUM PAIRS=50");
    console::text("FORMAT:");
    console::text("BEGINNING TIME, ENDING TIME, HEIGHTS OR RATES");

    Vec TBF = vec(s.TBF, kStageCap), TEF = vec(s.TEF, kStageCap), FRH = vec(s.FRH, kStageCap);
    constexpr std::string_view kStageFinite = "THE TIMES AND HEIGHTS OR RATES OF A STAGE MUST BE FINITE";
    for (int i = 1; i <= NS; ++i) {
        record(Line().G(TBF(i), 10, 5).G(TEF(i), 10, 5).G(FRH(i), 10, 5)
                   .text("\tBEGINNING TIME,ENDING TIME,HEIGHTS OR RATES"));
        refuse_unless_finite(ElementName("TBF", i).view(), TBF(i), kStageFinite);
        refuse_unless_finite(ElementName("TEF", i).view(), TEF(i), kStageFinite);
        refuse_unless_finite(ElementName("FRH", i).view(), FRH(i), kStageFinite);
        // A stage that removes material or runs backwards in time can make
        // the total nominal height, and with it the time scale, negative:
        // the time then runs away from the output times and never reaches one.
        if (TEF(i) < TBF(i)) {
            Line l = Line::free_format();
            l.text(ElementName("TEF", i).view()).text(" =").num(TEF(i))
                .text(" IS REFUSED: A STAGE MUST NOT END BEFORE IT BEGINS, ")
                .text(ElementName("TBF", i).view()).text(" =").num(TBF(i));
            refuse_line(l);
        }
        if (FRH(i) < 0.0)
            refuse(ElementName("FRH", i).view(), FRH(i),
                   "THE HEIGHTS OR RATES OF A STAGE MUST NOT BE LESS THAN 0");
    }
    for (int i = 1; i <= NS; ++i)
        console::line(Line::free_format().num(TBF(i)).num(TEF(i)).num(FRH(i)));
    for (int i = NS + 1; i <= kStageCap; ++i) {
        TBF(i) = -1.0;
        TEF(i) = -1.0;
        FRH(i) = -1.0;
    }
}

// The top boundary: its code, rewritten to the internal one, and its value.
void echo_top(RunState& s) {
    console::text("SPECIFY THE BOUNDARY CONDITION AT TOP.");
    console::text("\t1= EVAPORATION RATE (UNIT IN VELOCITY)");
    console::text("\t2= SURCHARGE (UNIT IN STRESS)");
    record(Line().I(s.KTOP, 2).text("\t\tTOP BOUNDARY CONDITION"));

    if (s.KFILL == kYes && s.KTOP == kHostTopEvaporation)
        stop("EVAPORATION ON TOP BOUNDARY IS NOT ACCEPTABLE IN       STAGE FILLING PROCESS!!");

    if (s.KTOP == kHostTopSurcharge) s.KTOP = kTopSurcharge;
    const bool evaporation = s.KTOP < kHostTopSurcharge;
    if (evaporation) {
        console::text("SPECIFY THE VELOCITY AT TOP, VT=?");
        s.LT = 0.0;
        s.HT = 0.0;
    } else {
        console::text("SPECIFY THE SURCHARGE LOADING, LT=?");
        s.VT = 0.0;
        s.HT = 0.0;
        if (s.KFILL == kYes && s.LT != 0.0)
            stop("ONLY ZERO SURCHARGE IS ACCEPTABLE IN STAGE FILLING           PROCESS!!!");
    }
    const double value = s.HT + s.VT + s.LT;
    record(Line().text(" ").G(value, 10, 5).text("\tTOP BOUNDARY CONDITION VALUES"));
    if (evaporation)
        refuse_unless_finite("VT", s.VT, "THE VELOCITY AT TOP MUST BE FINITE");
    else
        refuse_unless_finite("LT", s.LT, "THE SURCHARGE LOADING MUST BE FINITE");
}

// The bottom boundary: its code, rewritten to the internal one, and its value.
void echo_bottom(RunState& s) {
    console::text("SPECIFY THE BOUNDARY CONDITION AT BOTTOM.");
    console::text("    1= IMPERVIOUS BOUNDARY (VELOCITY=0)");
    console::text("    2= PRESSURE HEAD AT BOTTOM");
    console::text("    3= PERVIOUS BOUNDARY");
    console::text("    4= VELOCITY (NON-ZERO VELOCITY)");
    record(Line().I(s.KBOT, 2).text("\t        BOTTOM BOUNDARY CONDITION"));

    const int32_t KBOT = s.KBOT;
    if (KBOT == kHostBottomImpervious || KBOT == kHostBottomPervious) {
        s.VB = 0.0;
        s.HB = 0.0;
        s.LX = 0.0;
        return;
    }
    if (KBOT == kHostBottomVelocity) {
        console::text("SPECIFY THE VELOCITY AT BOTTOM, VB=?");
        s.KBOT = kBottomVelocity;
        s.HB = 0.0;
        s.LX = 0.0;
    } else {
        console::text("SPECIFY THE PRESSURE HEAD OF WATER AT BOTTOM, HB=?");
        s.LX = 0.0;
        s.VB = 0.0;
    }
    const double value = s.VB + s.HB;
    record(Line().text(" ").G(value, 15, 6).text("\tBOTTOM BOUNDARY CONDITION VALUES"));
    if (KBOT == kHostBottomVelocity)
        refuse_unless_finite("VB", s.VB, "THE VELOCITY AT BOTTOM MUST BE FINITE");
    else
        refuse_unless_finite("HB", s.HB, "THE PRESSURE HEAD OF WATER AT BOTTOM MUST BE FINITE");
}

// The minimum void ratio, the starting time, the output times and the
// largest time step.
void echo_times(RunState& s) {
    console::text("SPECIFY THE MINIMUM VOID RATIO, ME=?");
    record(Line().G(s.ME, 10, 5).text("\tMINIMUM VOID RATIO"));
    refuse_unless_positive("ME", s.ME, "THE MINIMUM VOID RATIO");

    console::text("SPECIFY THE STARTING TIME");
    record(Line().text(" ").G(s.TSTART, 10, 5).text("\tSTARTING TIME"));
    refuse_unless_finite("TSTART", s.TSTART, "THE STARTING TIME MUST BE FINITE");

    console::text("SPECIFY THE NUMBER OF THE OUTPUT TIMES, NO=?");
    console::text("MAXIMUM=50");
    record(Line().I(s.NO, 4).text("\t        NUMBER OF OUTPUT FILES"));
    const int32_t NO = s.NO;
    if (NO < 0 || NO > kStageCap)
        refuse("NO", static_cast<long long>(NO), "THE NUMBER OF OUTPUT TIMES MUST BE FROM 0 TO 50");

    console::text("SPECIFY THE TIMES OF OUTPUT FILES, OPT=?");
    console::text("(IN ASSENDING ORDER)");
    Vec OPT = vec(s.OPT, kStageCap);
    for (int i = 1; i <= NO; ++i) {
        record(Line().text(" ").G(OPT(i), 10, 5).text("\tSPECIFIED TIME FOR OUTPUT"));
        const ElementName name("OPT", i);
        refuse_unless_finite(name.view(), OPT(i), "THE OUTPUT TIMES MUST BE FINITE");
        // Each output interval must have a positive length, the first one
        // measured from the starting time.
        if (i == 1 && !(OPT(1) > s.TSTART)) {
            Line l = Line::free_format();
            l.text(name.view()).text(" =").num(OPT(1))
                .text(" IS REFUSED: THE FIRST OUTPUT TIME MUST BE AFTER THE STARTING TIME TSTART =")
                .num(s.TSTART);
            refuse_line(l);
        }
        if (i > 1 && !(OPT(i) > OPT(i - 1))) {
            Line l = Line::free_format();
            l.text(name.view()).text(" =").num(OPT(i))
                .text(" IS REFUSED: THE OUTPUT TIMES MUST BE STRICTLY ASCENDING, ")
                .text(ElementName("OPT", i - 1).view()).text(" =").num(OPT(i - 1));
            refuse_line(l);
        }
    }
    for (int i = NO + 1; i <= kStageCap; ++i) OPT(i) = -1.0;

    console::text("SPECIFY THE MAXIMUM TIME INTERVAL, MAXDT=?");
    record(Line().text(" ").G(s.MAXDT, 10, 5).text("\tMAXIMUM TIME INTERVAL"));
    refuse_unless_positive("MAXDT", s.MAXDT, "THE MAXIMUM TIME INTERVAL");
    // A step that is lost in the rounding of the starting time would never
    // move the time on.
    if (s.TSTART + s.MAXDT == s.TSTART)
        refuse("MAXDT", s.MAXDT,
               "THE MAXIMUM TIME INTERVAL MUST BE LARGE ENOUGH TO MOVE THE TIME ON FROM THE "
               "STARTING TIME");
}

// A fresh run or the continuation of a given column, with its pairs.
void echo_initial(RunState& s) {
    console::text("CONTINUE THE PROCESS OF LAST RUN?");
    console::text("1=YES,2=NO");
    record(Line().I(s.KINIT, 2).text("\t        INITIAL STATUS"));
    if (s.KINIT != kYes && s.KINIT != kNo)
        refuse("KINIT", static_cast<long long>(s.KINIT),
               "THE INITIAL STATUS MUST BE 1 (CONTINUE THE LAST RUN) OR 2 (FRESH RUN)");
    // A fresh column of no height has no solids to consolidate; staged
    // filling alone may start from nothing.
    if (s.KINIT == kNo && s.KFILL == kNo && s.H0 == 0.0)
        refuse("H0", s.H0, "A FRESH RUN WITHOUT STAGED FILLING NEEDS AN INITIAL HEIGHT GREATER THAN 0");

    if (s.KINIT == kNo) {
        record(Line().I(s.NNODE0, 4).text("            NUMBER OF NODE"));
        return;
    }
    console::text("SPECIFY THE NUMBER OF NODAL VOID RATIO-ELEVATION, ND=?");
    record(Line().I(s.ND, 4).text("   NUMBER OF NODAL VOID RATIO-ELEVATION"));
    const int32_t ND = s.ND;
    if (ND < 2 || ND > kNodeCap)
        refuse("ND", static_cast<long long>(ND),
               "THE NUMBER OF NODAL VOID RATIO-ELEVATION PAIRS MUST BE FROM 2 TO 20000");
    console::text("INPUT THE VOID RATIOS AND ELEVATIONS");

    // The given column is interpolated onto the grid by elevation, which
    // needs every pair to be a number and the nodes to rise from the bottom.
    Vec VOID = s.VOID(), ELEV = s.ELEV();
    constexpr std::string_view kPairFinite = "THE GIVEN VOID RATIOS AND ELEVATIONS MUST BE FINITE";
    for (int i = 1; i <= ND; ++i) {
        refuse_unless_finite(ElementName("VOID", i).view(), VOID(i), kPairFinite);
        refuse_unless_finite(ElementName("ELEV", i).view(), ELEV(i), kPairFinite);
        if (i > 1 && !(ELEV(i) > ELEV(i - 1))) {
            Line l = Line::free_format();
            l.text(ElementName("ELEV", i).view()).text(" =").num(ELEV(i))
                .text(" IS REFUSED: THE GIVEN ELEVATIONS MUST BE STRICTLY INCREASING, ")
                .text(ElementName("ELEV", i - 1).view()).text(" =").num(ELEV(i - 1));
            refuse_line(l);
        }
    }
}

// Every argument into the run state: the inputs as values, the host's node
// and result arrays as the arrays the run works in and fills.
#define SLURRYSIM_READ_SCALAR_VELMOR_IN(name) s.name = *a.name;
#define SLURRYSIM_READ_SCALAR_VELMOR_INOUT(name) s.name = *a.name;
#define SLURRYSIM_READ_SCALAR_VELMOR_OUT(name)
#define SLURRYSIM_READ_SCALAR_0(name, use) SLURRYSIM_READ_SCALAR_##use(name)
#define SLURRYSIM_READ_ARRAY_VELMOR_STAGE_CAPACITY(name, use) std::copy(a.name, a.name + kStageCap, s.name);
#define SLURRYSIM_READ_ARRAY_VELMOR_NODE_CAPACITY(name, use) s.name##_ = a.name;
#define SLURRYSIM_READ_ARRAY_VELMOR_PROFILE_CAPACITY(name, use) s.out.name = a.name;
#define SLURRYSIM_READ_ARRAY_VELMOR_CALL_CAPACITY(name, use) s.out.name = a.name;
#define SLURRYSIM_READ_ARRAY_VELMOR_SERIES_CAPACITY(name, use) s.out.name = a.name;
#define SLURRYSIM_READ_(shape, type, name, room, use, context) SLURRYSIM_READ_##shape##_##room(name, use)
void read_arguments(RunState& s, const VelmorArgs& a) {
    VELMOR_ARGUMENT_TABLE(SLURRYSIM_READ_, VELMOR_NO_SEPARATOR, ~)
}

// The unload-reload branch the host registered: its exponent from the
// virgin line's up to 0 (a flat branch gives no stress for a void ratio), and the preconsolidation stresses of a given column
// finite and not negative. Nothing of it goes to "input".
void check_recompression(RunState& s, const velmor_recompression* r) {
    if (r == nullptr) return;
    if (!finite(r->Br) || !(r->Br >= s.B1) || !(r->Br < 0.0))
        refuse("Br", r->Br, "THE EXPONENT OF THE RECOMPRESSION BRANCH MUST LIE FROM B1 TO BELOW 0");
    if (s.KINIT == kYes && r->given == 1) {
        for (int i = 1; i <= s.ND; ++i) {
            const double sp = r->SIGP[i - 1];
            if (!finite(sp) || !(sp >= 0.0))
                refuse(ElementName("SIGP", i).view(), sp,
                       "A PRECONSOLIDATION STRESS MUST BE FINITE AND NOT NEGATIVE");
        }
    }
    s.has_reload = true;
    s.branch = Reload{s.A1, s.B1, s.Z1, r->Br, s.SIGP(), vec(s.EP_), s.VOIDS(), 0.0};
    s.branch.UNL = s.UNL_;
}

}  // namespace

void echo(RunState& s, VelmorArgs& a) {
    read_arguments(s, a);
    files::open(files::kInput);
    echo_soil(s);
    echo_column(s);
    echo_filling(s);
    echo_top(s);
    echo_bottom(s);
    echo_times(s);
    echo_initial(s);
    check_recompression(s, library_state().recompression);
}

}  // namespace slurrysim
