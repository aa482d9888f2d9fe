/* slurrysim: one-dimensional large-strain consolidation and desiccation of
 * soft soil placed as a slurry.
 *
 * The public C ABI of libslurrysim.so.
 *
 * Every argument is passed by reference (a pointer). Integers are int32_t,
 * reals are double. Arrays are indexed from 1 in the documentation (element
 * 1 is the first element of the C array).
 *
 * Room each array must give (the routines never write outside it):
 *   TBF, TEF, FRH, OPT                      50
 *   VOID, ELEV                              20000
 *   RNODE, RELEV, RVOID                     51 x 53 = 2703 (51 rows for each
 *                                           results-writer call, at most NO + 3
 *                                           calls; rows beyond 51 in one call
 *                                           are not stored)
 *   RHGT, RTIME                             53
 *   CTIME, CDEPTH, CHGT, CVTOT, CVCRK,
 *   CVFLU, CLOSS, CRATE                     20000 records (a record beyond
 *                                           that goes to "tc.out" but not into
 *                                           the series)
 *
 * One process runs one simulation at a time: the run state, the console and
 * the open files are process-wide.
 */
#ifndef SLURRYSIM_VELMOR_H
#define SLURRYSIM_VELMOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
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

/* The argument list of VELMOR and velmor_run, in order (55 arguments). */
#define VELMOR_PARAMS                                                          \
    double *A1, double *B1, double *C, double *D, double *Z1, int32_t *KDES,   \
    double *A2, double *B2, double *a, double *b, double *c, double *d,        \
    double *ETA, double *CV, double *GS, double *GW, double *H0,               \
    int32_t *KFILL, int32_t *NS, double *TBF, double *TEF, double *FRH,        \
    int32_t *KTOP, double *LT, double *HT, double *VT, int32_t *KBOT,          \
    double *VB, double *HB, double *LX, double *ME, double *TSTART,            \
    int32_t *NO, double *OPT, double *MAXDT, int32_t *KINIT, int32_t *ND,      \
    double *VOID, double *ELEV, double *RNODE, double *RELEV, double *RVOID,   \
    double *RHGT, double *RTIME, double *CTIME, double *CDEPTH, double *CHGT,  \
    double *CVTOT, double *CVCRK, double *CVFLU, double *CLOSS, double *CRATE, \
    double *HSOLID, double *TDES, double *TSWE

/* One simulation run. A fatal stop (refused input, a bottom without
 * effective stress, a grid beyond its capacity, a result that could not be
 * written) writes its message to the console, closes every file and ends the
 * process with exit status 1. */
VELMOR_API void VELMOR(VELMOR_PARAMS);

/* The same run, but a fatal stop returns instead of ending the process (after
 * the same console message, with every file flushed and closed).
 * Returns 0 after a normal end, 1 after a fatal stop, 2 when a result file
 * could not be written. */
VELMOR_API int velmor_run(VELMOR_PARAMS);

/* ---- Storage for one call (extension) ------------------------------------ */

/* The 55 arguments as a host holds them, in the order of the call, every
 * array with the room documented above. About 1.7 MB: keep it off the
 * stack. velmor_run(VELMOR_ARGUMENTS_OF(p)) runs the call on *p. */
struct velmor_arguments {
    double A1, B1, C, D, Z1;
    int32_t KDES;
    double A2, B2, a, b, c, d, ETA, CV, GS, GW, H0;
    int32_t KFILL, NS;
    double TBF[VELMOR_STAGE_CAPACITY], TEF[VELMOR_STAGE_CAPACITY], FRH[VELMOR_STAGE_CAPACITY];
    int32_t KTOP;
    double LT, HT, VT;
    int32_t KBOT;
    double VB, HB, LX, ME, TSTART;
    int32_t NO;
    double OPT[VELMOR_STAGE_CAPACITY];
    double MAXDT;
    int32_t KINIT, ND;
    double VOID[VELMOR_NODE_CAPACITY], ELEV[VELMOR_NODE_CAPACITY];
    double RNODE[VELMOR_PROFILE_CAPACITY], RELEV[VELMOR_PROFILE_CAPACITY],
        RVOID[VELMOR_PROFILE_CAPACITY];
    double RHGT[VELMOR_CALL_CAPACITY], RTIME[VELMOR_CALL_CAPACITY];
    double CTIME[VELMOR_SERIES_CAPACITY], CDEPTH[VELMOR_SERIES_CAPACITY],
        CHGT[VELMOR_SERIES_CAPACITY], CVTOT[VELMOR_SERIES_CAPACITY],
        CVCRK[VELMOR_SERIES_CAPACITY], CVFLU[VELMOR_SERIES_CAPACITY],
        CLOSS[VELMOR_SERIES_CAPACITY], CRATE[VELMOR_SERIES_CAPACITY];
    double HSOLID, TDES, TSWE;
};

/* The 55 argument pointers of a struct velmor_arguments *p, in their order. */
#define VELMOR_ARGUMENTS_OF(p)                                                             \
    &(p)->A1, &(p)->B1, &(p)->C, &(p)->D, &(p)->Z1, &(p)->KDES, &(p)->A2, &(p)->B2,        \
        &(p)->a, &(p)->b, &(p)->c, &(p)->d, &(p)->ETA, &(p)->CV, &(p)->GS, &(p)->GW,         \
        &(p)->H0, &(p)->KFILL, &(p)->NS, (p)->TBF, (p)->TEF, (p)->FRH, &(p)->KTOP, &(p)->LT, \
        &(p)->HT, &(p)->VT, &(p)->KBOT, &(p)->VB, &(p)->HB, &(p)->LX, &(p)->ME,              \
        &(p)->TSTART, &(p)->NO, (p)->OPT, &(p)->MAXDT, &(p)->KINIT, &(p)->ND, (p)->VOID,     \
        (p)->ELEV, (p)->RNODE, (p)->RELEV, (p)->RVOID, (p)->RHGT, (p)->RTIME, (p)->CTIME,    \
        (p)->CDEPTH, (p)->CHGT, (p)->CVTOT, (p)->CVCRK, (p)->CVFLU, (p)->CLOSS, (p)->CRATE,  \
        &(p)->HSOLID, &(p)->TDES, &(p)->TSWE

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
    VELMOR_END_WRITE_FAILED = 9       /* a result file could not be written: see message */
};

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
VELMOR_API void velmor_last_summary(struct velmor_summary *out);

/* ---- Progress (extension) ------------------------------------------------- */

/* Called after each accepted time step with the real time, the top
 * elevation and the index (1..NO) of the output time being approached. */
typedef void (*velmor_progress_fn)(double time, double height, int32_t output_index,
                                   void *user);

/* Registers (or, with NULL, removes) the progress callback. No cost when unset. */
VELMOR_API void velmor_set_progress(velmor_progress_fn fn, void *user);

/* ---- Exported routines ---------------------------------------------------- */
/* Soil model: every argument read only. */
VELMOR_API double f(const double *GS, const double *ER, const double *D, const double *E0);
VELMOR_API double f1(const double *AL, const double *ER, const double *D, const double *E0,
          const double *GS, const double *DS, const double *RC);
VELMOR_API double g(const double *ER, const double *D, const double *E0, const double *GW,
         const double *HTOT, const double *S1);
VELMOR_API double g1(const double *AL, const double *ER, const double *E0, const double *D,
          const double *ECRK, const double *S3, const double *GW, const double *HTOT);
VELMOR_API double m(const double *V, const double *ER, const double *GS, const double *D,
         const double *E0, const double *K0, const double *S1, const double *GW,
         const double *HTOT);
VELMOR_API double m1(const double *GW, const double *HTOT, const double *AL, const double *E0,
          const double *ECRK, const double *S3, const double *V, const double *ER,
          const double *K0, const double *D, const double *GS, const double *DS,
          const double *RC);
VELMOR_API double v(const double *ERU, const double *ERL, const double *GS, const double *E0,
         const double *S1, const double *DX, const double *D, const double *K0,
         const double *ERM, const double *GW, const double *HTOT);
VELMOR_API double evc(const double *A1, const double *B1, const double *ECRK, const double *A2,
           const double *B2);
VELMOR_API double devc(const double *A1, const double *B1, const double *ECRK, const double *A2,
            const double *B2);
VELMOR_API double vct(const double *a, const double *b, const double *c, const double *SG);
VELMOR_API double dvct(const double *c, const double *SG, const double *b, const double *a);
VELMOR_API double al(const double *ER, const double *ECRK, const double *E0);
VELMOR_API double vc(const double *SG, const double *d, const double *a, const double *b,
          const double *c);
VELMOR_API double ev(const double *ER, const double *E0, const double *A, const double *B);

/* Column solver. Node arrays have room for 20000 entries. */
VELMOR_API void matcoe(int32_t *NP1, double *VOID, double *VOIDM, double *RHS, double *SUPD,
            double *DIAG, double *SUBD, double *D, double *E0, double *VOIDS,
            double *B1, double *GS, double *K0, double *DT, double *DXI,
            int32_t *KITER, double *GW, double *A2, double *B2, double *DXIS,
            double *HTOT, double *c, double *a, double *b, double *A1, double *ELEV,
            double *ECRK, double *SIG, double *ETA, double *VT, int32_t *NNODE);
VELMOR_API void bouncon(int32_t *KTOP, int32_t *KBOT, double *DIAG, double *SUPD, double *RHS,
             double *DXI, double *VB, double *VT, double *VOIDM, double *GS, double *D,
             double *E0, double *K0, double *A1, double *B1, double *SIG, double *a,
             double *b, double *c, double *A2, double *B2, double *ECRK, double *GW,
             double *EBOT, double *SIGH, double *Z1, double *HT, double *HB,
             double *ZBOT, double *HMAX, double *ELEV, double *ETOP, double *DXIS,
             double *HTOT, int32_t *NP1, int32_t *NNODE, double *LT, double *SUBD,
             double *SIGB, double *VOIDS);
VELMOR_API void tridag(double *SUBD, double *DIAG, double *SUPD, double *RHS, double *SOL,
            int32_t *NNODE, int32_t *KTOP, int32_t *KBOT);
VELMOR_API void step(int32_t *NNODE, int32_t *STGFLG, double *TBN, double *TEN, double *ELEV,
          double *DT, double *VOID, double *FRH, double *E0, double *K0, double *TN,
          double *ZBOT, double *DXI, int32_t *ISTG, double *HTOT, double *DTOLD,
          double *DTMAX);

/* Node grid. */
VELMOR_API void nodint(double *E0, double *VOID, double *DXI, int32_t *NNODE, double *ELEV,
            double *H0, double *ZBOT, int32_t *ND);
VELMOR_API void nodredis(int32_t *NNODE0, double *VOID, double *ELEV, int32_t *NNODE, double *E0,
              double *ZBOT, double *DXI, double *HTOT);
VELMOR_API void boundmod(int32_t *NADD1, int32_t *NADD2, int32_t *NADD3, int32_t *NADD4,
              int32_t *KTOP, int32_t *KBOT, int32_t *NNODE, double *HTOT, double *ME,
              double *E0, double *GS, double *D, double *K0, double *A1, double *B1,
              double *VT, double *VB, double *ELEV, double *GW, double *LT, double *LX,
              double *VOID, double *DXI, double *SIGH);

/* Steady state. */
VELMOR_API void ssc(int32_t *KTOP, int32_t *KBOT, double *ESS, double *ZSS, double *VOID,
         double *DXI, double *H0, double *A1, double *B1, double *Z1, double *C,
         double *D, int32_t *NNODE, double *GW, double *ELEV, double *GS, double *E0,
         double *LT, double *VT, double *VB, double *ERROR1, double *ZBOT, double *HB,
         double *HT, double *K0, int32_t *KSS, double *LX, double *HMAX, double *SIGH,
         int32_t *KDES, double *ME, double *HTOT);

/* Results. */
VELMOR_API void postpro(double *EV, double *E0, double *VOID, double *HTOT, double *ELEV,
             int32_t *NNODE, double *TN, double *K0, int32_t *NSS, int32_t *KDES,
             double *C, double *D, int32_t *NADD2, int32_t *NADD1, int32_t *NADD3,
             int32_t *NADD4, int32_t *KSS, double *ESS, double *ZSS, double *QTOP,
             double *QBOT, double *GS, double *GW, double *CV, double *DXI, double *A1,
             double *B1, double *TNS, double *HT, double *ECRK, double *ME,
             int32_t *NP1S, double *RNODE, double *RELEV, double *RVOID, double *RTIME,
             double *RHGT);
VELMOR_API void conpro(double *ELEV, double *EV, double *TN, double *K0, int32_t *NSS, double *HTOT);

#ifdef __cplusplus
}
#endif

#endif
