/*
 * Holds the starter case files as string literals and finds one by its name. The lines on units
 * and soil are the same in every text, so they stand in one macro that the compiler joins into
 * each literal. templates() builds its table on the first call and find_template() searches that
 * same table, so the pointers handed out last as long as the program. The numbers in a text and
 * the notes beside them depend on each other: change one and the other has to follow.
 */
#include "case/templates.h"

namespace slurrysim::app {
namespace {

// A macro and not a constant, because adjacent string literals are joined only when the compiler
// sees the literals themselves; a const char* between two of them would not compile. The soil
// values feed notes elsewhere: E0 = 7.72 * 0.022^-0.22 = 17.88 is quoted here and again in the
// desiccation text, and the last profile point of the continuation text lies just below it.
#define SOIL_AND_UNITS                                                              \
    "# Every value is in one consistent set of units; nothing is converted.\n"      \
    "# The label is carried into the headers of the CSV files.\n"                   \
    "units = \"kPa, m, day\"   # stress, length, time\n"                             \
    "# name = \"my-case\"      # defaults to the file name; the output folder is NAME.out\n" \
    "\n"                                                                            \
    "[soil]\n"                                                                      \
    "# Compression law e = A1 * (s + Z1)^B1 (s: effective stress)\n"                \
    "A1 = 7.72      # greater than 0\n"                                             \
    "B1 = -0.22     # negative\n"                                                   \
    "Z1 = 0.022     # stress offset, greater than 0\n"                              \
    "# Permeability law k = C * e^D\n"                                              \
    "C = 1e-7       # length/time, greater than 0\n"                                \
    "D = 4.65\n"                                                                    \
    "GS = 2.82      # specific gravity of the solids\n"                             \
    "GW = 9.81      # unit weight of water (stress/length)\n"                       \
    "ME = 1.5       # the run stops when a node reaches this void ratio\n"          \
    "               # (below E0 = A1 * Z1^B1, 17.88 for these values)\n"

// The [crust] lines carry their own # inside the case text, so TOML reads them as comments until
// the user takes the marks away.
const char* kFresh =
    "# A fresh slurry layer consolidating under its own weight.\n"
    SOIL_AND_UNITS
    "\n"
    "[layer]\n"
    "H0 = 2.0       # initial height of the slurry\n"
    "\n"
    "[top]\n"
    "type = \"surcharge\"   # or \"evaporation\" with VT = rate\n"
    "LT = 0.0             # surcharge on top (stress), 0 or greater\n"
    "\n"
    "[bottom]\n"
    "type = \"impervious\"  # \"impervious\", \"pervious\", \"pressure-head\" (HB = head), \"velocity\" (VB = velocity)\n"
    "\n"
    "# [crust]\n"
    "# CV = 8.0       # report as the crust the top layer whose void ratio is below this\n"
    "\n"
    "[time]\n"
    "start = 0.0                         # default 0\n"
    "outputs = [10, 100, 365, 1000]      # ascending, after the start, at most 50\n"
    "max_step = 5.0                      # largest time step, greater than 0\n";

// The stages show both forms and both kinds of gap. The first adds 60 * 0.02 = 1.2 of nominal
// height, the second 0.5 at once, the third 100 * 0.01 = 1.0, which with H0 makes 3.7. The outputs
// fall in the first stage (30), in the pause after it (100), after the placement at 120 (150) and
// after the filling ends at 300.
const char* kFilling =
    "# A pond filled in stages: fresh slurry is placed on top while the layer\n"
    "# below consolidates.\n"
    SOIL_AND_UNITS
    "\n"
    "[layer]\n"
    "H0 = 1.0       # height in place at the start (0: the first stage must begin at the start)\n"
    "\n"
    "[top]\n"
    "type = \"surcharge\"   # a column being filled needs a surcharge top\n"
    "LT = 0.0             # and no surcharge\n"
    "\n"
    "[bottom]\n"
    "type = \"impervious\"\n"
    "\n"
    "# Stages in time order, each either { begin, end, rate } with a nominal\n"
    "# filling rate (height at void ratio E0 per unit time; 0 is a pause) or\n"
    "# { at, height } for a nominal height placed at once. A gap between\n"
    "# stages is a pause.\n"
    "[[filling.stage]]\n"
    "begin = 0\n"
    "end = 60\n"
    "rate = 0.02\n"
    "\n"
    "[[filling.stage]]\n"
    "at = 120\n"
    "height = 0.5\n"
    "\n"
    "[[filling.stage]]\n"
    "begin = 200\n"
    "end = 300\n"
    "rate = 0.01\n"
    "\n"
    "[time]\n"
    "outputs = [30, 100, 150, 365, 1000]\n"
    "max_step = 5.0\n";

// The cracking constants are tied to the shared soil. With b = 0.05, ECRK falls from 10 + 6 = 16
// at zero stress to 1 / 0.6 + 6 = 7.67 at a stress of 10, and tends to 1/d = 6 as the stress
// grows.
const char* kDesiccation =
    "# A layer drying at its surface: a crust forms, shrinks and cracks.\n"
    SOIL_AND_UNITS
    "\n"
    "[layer]\n"
    "H0 = 1.0\n"
    "\n"
    "[top]\n"
    "type = \"evaporation\"\n"
    "VT = 0.01      # evaporation rate at the top (length/time)\n"
    "\n"
    "[bottom]\n"
    "type = \"impervious\"\n"
    "\n"
    "# Present means the 3-D desiccation is considered (not with filling stages).\n"
    "[desiccation]\n"
    "A2 = 10.0      # 3-D shrinkage law, constant\n"
    "B2 = -0.3      # 3-D shrinkage law, exponent\n"
    "# Cracking function: the soil cracks at the void ratio\n"
    "# ECRK = 1 / (a + b * SG)^c + 1 / d under the total stress SG. At zero\n"
    "# stress it is 1/a^c + 1/d = 16 here, below this soil's E0 = 17.88: keep it\n"
    "# below E0 (raise a or d for a soil of smaller E0), or the whole layer\n"
    "# cracks at the first step.\n"
    "a = 0.1\n"
    "b = 0.05\n"
    "c = 1.0\n"
    "d = 0.16666666666666666\n"
    "ETA = 0.5      # crack-wall loss parameter\n"
    "\n"
    "[crust]\n"
    "CV = 8.0       # crust void ratio\n"
    "\n"
    "[time]\n"
    "outputs = [2, 10, 30, 100]\n"
    "max_step = 1.0\n";

// H0 equals the top elevation of the profile, 2.6, and the void ratio there, 17.87, stays under E0
// = 17.88. Since start is 1000, the outputs have to lie beyond it, hence 1010 as the first.
const char* kContinuation =
    "# A run that goes on from a column left by an earlier one.\n"
    SOIL_AND_UNITS
    "\n"
    "[layer]\n"
    "H0 = 2.6       # the highest the column has been (default: the top of the profile)\n"
    "\n"
    "[top]\n"
    "type = \"surcharge\"\n"
    "LT = 0.0\n"
    "\n"
    "[bottom]\n"
    "type = \"pervious\"\n"
    "\n"
    "[initial]\n"
    "# Void ratio and elevation pairs, bottom first, elevations rising.\n"
    "profile = [[6.35, 0.2], [7.06, 0.8], [7.85, 1.4], [8.93, 2.0], [12.8, 2.4], [17.87, 2.6]]\n"
    "# Or, in place of profile (and of [layer]), an earlier run's output folder,\n"
    "# relative to this file's folder; its final column and highest height are\n"
    "# used, and [time] start defaults to the time it stopped:\n"
    "# from = \"fresh.out\"\n"
    "\n"
    "[time]\n"
    "start = 1000.0\n"
    "outputs = [1010, 1100, 1500, 3000]\n"
    "max_step = 10.0\n";

}  // namespace

const std::vector<Template>& templates() {
    // Built once, on the first call, and const from then on, so addresses of its elements stay
    // valid. The structs hold plain pointers, which is enough because the literals they point to
    // live as long as the program.
    static const std::vector<Template> list = {
        {"fresh", "a fresh slurry layer settling under its own weight", kFresh},
        {"filling", "a pond filled in stages", kFilling},
        {"desiccation", "a layer drying and cracking at its surface", kDesiccation},
        {"continuation", "a run going on from an earlier column", kContinuation},
    };
    return list;
}

// The match is exact, including upper and lower case. The loop variable must stay a reference: the
// address returned has to be that of the element in the static table, not of a copy that ends with
// the loop.
const Template* find_template(const std::string& name) {
    for (const Template& t : templates())
        if (name == t.name) return &t;
    return nullptr;
}

}  // namespace slurrysim::app
