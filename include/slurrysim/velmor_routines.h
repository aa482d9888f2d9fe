/* slurrysim: the numerical routines of a run, exported by libslurrysim.so
 * and slurrysim.dll beside VELMOR.
 *
 * A host that calls a routine on its own (a soil function, one pass of the
 * column solver, the results writer) includes this header; one that only
 * runs simulations includes slurrysim/velmor.h alone, which keeps these
 * short names out of its scope. Every argument is passed by reference, and
 * the arrays are indexed from 1 in the documentation, as in velmor.h. A
 * routine called on its own that meets a fatal stop ends the process
 * (status 1) after its console message.
 */
#ifndef SLURRYSIM_VELMOR_ROUTINES_H
#define SLURRYSIM_VELMOR_ROUTINES_H

#include "slurrysim/velmor.h"

/* Several routines name an argument VOID, which windows.h defines as a
 * macro for void: the declarations below see the name (see velmor.h). */
#if defined(_WIN32) && defined(VOID)
#pragma push_macro("VOID")
#undef VOID
#define SLURRYSIM_ROUTINES_VOID_PUSHED
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Soil model: every argument read only. */
VELMOR_API double VELMOR_CALL f(const double *GS, const double *ER, const double *D, const double *E0);
VELMOR_API double VELMOR_CALL f1(const double *AL, const double *ER, const double *D, const double *E0,
          const double *GS, const double *DS, const double *RC);
VELMOR_API double VELMOR_CALL g(const double *ER, const double *D, const double *E0, const double *GW,
         const double *HTOT, const double *S1);
VELMOR_API double VELMOR_CALL g1(const double *AL, const double *ER, const double *E0, const double *D,
          const double *ECRK, const double *S3, const double *GW, const double *HTOT);
VELMOR_API double VELMOR_CALL m(const double *V, const double *ER, const double *GS, const double *D,
         const double *E0, const double *K0, const double *S1, const double *GW,
         const double *HTOT);
VELMOR_API double VELMOR_CALL m1(const double *GW, const double *HTOT, const double *AL, const double *E0,
          const double *ECRK, const double *S3, const double *V, const double *ER,
          const double *K0, const double *D, const double *GS, const double *DS,
          const double *RC);
VELMOR_API double VELMOR_CALL v(const double *ERU, const double *ERL, const double *GS, const double *E0,
         const double *S1, const double *DX, const double *D, const double *K0,
         const double *ERM, const double *GW, const double *HTOT);
VELMOR_API double VELMOR_CALL evc(const double *A1, const double *B1, const double *ECRK, const double *A2,
           const double *B2);
VELMOR_API double VELMOR_CALL devc(const double *A1, const double *B1, const double *ECRK, const double *A2,
            const double *B2);
VELMOR_API double VELMOR_CALL vct(const double *a, const double *b, const double *c, const double *SG);
VELMOR_API double VELMOR_CALL dvct(const double *c, const double *SG, const double *b, const double *a);
VELMOR_API double VELMOR_CALL al(const double *ER, const double *ECRK, const double *E0);
VELMOR_API double VELMOR_CALL vc(const double *SG, const double *d, const double *a, const double *b,
          const double *c);
VELMOR_API double VELMOR_CALL ev(const double *ER, const double *E0, const double *A, const double *B);

/* Column solver. Node arrays have room for 20000 entries. */
VELMOR_API void VELMOR_CALL matcoe(int32_t *NP1, double *VOID, double *VOIDM, double *RHS, double *SUPD,
            double *DIAG, double *SUBD, double *D, double *E0, double *VOIDS,
            double *B1, double *GS, double *K0, double *DT, double *DXI,
            int32_t *KITER, double *GW, double *A2, double *B2, double *DXIS,
            double *HTOT, double *c, double *a, double *b, double *A1, double *ELEV,
            double *ECRK, double *SIG, double *ETA, double *VT, int32_t *NNODE);
VELMOR_API void VELMOR_CALL bouncon(int32_t *KTOP, int32_t *KBOT, double *DIAG, double *SUPD, double *RHS,
             double *DXI, double *VB, double *VT, double *VOIDM, double *GS, double *D,
             double *E0, double *K0, double *A1, double *B1, double *SIG, double *a,
             double *b, double *c, double *A2, double *B2, double *ECRK, double *GW,
             double *EBOT, double *SIGH, double *Z1, double *HT, double *HB,
             double *ZBOT, double *HMAX, double *ELEV, double *ETOP, double *DXIS,
             double *HTOT, int32_t *NP1, int32_t *NNODE, double *LT, double *SUBD,
             double *SIGB, double *VOIDS);
VELMOR_API void VELMOR_CALL tridag(double *SUBD, double *DIAG, double *SUPD, double *RHS, double *SOL,
            int32_t *NNODE, int32_t *KTOP, int32_t *KBOT);
VELMOR_API void VELMOR_CALL step(int32_t *NNODE, int32_t *STGFLG, double *TBN, double *TEN, double *ELEV,
          double *DT, double *VOID, double *FRH, double *E0, double *K0, double *TN,
          double *ZBOT, double *DXI, int32_t *ISTG, double *HTOT, double *DTOLD,
          double *DTMAX);

/* Node grid. */
VELMOR_API void VELMOR_CALL nodint(double *E0, double *VOID, double *DXI, int32_t *NNODE, double *ELEV,
            double *H0, double *ZBOT, int32_t *ND);
VELMOR_API void VELMOR_CALL nodredis(int32_t *NNODE0, double *VOID, double *ELEV, int32_t *NNODE, double *E0,
              double *ZBOT, double *DXI, double *HTOT);
VELMOR_API void VELMOR_CALL boundmod(int32_t *NADD1, int32_t *NADD2, int32_t *NADD3, int32_t *NADD4,
              int32_t *KTOP, int32_t *KBOT, int32_t *NNODE, double *HTOT, double *ME,
              double *E0, double *GS, double *D, double *K0, double *A1, double *B1,
              double *VT, double *VB, double *ELEV, double *GW, double *LT, double *LX,
              double *VOID, double *DXI, double *SIGH);

/* Steady state. */
VELMOR_API void VELMOR_CALL ssc(int32_t *KTOP, int32_t *KBOT, double *ESS, double *ZSS, double *VOID,
         double *DXI, double *H0, double *A1, double *B1, double *Z1, double *C,
         double *D, int32_t *NNODE, double *GW, double *ELEV, double *GS, double *E0,
         double *LT, double *VT, double *VB, double *ERROR1, double *ZBOT, double *HB,
         double *HT, double *K0, int32_t *KSS, double *LX, double *HMAX, double *SIGH,
         int32_t *KDES, double *ME, double *HTOT);

/* Results. */
VELMOR_API void VELMOR_CALL postpro(double *EV, double *E0, double *VOID, double *HTOT, double *ELEV,
             int32_t *NNODE, double *TN, double *K0, int32_t *NSS, int32_t *KDES,
             double *C, double *D, int32_t *NADD2, int32_t *NADD1, int32_t *NADD3,
             int32_t *NADD4, int32_t *KSS, double *ESS, double *ZSS, double *QTOP,
             double *QBOT, double *GS, double *GW, double *CV, double *DXI, double *A1,
             double *B1, double *TNS, double *HT, double *ECRK, double *ME,
             int32_t *NP1S, double *RNODE, double *RELEV, double *RVOID, double *RTIME,
             double *RHGT);
VELMOR_API void VELMOR_CALL conpro(double *ELEV, double *EV, double *TN, double *K0, int32_t *NSS, double *HTOT);

#ifdef __cplusplus
}
#endif

#if defined(SLURRYSIM_ROUTINES_VOID_PUSHED)
#pragma pop_macro("VOID")
#undef SLURRYSIM_ROUTINES_VOID_PUSHED
#endif

#endif
