/*
 * Fills the argument block of velmor_run, either from a Case or from a JSON object of names and
 * values, and prints such a block as numbered lines. The JSON reader and the printer are both
 * expanded from VELMOR_ARGUMENT_TABLE, so they follow its names and order, while to_arguments
 * assigns each field by hand and must be kept in step with it. Both ways of filling finish by
 * marking the result slots, which must come after anything else that clears the block. The
 * recompression data goes into a separate structure.
 */
#include "call/arguments.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdio>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/number_text.h"

namespace slurrysim::app {
namespace {

// Every result slot at kUnwritten, so that the host tells the ones the run wrote.
void mark_results_unwritten(Arguments& x) {
    for (double* arr : {x.RNODE, x.RELEV, x.RVOID}) std::fill(arr, arr + VELMOR_PROFILE_CAPACITY, kUnwritten);
    for (double* arr : {x.RHGT, x.RTIME}) std::fill(arr, arr + VELMOR_CALL_CAPACITY, kUnwritten);
    for (double* arr : {x.CTIME, x.CDEPTH, x.CHGT, x.CVTOT, x.CVCRK, x.CVFLU, x.CLOSS, x.CRATE})
        std::fill(arr, arr + VELMOR_SERIES_CAPACITY, kUnwritten);
    x.HSOLID = x.TDES = x.TSWE = kUnwritten;
}

// The value as JSON text for a message; a string keeps its quotes, so "5" can be told from 5.
std::string shown(const nlohmann::json& v) {
    std::string text = v.dump();
    return text.size() <= 60 ? text : text.substr(0, 60) + "...";
}

// Accepts an integer, or a real without a fraction such as 3.0, and writes `out` only on success.
bool take(const std::string& name, const nlohmann::json& v, int32_t& out, std::string& why) {
    double x = 0.0;
    if (v.is_number_integer()) {
        // Each value is compared in its own signedness: a large unsigned one read as int64_t could
        // turn negative and pass the range check.
        if (v.is_number_unsigned() ? v.get<uint64_t>() <= INT32_MAX
                                   : v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX) {
            out = static_cast<int32_t>(v.get<int64_t>());
            return true;
        }
        // An integer that did not fit becomes infinity, which the range check below refuses with
        // its message.
        x = INFINITY;
    } else if (v.is_number_float()) {
        x = v.get<double>();
        if (x != std::floor(x)) {
            why = name + " = " + shown(v) + ": must be a whole number";
            return false;
        }
    } else {
        why = name + " = " + shown(v) + ": must be an integer";
        return false;
    }
    // This has to come before the cast, since converting a double outside the range of int32_t is
    // undefined.
    if (!(x >= INT32_MIN && x <= INT32_MAX)) {
        why = name + " = " + shown(v) + ": must be an integer from -2147483648 to 2147483647";
        return false;
    }
    out = static_cast<int32_t>(x);
    return true;
}

// A whole number such as 3 is accepted too and converted to a double.
bool take(const std::string& name, const nlohmann::json& v, double& out, std::string& why) {
    if (!v.is_number()) {
        why = name + " = " + shown(v) + ": must be a number";
        return false;
    }
    out = v.get<double>();
    return true;
}

// Slots past the given values are left alone, so they keep the zeros set by arguments_from_json.
// Messages count from 1: a bad first value of OPT is reported as OPT[1].
bool take_array(const std::string& name, const nlohmann::json& v, double* out, std::size_t room, std::string& why) {
    if (!v.is_array()) {
        why = name + " = " + shown(v) + ": must be a list of numbers";
        return false;
    }
    if (v.size() > room) {
        why = name + " has " + std::to_string(v.size()) + " values; room for " + std::to_string(room);
        return false;
    }
    for (std::size_t k = 0; k < v.size(); ++k)
        if (!take(name + "[" + std::to_string(k + 1) + "]", v[k], out[k], why)) return false;
    return true;
}

}  // namespace

// A bad value ends the reading at once, while unknown names are gathered so that one message lists
// them all. After false the block may be partly filled and its result slots are not marked, so it
// must not be used.
bool arguments_from_json(const nlohmann::json& given, Arguments& x, std::string& why) {
    if (!given.is_object()) {
        why = "the arguments must be one JSON object of names and values, as check --json prints them";
        return false;
    }
    // Names not given and the tails of short arrays get their 0 from here.
    std::memset(&x, 0, sizeof x);
    std::vector<std::string> unknown;
    for (const auto& [name, value] : given.items()) {
        bool known = false;
#define TAKE_SCALAR_(name_, room) known = true, ok = take(#name_, value, x.name_, why);
#define TAKE_ARRAY_(name_, room) known = true, ok = take_array(#name_, value, x.name_, room, why);
// Expands to one `if` for each entry of the table, with `shape` choosing the scalar or the array
// reader. An entry marked VELMOR_OUT never matches, so naming a pure result is reported as an
// unknown argument.
#define TAKE_(shape, type, name_, room, use, context) \
    if (use != VELMOR_OUT && name == #name_) {       \
        bool ok = true;                              \
        TAKE_##shape##_(name_, room)                 \
        if (!ok) return false;                       \
    }
        VELMOR_ARGUMENT_TABLE(TAKE_, VELMOR_NO_SEPARATOR, ~)
#undef TAKE_
#undef TAKE_ARRAY_
#undef TAKE_SCALAR_
        if (!known) unknown.push_back(name);
    }
    if (!unknown.empty()) {
        std::sort(unknown.begin(), unknown.end());
        why = "not input arguments of velmor_run:";
        for (std::size_t i = 0; i < unknown.size(); ++i) why += (i ? ", " : " ") + unknown[i];
        return false;
    }
    mark_results_unwritten(x);
    return true;
}

void to_arguments(const Case& c, Arguments& x) {
    x.A1 = c.A1, x.B1 = c.B1, x.C = c.C, x.D = c.D, x.Z1 = c.Z1;
    x.KDES = c.desiccation ? 1 : 2;
    x.A2 = c.A2, x.B2 = c.B2, x.a = c.a, x.b = c.b, x.c = c.c, x.d = c.d, x.ETA = c.ETA;
    x.CV = c.CV, x.GS = c.GS, x.GW = c.GW, x.H0 = c.H0;

    // The slots beyond the stages and outputs hold -1, as the run leaves them.
    std::fill(std::begin(x.TBF), std::end(x.TBF), -1.0);
    std::fill(std::begin(x.TEF), std::end(x.TEF), -1.0);
    std::fill(std::begin(x.FRH), std::end(x.FRH), -1.0);
    // No stages means no staged filling: the code becomes 2, NS is 0 and the three arrays keep
    // their -1.
    x.KFILL = c.slots.empty() ? 2 : 1;
    x.NS = static_cast<int32_t>(c.slots.size());
    for (std::size_t i = 0; i < c.slots.size() && i < VELMOR_STAGE_CAPACITY; ++i) {
        x.TBF[i] = c.slots[i].TBF;
        x.TEF[i] = c.slots[i].TEF;
        x.FRH[i] = c.slots[i].FRH;
    }

    x.KTOP = c.top == TopType::evaporation ? 1 : 2;
    // Only the value belonging to the chosen top type is passed; one that the case holds for the
    // other type becomes 0. VB and HB below follow the same rule for the bottom.
    x.LT = c.top == TopType::surcharge ? c.LT : 0.0;
    x.HT = 0.0;
    x.VT = c.top == TopType::evaporation ? c.VT : 0.0;
    // There is no default: a new BottomType needs its code here, or KBOT keeps whatever the block
    // held before.
    switch (c.bottom) {
        case BottomType::impervious: x.KBOT = 1; break;
        case BottomType::pressure_head: x.KBOT = 2; break;
        case BottomType::pervious: x.KBOT = 3; break;
        case BottomType::velocity: x.KBOT = 4; break;
    }
    x.VB = c.bottom == BottomType::velocity ? c.VB : 0.0;
    x.HB = c.bottom == BottomType::pressure_head ? c.HB : 0.0;
    x.LX = 0.0;
    x.ME = c.ME;
    x.TSTART = c.start;

    std::fill(std::begin(x.OPT), std::end(x.OPT), -1.0);
    x.NO = static_cast<int32_t>(c.outputs.size());
    for (std::size_t i = 0; i < c.outputs.size() && i < VELMOR_STAGE_CAPACITY; ++i) x.OPT[i] = c.outputs[i];
    x.MAXDT = c.max_step;

    std::fill(std::begin(x.VOID), std::end(x.VOID), 0.0);
    std::fill(std::begin(x.ELEV), std::end(x.ELEV), 0.0);
    x.KINIT = c.continuation ? 1 : 2;
    // Without a continuation ND is 0, so the loop below copies nothing and both profile arrays
    // stay 0.
    x.ND = c.continuation ? static_cast<int32_t>(c.profile.size()) : 0;
    for (int32_t i = 0; i < x.ND && i < VELMOR_NODE_CAPACITY; ++i) {
        x.VOID[i] = c.profile[static_cast<std::size_t>(i)].e;
        x.ELEV[i] = c.profile[static_cast<std::size_t>(i)].z;
    }

    mark_results_unwritten(x);
}

namespace {

// Builds the printed text line by line. `pos` grows with every put, so the numbers match argument
// positions only while each argument is put exactly once and in order.
struct Lines {
    std::string text;
    int pos = 0;
    void put(const char* name, const std::string& value, const char* note = "") {
        char head[32];
        // The name is padded to six characters to line up the equals signs; the first line begins
        // "  1 A1     = ".
        std::snprintf(head, sizeof head, "%3d %-6s = ", ++pos, name);
        text += head + value;
        if (*note) text += std::string("   (") + note + ")";
        text += '\n';
    }
    void real(const char* name, double v, const char* note = "") { put(name, shortest(v), note); }
    void integer(const char* name, int32_t v, const char* note = "") { put(name, std::to_string(v), note); }
    void array(const char* name, const double* v, int used, int room) {
        std::string s;
        for (int i = 0; i < used; ++i) s += (i ? ", " : "") + shortest(v[i]);
        if (used == 0) s = "(none)";
        // The value of the first unused slot stands for all the rest, which holds where the tail
        // has one fill value. With 3 of 10 slots used and -1 after them the note is "slots 4 to
        // 10: -1". A full array gets no note, as v[used] would lie past its end.
        std::string note = used < room ? "slots " + std::to_string(used + 1) + " to " + std::to_string(room) +
                                             ": " + shortest(v[used])
                                       : "";
        put(name, s, note.c_str());
    }
    void result(const char* name, int room) {
        put(name, "written back", ("room for " + std::to_string(room)).c_str());
    }
};

// What the integer codes mean, for the codes a case file sets.
const char* code_note(std::string_view name) {
    static const std::pair<std::string_view, const char*> notes[] = {
        {"KDES", "desiccation: 1 yes, 2 no"},
        {"KFILL", "staged filling: 1 yes, 2 no"},
        {"KTOP", "1 evaporation, 2 surcharge"},
        {"KBOT", "1 impervious, 2 pressure head, 3 pervious, 4 velocity"},
        {"KINIT", "continuation: 1 yes, 2 no"},
    };
    for (const auto& [n, note] : notes)
        if (n == name) return note;
    // An empty note makes put leave out the brackets.
    return "";
}

}  // namespace

// Stresses are copied only when the case is a continuation and its profile has them; otherwise
// `given` is 0 and every SIGP is 0. When there is no Br, `out` is left untouched.
bool to_recompression(const Case& c, velmor_recompression& out) {
    if (!c.has_Br) return false;
    out.Br = c.Br;
    out.nnode = 0;
    out.given = c.continuation && c.profile_has_sp ? 1 : 0;
    std::size_t i = 0;
    if (out.given == 1)
        for (; i < c.profile.size() && i < VELMOR_NODE_CAPACITY; ++i) out.SIGP[i] = c.profile[i].sp;
    // `i` carries on from the loop above, so this clears just the slots after the copied points.
    for (; i < VELMOR_NODE_CAPACITY; ++i) out.SIGP[i] = 0.0;
    return true;
}

std::string describe_arguments(const Arguments& a) {
    Lines l;
    // The slots of an array that the case uses: the output times, the
    // stages, the given pairs.
    auto used = [&a](std::string_view name, int room) {
        // Node arrays are recognised by their room alone, so VELMOR_NODE_CAPACITY must differ from
        // the capacity of the stage arrays.
        if (room == VELMOR_NODE_CAPACITY) return a.ND;
        return name == "OPT" ? a.NO : a.NS;
    };
    // `v` arrives as int32_t or double, and its type picks the format at compile time; only
    // integers can carry a code note.
    auto scalar = [&](const char* name, auto v, int use) {
        if (use == VELMOR_OUT)
            l.put(name, "written back");
        else if constexpr (std::is_same_v<decltype(v), int32_t>)
            l.integer(name, v, code_note(name));
        else
            l.real(name, v);
    };
    auto array = [&](const char* name, const double* v, int room, int use) {
        if (use == VELMOR_OUT)
            l.result(name, room);
        else
            l.array(name, v, used(name, room), room);
    };
#define DESCRIBE_SCALAR_(name, room, use) scalar(#name, a.name, use);
#define DESCRIBE_ARRAY_(name, room, use) array(#name, a.name, room, use);
// Pastes `shape` into the name of the macro to use, so each table entry becomes one call of scalar
// or array and prints one line.
#define DESCRIBE_(shape, type, name, room, use, context) DESCRIBE_##shape##_(name, room, use)
    VELMOR_ARGUMENT_TABLE(DESCRIBE_, VELMOR_NO_SEPARATOR, ~)
#undef DESCRIBE_
#undef DESCRIBE_ARRAY_
#undef DESCRIBE_SCALAR_
    return l.text;
}

}  // namespace slurrysim::app
