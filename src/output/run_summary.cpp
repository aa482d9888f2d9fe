// conpro: the run summary appended to "input", the printed profile as pairs of
// void ratio and elevation, top first, the final height and the stopping time.
#include <cstdint>

#include "output/notation.h"
#include "output/report.h"
#include "output/result_files.h"

namespace slurrysim {

void conpro(Vec ELEV, Vec EV, double TN, double K0, int32_t NSS, double HTOT) {
    // The void ratios were moved past the skipped boundary nodes for
    // printing; pair each with the elevation printed on the same row, or
    // with ELEV when no results were written for this column.
    double* printed = printed_elevations(ELEV, NSS);
    const Vec Z = printed != nullptr ? vec(printed) : ELEV;
    for (int i = NSS; i >= 1; i -= 10)
        files::line(files::kInput, Line::free_format().num(EV(i)).num(Z(i)));

    // A profile without a printed node has no top to report.
    const double top = (NSS >= 1 && NSS <= kNodeCap) ? Z(NSS) : 0.0;
    files::line(files::kInput,
                Line().text(" ").G(top, 10, 5).text("\t\t").text("FINAL HEIGHT OF SOIL"));
    const double T = (TN * HTOT) / K0;
    files::line(files::kInput, Line().text(" ").G(T, 10, 5).text("\t\t").text("STOPPING TIME"));
}

}  // namespace slurrysim
