// Handlers of the numeric library: fitting, smoothing and norms
// (kdfu_fit.cpp), statistics (kdfu_stat.cpp), geometry and linear algebra
// (kdfu_geometry.cpp), random numbers (kdfu_random.cpp) and search,
// comparison and set functions (kdfu_search.cpp).
#ifndef KIV_BUILTINS_KDFU_NUMERIC_H
#define KIV_BUILTINS_KDFU_NUMERIC_H

#include <cstdint>
#include <functional>

#include "foundation/hooks.h"

class Value;
class Interpreter;
class IarrayValue;

#define KIV_HANDLER(name) Value* name(int argc, Value** argv, Interpreter* in);

// Fitting, smoothing and norms.
KIV_HANDLER(fLinearFit_RR) KIV_HANDLER(fLinearFit_RRR) KIV_HANDLER(fIntegral_Rr) KIV_HANDLER(fIntegral_RR)
KIV_HANDLER(fHistogram_I) KIV_HANDLER(fHistogram_Ri) KIV_HANDLER(fHistogram_Rr) KIV_HANDLER(fHistogram_Rrrr)
KIV_HANDLER(fHistogram_RR) KIV_HANDLER(fSmooth_R_Ri) KIV_HANDLER(fSmooth_RR) KIV_HANDLER(fSmooth_Mr)
KIV_HANDLER(fNorm_R) KIV_HANDLER(fNormalize_R) KIV_HANDLER(fNormalize_Rcenter)

// Statistics.
KIV_HANDLER(fMean_R) KIV_HANDLER(fMean) KIV_HANDLER(fMean_M) KIV_HANDLER(fMean_T) KIV_HANDLER(fMin)
KIV_HANDLER(fMax) KIV_HANDLER(fSum) KIV_HANDLER(fCount) KIV_HANDLER(fQuantile) KIV_HANDLER(fMedian)
KIV_HANDLER(fPercentile) KIV_HANDLER(fCorr)

// Geometry and linear algebra.
KIV_HANDLER(fRot_R) KIV_HANDLER(fRot_Rr) KIV_HANDLER(fRot_RRr) KIV_HANDLER(fAxis_R) KIV_HANDLER(fAxis_M)
KIV_HANDLER(fTrans_R) KIV_HANDLER(fAugment_R) KIV_HANDLER(fAugment_M) KIV_HANDLER(fVector_RR)
KIV_HANDLER(fVector_M) KIV_HANDLER(fAngle_RR) KIV_HANDLER(fAngle_RRR) KIV_HANDLER(fVolume_r)
KIV_HANDLER(fVolume_R) KIV_HANDLER(fMatrix_RR) KIV_HANDLER(fTranspose_M) KIV_HANDLER(fTranspose_R)
KIV_HANDLER(fTrace_M) KIV_HANDLER(fDet_M) KIV_HANDLER(fEigen) KIV_HANDLER(fTensor_M) KIV_HANDLER(fDisgeo)
KIV_HANDLER(fRmsd_I) KIV_HANDLER(fRmsd_R) KIV_HANDLER(fRmsd_M) KIV_HANDLER(fScore_RR) KIV_HANDLER(fJoin_M)
KIV_HANDLER(fJoin_Y)

// Random numbers and shuffling.
KIV_HANDLER(fRandom_) KIV_HANDLER(fRandom_i) KIV_HANDLER(fRandom_rl) KIV_HANDLER(fRandom_ii)
KIV_HANDLER(fRandom_rr) KIV_HANDLER(fRandom_rri) KIV_HANDLER(fRandom_iii) KIV_HANDLER(fRandom_freq)
KIV_HANDLER(fRandom_rrii) KIV_HANDLER(fShuffle_N) KIV_HANDLER(fShuffle_s) KIV_HANDLER(fShuffle_si)

// Search, comparison and sets.
KIV_HANDLER(fIndex_) KIV_HANDLER(fIndex_N_) KIV_HANDLER(fIndex_ss) KIV_HANDLER(fIndex_ssr)
KIV_HANDLER(fIndex_Ssr) KIV_HANDLER(fIndexx) KIV_HANDLER(fFind_Rr) KIV_HANDLER(fFind_Ii) KIV_HANDLER(fComp)
KIV_HANDLER(fComplement) KIV_HANDLER(fEqual) KIV_HANDLER(fEqual_N) KIV_HANDLER(fAlign_splits)
KIV_HANDLER(fRange) KIV_HANDLER(fLogical_rrri) KIV_HANDLER(fLogical_Rrri)

#undef KIV_HANDLER

// Argument k read through its value, or null when it was not given (an
// omitted optional argument arrives as the void value).
Value* givenArg(int argc, Value** argv, int k, Interpreter* in);
// The type code of givenArg, 0 when there is none.
int givenType(int argc, Value** argv, int k, Interpreter* in);
// The id of a reserved word, or dflt when w is null or no word.
int wordId(Value* w, int dflt);
// A new array of values with the exact integer valueAt(k) for each item k
// of `a` (null where `a` has a null): a result whose items leave 32 bits.
Value* exactIntegers(IarrayValue* a, std::function<int64_t(int)> const& valueAt);
#endif
