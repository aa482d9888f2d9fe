/* A C host that links slurrysim.dll through its import library, as a
 * program built against the DLL does: the headers' prototypes, in C and
 * after windows.h, must meet the DLL's exports. Lists the argument table
 * the DLL describes, one "NAME ROOM" line per argument, then the end
 * reason of the (absent) last run with its name, and the version of the
 * interface with the value of one routine of the second header. */
#include <windows.h>
#include <stdio.h>

#include "slurrysim/velmor_routines.h"

int main(void) {
    struct velmor_argument_info info;
    struct velmor_summary summary;
    const double one = 1.0;
    int32_t k;
    for (k = 0; k < VELMOR_ARGUMENT_COUNT; ++k) {
        if (velmor_describe_argument(k, &info) != 0) return 2;
        printf("%s %d\n", info.name, (int)info.room);
    }
    if (velmor_describe_argument(VELMOR_ARGUMENT_COUNT, &info) != -1) return 3;
    velmor_last_summary(&summary);
    printf("end %d %s\n", (int)summary.end_reason, velmor_end_reason_name(summary.end_reason));
    printf("abi %d al %.6f\n", (int)velmor_abi_version(), al(&one, &one, &one));
    return 0;
}
