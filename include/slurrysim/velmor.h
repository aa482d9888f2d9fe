/* slurrysim: one-dimensional large-strain consolidation and desiccation of
 * soft soil placed as a slurry.
 *
 * The public C ABI of libslurrysim.so and slurrysim.dll.
 *
 * Every argument is passed by reference (a pointer). Integers are int32_t,
 * reals are double. Arrays are indexed from 1 in the documentation (element
 * 1 is the first element of the C array).
 *
 * Room each array must give: see VELMOR_ARGUMENT_TABLE (the routines never
 * write outside it). RNODE, RELEV and RVOID hold 51 rows for each
 * results-writer call, at most NO + 3 calls (rows beyond 51 in one call are
 * not stored); a desiccation record beyond the room of the series goes to
 * "tc.out" only.
 *
 * One process runs one simulation at a time: the run state, the console and
 * the open files are process-wide. A call made while another is running in
 * the same process (from another thread, or from a progress callback) does
 * not run: it writes one console line and returns VELMOR_BUSY (velmor_run)
 * or ends the process with exit status 1 (VELMOR).
 *
 * The numerical routines the run is made of (f, g, step, ssc, ...) are
 * exported too; their prototypes are in slurrysim/velmor_routines.h, for the
 * hosts that call them on their own.
 */
#ifndef SLURRYSIM_VELMOR_H
#define SLURRYSIM_VELMOR_H

#include <stdint.h>

/* windows.h spells void as the macro VOID, which is also the name of
 * argument 38: the declarations below see the name. A host that includes
 * windows.h and then uses VELMOR_PARAMS, VELMOR_ARGUMENTS_OF or the VOID
 * member of struct velmor_arguments undefines VOID first (it only stands
 * for void). */
#if defined(_WIN32) && defined(VOID)
#pragma push_macro("VOID")
#undef VOID
#define SLURRYSIM_VOID_PUSHED
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* VELMOR_CALL: the calling convention of every exported routine (the
 * callee pops its arguments on 32-bit Windows, as hosts there expect).
 * VELMOR_API: exported from the library, imported by its users. A program
 * that links the static library defines SLURRYSIM_STATIC. The DLL exports
 * exactly the names of its module-definition file (on 32-bit Windows each
 * routine under its decorated name, _VELMOR@220, and its plain name), so the
 * library itself marks nothing for export there. */
#if defined(_WIN32) && !defined(_WIN64)
#define VELMOR_CALL __stdcall
#else
#define VELMOR_CALL
#endif

#if defined(_WIN32)
#if defined(SLURRYSIM_BUILDING) || defined(SLURRYSIM_STATIC)
#define VELMOR_API
#else
#define VELMOR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VELMOR_API __attribute__((visibility("default")))
#else
#define VELMOR_API
#endif

#define VELMOR_NODE_CAPACITY 20000
#define VELMOR_STAGE_CAPACITY 50
#define VELMOR_PROFILE_ROWS 51
#define VELMOR_CALL_CAPACITY 53
#define VELMOR_PROFILE_CAPACITY (VELMOR_PROFILE_ROWS * VELMOR_CALL_CAPACITY)
#define VELMOR_SERIES_CAPACITY 20000

/* What the run does with an argument. */
enum velmor_argument_use {
    VELMOR_IN = 0,    /* read only */
    VELMOR_INOUT = 1, /* read, and written back (a normalised code or value) */
    VELMOR_OUT = 2    /* written only: a result */
};

#define VELMOR_ARGUMENT_COUNT 55

/* The 55 arguments of VELMOR and velmor_run, in the order of the call. For
 * each one the table calls X(shape, type, name, room, use, context):
 *   shape  SCALAR or ARRAY
 *   type   int32_t or double
 *   name   the argument's name
 *   room   the elements an array must give (the routines never write
 *          outside it); 0 for a scalar
 *   use    VELMOR_IN, VELMOR_INOUT or VELMOR_OUT
 *   context  the table's third argument, passed on unchanged
 * and S() between two arguments. The parameter list, the storage and the
 * pointer list below are generated from it; so are a host's name tables. */
#define VELMOR_ARGUMENT_TABLE(X, S, context)                                                      \
    X(SCALAR, double, A1, 0, VELMOR_IN, context) S() X(SCALAR, double, B1, 0, VELMOR_IN, context) S()   \
    X(SCALAR, double, C, 0, VELMOR_IN, context) S() X(SCALAR, double, D, 0, VELMOR_IN, context) S()     \
    X(SCALAR, double, Z1, 0, VELMOR_IN, context) S() X(SCALAR, int32_t, KDES, 0, VELMOR_IN, context) S() \
    X(SCALAR, double, A2, 0, VELMOR_IN, context) S() X(SCALAR, double, B2, 0, VELMOR_IN, context) S()   \
    X(SCALAR, double, a, 0, VELMOR_IN, context) S() X(SCALAR, double, b, 0, VELMOR_IN, context) S()     \
    X(SCALAR, double, c, 0, VELMOR_IN, context) S() X(SCALAR, double, d, 0, VELMOR_IN, context) S()     \
    X(SCALAR, double, ETA, 0, VELMOR_IN, context) S() X(SCALAR, double, CV, 0, VELMOR_IN, context) S()  \
    X(SCALAR, double, GS, 0, VELMOR_IN, context) S() X(SCALAR, double, GW, 0, VELMOR_IN, context) S()   \
    X(SCALAR, double, H0, 0, VELMOR_INOUT, context) S()                                           \
    X(SCALAR, int32_t, KFILL, 0, VELMOR_IN, context) S() X(SCALAR, int32_t, NS, 0, VELMOR_IN, context) S() \
    X(ARRAY, double, TBF, VELMOR_STAGE_CAPACITY, VELMOR_INOUT, context) S()                       \
    X(ARRAY, double, TEF, VELMOR_STAGE_CAPACITY, VELMOR_INOUT, context) S()                       \
    X(ARRAY, double, FRH, VELMOR_STAGE_CAPACITY, VELMOR_INOUT, context) S()                       \
    X(SCALAR, int32_t, KTOP, 0, VELMOR_INOUT, context) S()                                        \
    X(SCALAR, double, LT, 0, VELMOR_INOUT, context) S() X(SCALAR, double, HT, 0, VELMOR_INOUT, context) S() \
    X(SCALAR, double, VT, 0, VELMOR_INOUT, context) S()                                           \
    X(SCALAR, int32_t, KBOT, 0, VELMOR_INOUT, context) S()                                        \
    X(SCALAR, double, VB, 0, VELMOR_INOUT, context) S() X(SCALAR, double, HB, 0, VELMOR_INOUT, context) S() \
    X(SCALAR, double, LX, 0, VELMOR_INOUT, context) S() X(SCALAR, double, ME, 0, VELMOR_IN, context) S() \
    X(SCALAR, double, TSTART, 0, VELMOR_IN, context) S() X(SCALAR, int32_t, NO, 0, VELMOR_IN, context) S() \
    X(ARRAY, double, OPT, VELMOR_STAGE_CAPACITY, VELMOR_INOUT, context) S()                       \
    X(SCALAR, double, MAXDT, 0, VELMOR_IN, context) S()                                           \
    X(SCALAR, int32_t, KINIT, 0, VELMOR_IN, context) S() X(SCALAR, int32_t, ND, 0, VELMOR_IN, context) S() \
    X(ARRAY, double, VOID, VELMOR_NODE_CAPACITY, VELMOR_INOUT, context) S()                       \
    X(ARRAY, double, ELEV, VELMOR_NODE_CAPACITY, VELMOR_INOUT, context) S()                       \
    X(ARRAY, double, RNODE, VELMOR_PROFILE_CAPACITY, VELMOR_OUT, context) S()                     \
    X(ARRAY, double, RELEV, VELMOR_PROFILE_CAPACITY, VELMOR_OUT, context) S()                     \
    X(ARRAY, double, RVOID, VELMOR_PROFILE_CAPACITY, VELMOR_OUT, context) S()                     \
    X(ARRAY, double, RHGT, VELMOR_CALL_CAPACITY, VELMOR_OUT, context) S()                         \
    X(ARRAY, double, RTIME, VELMOR_CALL_CAPACITY, VELMOR_OUT, context) S()                        \
    X(ARRAY, double, CTIME, VELMOR_SERIES_CAPACITY, VELMOR_OUT, context) S()                      \
    X(ARRAY, double, CDEPTH, VELMOR_SERIES_CAPACITY, VELMOR_OUT, context) S()                     \
    X(ARRAY, double, CHGT, VELMOR_SERIES_CAPACITY, VELMOR_OUT, context) S()                       \
    X(ARRAY, double, CVTOT, VELMOR_SERIES_CAPACITY, VELMOR_OUT, context) S()                      \
    X(ARRAY, double, CVCRK, VELMOR_SERIES_CAPACITY, VELMOR_OUT, context) S()                      \
    X(ARRAY, double, CVFLU, VELMOR_SERIES_CAPACITY, VELMOR_OUT, context) S()                      \
    X(ARRAY, double, CLOSS, VELMOR_SERIES_CAPACITY, VELMOR_OUT, context) S()                      \
    X(ARRAY, double, CRATE, VELMOR_SERIES_CAPACITY, VELMOR_OUT, context) S()                      \
    X(SCALAR, double, HSOLID, 0, VELMOR_OUT, context) S()                                         \
    X(SCALAR, double, TDES, 0, VELMOR_OUT, context) S() X(SCALAR, double, TSWE, 0, VELMOR_OUT, context)

/* Separators for the table: nothing, or a comma. */
#define VELMOR_NO_SEPARATOR()
#define VELMOR_COMMA() ,

/* The argument list of VELMOR and velmor_run, in order (55 arguments). */
#define VELMOR_PARAM_(shape, type, name, room, use, context) type *name
#define VELMOR_PARAMS VELMOR_ARGUMENT_TABLE(VELMOR_PARAM_, VELMOR_COMMA, ~)

/* One simulation run. A fatal stop (refused input, a bottom without
 * effective stress, a grid beyond its capacity, a result that could not be
 * written) writes its message to the console, closes every file and ends the
 * process with exit status 1; so does a call made while another is running. */
VELMOR_API void VELMOR_CALL VELMOR(VELMOR_PARAMS);

/* What velmor_run returns. */
/* A normal end, a stop asked for by the host included. */
#define VELMOR_OK 0
/* A fatal stop: its console text is in the summary's message. */
#define VELMOR_FATAL 1
/* A result file could not be written: the summary's message names it. */
#define VELMOR_WRITE_FAILED 2
/* Another call is running in the process: nothing was run, no argument and
 * no file was touched, and the summary is still the running call's. */
#define VELMOR_BUSY 3

/* The same run, but a fatal stop returns instead of ending the process (after
 * the same console message, with every file flushed and closed). Returns
 * VELMOR_OK, VELMOR_FATAL, VELMOR_WRITE_FAILED or VELMOR_BUSY. */
VELMOR_API int VELMOR_CALL velmor_run(VELMOR_PARAMS);

/* ---- Version of the interface (extension) -------------------------------- */

/* The structs of this header carry no size or version of their own, so a
 * host that loads the library at run time asks it which interface it
 * serves. VELMOR_ABI_MAJOR is the N of libslurrysim.so.N: it changes, with
 * the library's file name, when a struct's layout or a routine's arguments
 * change. VELMOR_ABI_MINOR counts the routines added since, and the fields
 * appended to a struct the library hands to the host (struct velmor_record
 * gained the water balance in 2: a host that reads it needs 2 or more;
 * velmor_steady_height came in 3; 4 added velmor_set_recompression and the
 * preconsolidation stresses of struct velmor_record). */
#define VELMOR_ABI_MAJOR 0
#define VELMOR_ABI_MINOR 4
#define VELMOR_ABI_VERSION (VELMOR_ABI_MAJOR * 1000 + VELMOR_ABI_MINOR)

/* A library that returns `version` serves a host built with this header. */
#define VELMOR_ABI_SERVES(version) \
    ((version) / 1000 == VELMOR_ABI_MAJOR && (version) % 1000 >= VELMOR_ABI_MINOR)

/* The VELMOR_ABI_VERSION the library was built with. */
VELMOR_API int32_t VELMOR_CALL velmor_abi_version(void);

/* ---- Storage for one call (extension) ------------------------------------ */

/* The 55 arguments as a host holds them, in the order of the call, every
 * array with its room. About 1.7 MB: keep it off the stack.
 * velmor_run(VELMOR_ARGUMENTS_OF(p)) runs the call on *p. */
#define VELMOR_FIELD_SCALAR_(type, name, room) type name;
#define VELMOR_FIELD_ARRAY_(type, name, room) type name[room];
#define VELMOR_FIELD_(shape, type, name, room, use, context) VELMOR_FIELD_##shape##_(type, name, room)
struct velmor_arguments {
    VELMOR_ARGUMENT_TABLE(VELMOR_FIELD_, VELMOR_NO_SEPARATOR, ~)
};

/* The 55 argument pointers of a struct velmor_arguments *p, in their order. */
#define VELMOR_ADDRESS_SCALAR_(p, name) &(p)->name
#define VELMOR_ADDRESS_ARRAY_(p, name) (p)->name
#define VELMOR_ADDRESS_(shape, type, name, room, use, p) VELMOR_ADDRESS_##shape##_(p, name)
#define VELMOR_ARGUMENTS_OF(p) VELMOR_ARGUMENT_TABLE(VELMOR_ADDRESS_, VELMOR_COMMA, p)

/* ---- The argument table at run time (extension) -------------------------- */

/* The type of an argument's elements. */
enum velmor_argument_kind {
    VELMOR_INT32 = 1, /* int32_t */
    VELMOR_DOUBLE = 2 /* double */
};

struct velmor_argument_info {
    const char *name; /* as in the table, e.g. "TBF" */
    int32_t kind;     /* enum velmor_argument_kind */
    int32_t room;     /* elements an array must give; 0 for a scalar */
    int32_t use;      /* enum velmor_argument_use */
};

/* Describes argument `index` (0 to VELMOR_ARGUMENT_COUNT - 1) of the call,
 * for hosts that build the 55 storages at run time (a binding through a
 * foreign-function interface). Returns 0 and fills *out, or -1 (and leaves
 * *out alone) for an index outside the table or a NULL out. */
VELMOR_API int VELMOR_CALL velmor_describe_argument(int32_t index, struct velmor_argument_info *out);

/* ---- How the last run ended (extension) ---------------------------------- */

enum velmor_end_reason {
    VELMOR_END_NONE = 0,              /* no run yet */
    VELMOR_END_LAST_OUTPUT = 1,       /* the last output time was reached */
    VELMOR_END_STEADY_STATE = 2,      /* the top came down to the steady-state height */
    VELMOR_END_MIN_VOID_RATIO = 3,    /* a node reached the minimum void ratio */
    VELMOR_END_MARCHING_DIFFERENCE = 4, /* no node moved in four steps */
    VELMOR_END_UNSTABLE = 5,          /* the unstable-situation test fired */
    VELMOR_END_NO_OUTPUT_TIMES = 6,   /* NO = 0: set-up and initial output only */
    VELMOR_END_ALL_INTERVALS = 7,     /* every interval left by the step limit */
    VELMOR_END_FATAL_STOP = 8,        /* fatal stop: see message */
    VELMOR_END_WRITE_FAILED = 9,      /* a result file could not be written: see message */
    VELMOR_END_STOPPED = 10           /* stopped by the host (velmor_request_stop or a record hook) */
};

/* The name of an end reason: its enumerator in lower case without the
 * VELMOR_END_ prefix ("last_output" for VELMOR_END_LAST_OUTPUT), or
 * "unknown" for a value outside the enumeration. The text is static and
 * never to be freed. */
VELMOR_API const char *VELMOR_CALL velmor_end_reason_name(int32_t reason);

struct velmor_summary {
    int32_t end_reason;      /* enum velmor_end_reason */
    int32_t min_void_node;   /* node that reached the minimum void ratio, else 0 */
    int32_t final_nnode;     /* number of nodes at the end */
    int32_t has_steady;      /* 1 when a steady-state profile was computed */
    double hmax;             /* highest top elevation the column reached */
    double steady_height;    /* steady-state top elevation (when has_steady) */
    double end_time;         /* real time at which the run ended */
    int64_t steps;           /* accepted time steps */
    int64_t passes;          /* solves of the column (all passes of all steps) */
    char message[512];       /* the fatal stop's console text, else empty */
};

/* Copies the summary of the last call of VELMOR or velmor_run into *out. */
VELMOR_API void VELMOR_CALL velmor_last_summary(struct velmor_summary *out);

/* ---- Progress (extension) ------------------------------------------------- */

/* Called after each accepted time step with the real time, the top
 * elevation and the index (1..NO) of the output time being approached.
 * Callbacks are called with the library's own convention, VELMOR_CALL:
 * standard call on 32-bit Windows, what a spreadsheet macro's AddressOf
 * gives. */
typedef void (VELMOR_CALL *velmor_progress_fn)(double time, double height, int32_t output_index,
                                               void *user);

/* Registers (or, with NULL, removes) the progress callback. No cost when unset. */
VELMOR_API void VELMOR_CALL velmor_set_progress(velmor_progress_fn fn, void *user);

/* ---- Records of the run, stopping on request (extension) ----------------- */

enum velmor_record_kind {
    VELMOR_RECORD_STEP = 1,   /* after each accepted time step */
    VELMOR_RECORD_OUTPUT = 2  /* after each results-writer call: start, output times, end */
};

/* What a record hook is shown. The pointers are the run's own arrays, valid
 * only during the call of the hook and never to be written; in a STEP
 * record they are NULL and the output fields 0. Arrays are indexed as in
 * the rest of this header: element 1 is p[0]. */
struct velmor_record {
    int32_t kind;             /* enum velmor_record_kind */
    int32_t output_index;     /* the output time (1..NO) being approached */
    double time;              /* real time */
    double height;            /* top elevation ELEV(NNODE) */
    double outflow_top;       /* cumulative outflow through the top (length); 0 when drying */
    double outflow_bottom;    /* the same through the bottom */
    double velocity_top;      /* discharge velocity at the top (length/time, upward +); 0 when drying */
    double velocity_bottom;   /* the same at the bottom */
    int32_t has_steady;       /* 1 when a steady-state profile was computed */
    double steady_height;     /* its top elevation (when has_steady) */
    /* OUTPUT records: the values the results writer has just printed. */
    double dry_unit_weight;   /* average dry unit weight of the column, as in "ts.out" */
    double crust_thickness;   /* as in "ts.out" */
    double water_level;       /* elevation of the free water level */
    double E0;                /* void ratio at zero effective stress */
    double HTOT;              /* length scale: the total nominal height */
    int32_t nnode;            /* nodes of the column */
    int32_t nprinted;         /* NSS: the printed rows are NSS, NSS-10, ... down to >= 1 */
    const double *void_ratio;     /* printed rows: void ratio as printed (held at ME) */
    const double *elevation;      /* printed rows: elevation */
    const double *water_pressure; /* printed rows: pore-water pressure; 0 in a desiccation run */
    const double *solids_content; /* printed rows: GS / (GS + e) */
    const double *alpha;          /* printed rows: clamped shrinkage factor */
    const double *column_void;    /* nodes 1..nnode: void ratio relative to E0 */
    const double *column_elev;    /* nodes 1..nnode: elevation */
    const double *column_dxi;     /* elements 1..nnode-1: nominal height / HTOT */
    /* The water balance of the column, STEP and OUTPUT records alike: volumes
     * per unit plan area (length). Fresh material is placed at E0, so it
     * brings E0 / (1 + E0) of its nominal height as water. */
    double solids;            /* solids the column holds: its nominal height / (1 + E0) */
    double solids_placed;     /* solids placed by filling since the start */
    double water_start;       /* water the column held at the start */
    double water_placed;      /* water placed with the fresh material since the start */
    double water_stored;      /* water the column holds: e_m times the solids of each element, summed */
    double released_top;      /* water that left through the top since the start (out +); 0 when drying */
    double released_bottom;   /* the same through the bottom (out +, that is -outflow_bottom); 0 when drying */
    double water_made;        /* water_start + water_placed - water_stored - released_top - released_bottom:
                                 water made by regridding and node insertion (and by a drained
                                 boundary node's jump to its fixed void ratio), and rounding; 0 when drying */
    int32_t has_outflows;     /* 1 when the outflows are computed: every run but a desiccation run */
    /* Since minor 4. The unload-reload branch (velmor_set_recompression):
     * the preconsolidation stress of nodes 1..nnode (F/L2), in STEP and
     * OUTPUT records alike; NULL when the run has the single law. */
    const double *column_sigp;
    double Br;                /* the branch's exponent; B1 when the run has the single law */
};

/* Called with every record; a non-zero return asks the run to stop after
 * the current step, as velmor_request_stop does. The hook must not call
 * velmor_run or VELMOR. */
typedef int (VELMOR_CALL *velmor_record_fn)(const struct velmor_record *record, void *user);

/* Registers (or, with NULL, removes) the record hook. No cost when unset. */
VELMOR_API void VELMOR_CALL velmor_set_record_hook(velmor_record_fn fn, void *user);

/* Asks the run in progress to stop after its current time step. The run
 * then ends as at its last output time: the results writer writes the
 * state reached, the run summary and the closing lines follow, every file
 * is flushed and closed, and the summary gives VELMOR_END_STOPPED. A
 * request made outside a run holds for the next one; it is withdrawn when
 * a call ends. Async-signal-safe: a host may call it from a signal
 * handler (it only sets a lock-free flag). */
VELMOR_API void VELMOR_CALL velmor_request_stop(void);

/* ---- Tasks (extension) --------------------------------------------------- */

/* What velmor_steady_height found. */
struct velmor_steady {
    int32_t found;          /* 1 when the column has a steady state, with its height */
    int32_t reserved;       /* 0 */
    double height;          /* the top elevation of the steady profile (when found) */
    double nominal_height;  /* the nominal height the column will hold at E0 (HTOT), its own
                             * and every stage's; 0 when the echo stopped */
    char message[512];      /* the fatal stop's console text (VELMOR_FATAL), else empty */
};

/* The steady-state height of a case's column, and the nominal height it
 * will hold: the 55 arguments of a run, as VELMOR takes them, go through
 * the library's own echo and set-up (the scales, the column, fresh or given
 * by KINIT = 1, the nominal height it will hold, the first step) up to its
 * steady state, and no further. No file is written or opened, nothing goes
 * to the console, the arguments are only read, and no summary is recorded
 * (velmor_last_summary still gives the last run's). A desiccating column
 * (KDES = 1) has no steady state: found = 0.
 * Returns VELMOR_OK (found tells the rest), VELMOR_FATAL (the set-up or the
 * steady state stopped: out->message says why; the caller's process goes
 * on) or VELMOR_BUSY.
 *
 * Safe to call from any thread, but one call at a time: the library's state
 * is the process's, so a call made while another call of the library (a
 * run, or this task) is in progress in the process, in any thread, returns
 * VELMOR_BUSY at once with nothing touched. A host that calls it from
 * several threads holds a lock of its own around it. */
VELMOR_API int VELMOR_CALL velmor_steady_height(VELMOR_PARAMS, struct velmor_steady *out);

/* ---- The unload-reload branch (extension, since minor 4) ---------------- */

/* Each node remembers its preconsolidation stress SIGP, the largest
 * effective stress it has carried. At and beyond it the node follows the
 * compression law e = A1 (s + Z1)^B1; below it a recompression branch
 * through the virgin point, e = ep ((s + Z1) / (SIGP + Z1))^Br with
 * ep = A1 (SIGP + Z1)^B1 and B1 <= Br < 0. SIGP rises after each accepted
 * step where a node is denser than ep, to the stress of the compression
 * law at its void ratio (in a drying crust's cracked zone too, where the
 * shrinkage law's suction is larger). The steady-state profile of a fresh
 * column is the virgin one. Br = B1 gives the results of the single law
 * bit for bit. */
struct velmor_recompression {
    double Br;        /* in: the branch's exponent, B1 <= Br < 0 */
    int32_t given;    /* in: 1 when SIGP holds the preconsolidation stresses of
                         the ND given pairs of a continuation (KINIT = 1), paired
                         with VOID and ELEV and interpolated onto the grid as
                         they are; 0: every given node starts at the stress its
                         void ratio gives on the compression law (and a fresh
                         column at 0). A given SIGP below that stress is raised
                         to it. */
    int32_t nnode;    /* out: the nodes of the final column */
    double SIGP[VELMOR_NODE_CAPACITY]; /* in: elements 1..ND when given;
                                          out: nodes 1..nnode of the final
                                          column, paired with VOID and ELEV */
};

/* Registers (or, with NULL, removes) the branch for the calls that follow:
 * each call of VELMOR or velmor_run reads *branch at its start and writes
 * SIGP and nnode back at its end, so *branch must live until the call
 * returns. Refused input (Br outside [B1, 0], a given SIGP negative or not
 * a number) is a fatal stop as any refused argument is. Unset: the single
 * law, every result as without this extension. */
VELMOR_API void VELMOR_CALL velmor_set_recompression(struct velmor_recompression *branch);

#ifdef __cplusplus
}
#endif

#if defined(SLURRYSIM_VOID_PUSHED)
#pragma pop_macro("VOID")
#undef SLURRYSIM_VOID_PUSHED
#endif

#endif
