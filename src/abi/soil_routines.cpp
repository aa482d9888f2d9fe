// f, f1, g, g1, m, m1, v, evc, devc, vct, dvct, al, vc, ev: the soil functions
// as exported routines, every argument by reference.
#include "slurrysim/velmor_routines.h"
#include "soil/soil.h"

namespace s = slurrysim;

extern "C" {
// The soil wrappers take const pointers, so a call cannot change the host's arguments through
// them. Each pointer is dereferenced and must not be null.
double VELMOR_CALL f(const double* GS, const double* ER, const double* D, const double* E0) {
    return s::f(*GS, *ER, *D, *E0);
}
double VELMOR_CALL f1(const double* AL, const double* ER, const double* D, const double* E0, const double* GS,
          const double* DS, const double* RC) {
    return s::f1(*AL, *ER, *D, *E0, *GS, *DS, *RC);
}
double VELMOR_CALL g(const double* ER, const double* D, const double* E0, const double* GW,
         const double* HTOT, const double* S1) {
    return s::g(*ER, *D, *E0, *GW, *HTOT, *S1);
}
// E0 comes before D here, but D before E0 in g and f1. All the parameters are doubles, so a
// swapped pair would compile and only show in the results.
double VELMOR_CALL g1(const double* AL, const double* ER, const double* E0, const double* D,
          const double* ECRK, const double* S3, const double* GW, const double* HTOT) {
    return s::g1(*AL, *ER, *E0, *D, *ECRK, *S3, *GW, *HTOT);
}
double VELMOR_CALL m(const double* V, const double* ER, const double* GS, const double* D, const double* E0,
         const double* K0, const double* S1, const double* GW, const double* HTOT) {
    // boundmod first gets S1 from ev at the same void ratio, then divides a tenth of the void
    // ratio margin by the value of m to find the longest allowed boundary element.
    return s::m(*V, *ER, *GS, *D, *E0, *K0, *S1, *GW, *HTOT);
}
double VELMOR_CALL m1(const double* GW, const double* HTOT, const double* AL, const double* E0,
          const double* ECRK, const double* S3, const double* V, const double* ER,
          const double* K0, const double* D, const double* GS, const double* DS,
          const double* RC) {
    return s::m1(*GW, *HTOT, *AL, *E0, *ECRK, *S3, *V, *ER, *K0, *D, *GS, *DS, *RC);
}
double VELMOR_CALL v(const double* ERU, const double* ERL, const double* GS, const double* E0,
         const double* S1, const double* DX, const double* D, const double* K0,
         const double* ERM, const double* GW, const double* HTOT) {
    return s::v(*ERU, *ERL, *GS, *E0, *S1, *DX, *D, *K0, *ERM, *GW, *HTOT);
}
double VELMOR_CALL evc(const double* A1, const double* B1, const double* ECRK, const double* A2,
           const double* B2) {
    return s::evc(*A1, *B1, *ECRK, *A2, *B2);
}
double VELMOR_CALL devc(const double* A1, const double* B1, const double* ECRK, const double* A2,
            const double* B2) {
    // Same five arguments in the same order as evc, so the two can be called with one list.
    return s::devc(*A1, *B1, *ECRK, *A2, *B2);
}
double VELMOR_CALL vct(const double* a, const double* b, const double* c, const double* SG) {
    return s::vct(*a, *b, *c, *SG);
}
double VELMOR_CALL dvct(const double* c, const double* SG, const double* b, const double* a) {
    // Takes its arguments in another order than vct: c and SG first, then b before a.
    return s::dvct(*c, *SG, *b, *a);
}
double VELMOR_CALL al(const double* ER, const double* ECRK, const double* E0) {
    return s::al(*ER, *ECRK, *E0);
}
double VELMOR_CALL vc(const double* SG, const double* d, const double* a, const double* b, const double* c) {
    return s::vc(*SG, *d, *a, *b, *c);
}
// ER is the void ratio divided by E0, as boundmod passes it from VOID: with E0 = 8, a void ratio
// of 4 is given as 0.5.
double VELMOR_CALL ev(const double* ER, const double* E0, const double* A, const double* B) {
    return s::ev(*ER, *E0, *A, *B);
}
}
