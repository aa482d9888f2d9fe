/* A C host that includes slurrysim/velmor.h alone. The header declares no
 * routine under a short name: each of them is an object of this file, which
 * would not compile beside such a declaration. The return codes, the
 * version of the interface and the names of the end reasons are checked
 * against the library the program is linked with. */
#include <slurrysim/velmor.h>

#include <stdio.h>
#include <string.h>

static int f, f1, g, g1, m, m1, v, evc, devc, vct, dvct, al, vc, ev;
static int matcoe, bouncon, tridag, step, nodint, nodredis, boundmod, ssc, postpro, conpro;

static int failures;

static void expect(int ok, const char *what) {
    if (!ok) {
        printf("public header check: %s\n", what);
        ++failures;
    }
}

int main(void) {
    static const char *const names[] = {
        "none",          "last_output",     "steady_state",  "min_void_ratio",
        "marching_difference", "unstable",  "no_output_times", "all_intervals",
        "fatal_stop",    "write_failed",    "stopped"};
    const int32_t version = velmor_abi_version();
    int32_t r;
    int shadowed = f + f1 + g + g1 + m + m1 + v + evc + devc + vct + dvct + al + vc + ev + matcoe +
                   bouncon + tridag + step + nodint + nodredis + boundmod + ssc + postpro + conpro;

    expect(shadowed == 0, "the short names are this file's own objects");
    expect(VELMOR_OK == 0 && VELMOR_FATAL == 1 && VELMOR_WRITE_FAILED == 2 && VELMOR_BUSY == 3,
           "velmor_run returns 0, 1, 2 and 3");
    expect(version == VELMOR_ABI_VERSION, "velmor_abi_version() is the header's VELMOR_ABI_VERSION");
    expect(VELMOR_ABI_SERVES(version), "the library serves a host built with its own header");
    expect(!VELMOR_ABI_SERVES(version + 1000), "a library of another major version is refused");
    expect(!VELMOR_ABI_MINOR || !VELMOR_ABI_SERVES(version - 1), "a library of an earlier minor version is refused");
    for (r = VELMOR_END_NONE; r <= VELMOR_END_STOPPED; ++r)
        if (strcmp(velmor_end_reason_name(r), names[r]) != 0) {
            printf("public header check: end reason %d is named \"%s\", not \"%s\"\n", (int)r,
                   velmor_end_reason_name(r), names[r]);
            ++failures;
        }
    expect(strcmp(velmor_end_reason_name(-1), "unknown") == 0, "end reason -1 is unknown");
    expect(strcmp(velmor_end_reason_name(VELMOR_END_STOPPED + 1), "unknown") == 0, "end reason 11 is unknown");
    return failures ? 1 : 0;
}
