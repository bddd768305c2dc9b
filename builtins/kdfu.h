// What every built-in handler shares: the handler signature, argument and
// option access, the error writers, results from the interpreter's pools,
// the in-place rule for arrays and the secondary results in the folder
// `out` (session/results.h); and the handlers of the library, by family.
#ifndef KIV_BUILTINS_KDFU_H
#define KIV_BUILTINS_KDFU_H

#include "objects/argaccess.h"
#include "objects/functionvalues.h"
#include "session/results.h"

// Degrees to radians and back, for angles seen by scripts.
const double DEG2RAD = 0.017453292519943;
const double RAD2DEG = 57.29577951308232;

// Most items a handler makes in one array; a larger count reports "out of
// memory in '%s'".
const int MAX_ARRAY_ITEMS = 1 << 26;

// Initialisation vector of the cipher of Crypt and Decrypt (two words, the
// same both ways). Stored ciphertexts depend on it: it must never change.
const uint32_t CRYPT_IV[2] = {0x4B495643u, 0x52595054u};

// Word ids the handlers test.
enum WordId {
  W_CRYPT = 400, W_DOT = 402, W_ALL = 403, W_SIMPLE = 404, W_REVERSE = 414, W_STRING = 434,
  W_FULL = 443, W_URL = 455, W_LEFT = 482, W_RIGHT = 483, W_STANDARD = 490
};

// ---- Element-wise mathematics
#define KIV_UNARY_FORMS(Name)                               \
  Value* f##Name##_r(int argc, Value** argv, Interpreter* in); \
  Value* f##Name##_R(int argc, Value** argv, Interpreter* in);
KIV_UNARY_FORMS(Sin) KIV_UNARY_FORMS(Cos) KIV_UNARY_FORMS(Tan)
KIV_UNARY_FORMS(Asin) KIV_UNARY_FORMS(Acos) KIV_UNARY_FORMS(Atan)
KIV_UNARY_FORMS(Sinh) KIV_UNARY_FORMS(Cosh) KIV_UNARY_FORMS(Tanh)
KIV_UNARY_FORMS(Asinh) KIV_UNARY_FORMS(Acosh) KIV_UNARY_FORMS(Atanh)
KIV_UNARY_FORMS(Exp) KIV_UNARY_FORMS(Log) KIV_UNARY_FORMS(Sqrt) KIV_UNARY_FORMS(Square)
KIV_UNARY_FORMS(Atan2) KIV_UNARY_FORMS(Floor) KIV_UNARY_FORMS(Ceil)
KIV_UNARY_FORMS(Mod) KIV_UNARY_FORMS(Remainder) KIV_UNARY_FORMS(Sign) KIV_UNARY_FORMS(Erfc)
#undef KIV_UNARY_FORMS
Value* fLog_rr(int argc, Value** argv, Interpreter* in);
// Matrix forms: the same per element, in place or on a copy.
Value* fExp_M(int argc, Value** argv, Interpreter* in);
Value* fLog_M(int argc, Value** argv, Interpreter* in);
Value* fLog_Mr(int argc, Value** argv, Interpreter* in);
Value* fSqrt_M(int argc, Value** argv, Interpreter* in);
Value* fSquare_M(int argc, Value** argv, Interpreter* in);
Value* fLog_Rr(int argc, Value** argv, Interpreter* in);
Value* fFloor_rr(int argc, Value** argv, Interpreter* in);
Value* fFloor_Rr(int argc, Value** argv, Interpreter* in);
Value* fCeil_rr(int argc, Value** argv, Interpreter* in);
Value* fCeil_Rr(int argc, Value** argv, Interpreter* in);
Value* fMod_i(int argc, Value** argv, Interpreter* in);
Value* fMod_I(int argc, Value** argv, Interpreter* in);
Value* fRemainder_i(int argc, Value** argv, Interpreter* in);
Value* fRemainder_I(int argc, Value** argv, Interpreter* in);
Value* fSign_i(int argc, Value** argv, Interpreter* in);
Value* fSign_I(int argc, Value** argv, Interpreter* in);
Value* fAbs(int argc, Value** argv, Interpreter* in);
Value* fPower(int argc, Value** argv, Interpreter* in);
Value* fPower_I(int argc, Value** argv, Interpreter* in);
Value* fGaussDistribution(int argc, Value** argv, Interpreter* in);
Value* fPi(int argc, Value** argv, Interpreter* in);
Value* fBoltzmann(int argc, Value** argv, Interpreter* in);

#define KIV_HANDLER(name) Value* name(int argc, Value** argv, Interpreter* in);

// ---- Object, type and value built-ins
KIV_HANDLER(fType) KIV_HANDLER(fType_full) KIV_HANDLER(fName) KIV_HANDLER(fName_i)
KIV_HANDLER(fNof_) KIV_HANDLER(fLength_) KIV_HANDLER(fSize_) KIV_HANDLER(fInsert) KIV_HANDLER(fInsert_T)
KIV_HANDLER(fArrayInsert) KIV_HANDLER(fArrayCollect) KIV_HANDLER(fArrayFilter)
KIV_HANDLER(fArrayEach) KIV_HANDLER(fSerialize) KIV_HANDLER(fUnserialize)
KIV_HANDLER(fObject2ID) KIV_HANDLER(fID2Object) KIV_HANDLER(fEval) KIV_HANDLER(fRaiseError)
KIV_HANDLER(fHelp) KIV_HANDLER(fRun)
// Crypt without a text: the method Crypt of a file object.
KIV_HANDLER(fCryptFI)

// ---- Environment, process, time and dates
KIV_HANDLER(fVersion) KIV_HANDLER(fGetenv) KIV_HANDLER(fPutenv) KIV_HANDLER(fPutenv_ss)
KIV_HANDLER(fExistsenv) KIV_HANDLER(fUnix) KIV_HANDLER(fParseArgs) KIV_HANDLER(fAsk)
KIV_HANDLER(fTime) KIV_HANDLER(fTimeS) KIV_HANDLER(fDatePart) KIV_HANDLER(fDateAdd)
KIV_HANDLER(fDateDiff) KIV_HANDLER(fCloseConsole) KIV_HANDLER(fFile_)
KIV_HANDLER(fDateClassItemChange) KIV_HANDLER(fDateOptionsItemChange)
// Whether the date format knows every one of its directives; otherwise
// "unknown directive '%s' in date format '%s'\n" and false.
bool knownDateFormat(char const* format, Interpreter* in);

// ---- String functions
KIV_HANDLER(fField_s) KIV_HANDLER(fField_S) KIV_HANDLER(fSplit_ssw) KIV_HANDLER(fSplit_ss)
KIV_HANDLER(fSplit_si) KIV_HANDLER(fSplit_Ni) KIV_HANDLER(fToupper_i) KIV_HANDLER(fTolower_i)
KIV_HANDLER(fToupper_s) KIV_HANDLER(fTolower_s) KIV_HANDLER(fToupper_S) KIV_HANDLER(fTolower_S)
KIV_HANDLER(fExtension_s) KIV_HANDLER(fExtension_S) KIV_HANDLER(fPath_s) KIV_HANDLER(fTrim_sS)
KIV_HANDLER(fTrim_IRM) KIV_HANDLER(fMoney) KIV_HANDLER(fRegex) KIV_HANDLER(fString_sii)
KIV_HANDLER(fString_iis) KIV_HANDLER(fString_ss) KIV_HANDLER(fString_si) KIV_HANDLER(fString_Cw)
KIV_HANDLER(fString_ds)

// ---- Constructors
KIV_HANDLER(fGlobalVariable) KIV_HANDLER(fLocalVariable) KIV_HANDLER(fChar) KIV_HANDLER(fFolder)
KIV_HANDLER(fValue) KIV_HANDLER(fNull) KIV_HANDLER(fRWord) KIV_HANDLER(fInteger)
KIV_HANDLER(fInteger_s_i) KIV_HANDLER(fBigInteger) KIV_HANDLER(fReal) KIV_HANDLER(fString_)
KIV_HANDLER(fString_R) KIV_HANDLER(fString_I) KIV_HANDLER(fString_S) KIV_HANDLER(fClass)
KIV_HANDLER(fBlob) KIV_HANDLER(fPreference) KIV_HANDLER(fPreference_pi) KIV_HANDLER(fPreference_si)
KIV_HANDLER(fPreference_ss) KIV_HANDLER(fRarray_) KIV_HANDLER(fRarray_ir) KIV_HANDLER(fRarray_irr)
KIV_HANDLER(fRarray_rrr) KIV_HANDLER(fIarray_) KIV_HANDLER(fIarray_ii) KIV_HANDLER(fLogical)
KIV_HANDLER(fLogical_ii) KIV_HANDLER(fLogical_s) KIV_HANDLER(fDate) KIV_HANDLER(fUserFunction)
KIV_HANDLER(fLink)

// Distance (kdfu_distance.cpp).
KIV_HANDLER(fDistance_II) KIV_HANDLER(fDistance_RR) KIV_HANDLER(fDistance_LL) KIV_HANDLER(fDistance_ss)
KIV_HANDLER(fDistance_srv) KIV_HANDLER(fDistance_siv)
KIV_HANDLER(fDistance_L) KIV_HANDLER(fDistance_M) KIV_HANDLER(fDistance_MM)

// ---- Transforms and ciphers (kdfu_transform.cpp)
KIV_HANDLER(fTRANSDataToHex) KIV_HANDLER(fTRANSHexToData) KIV_HANDLER(fTRANSstrTObase64)
KIV_HANDLER(fTRANSbase64TOstr) KIV_HANDLER(fTRANScompress) KIV_HANDLER(fTRANSdecompress)
KIV_HANDLER(fCrypt) KIV_HANDLER(fDecrypt) KIV_HANDLER(fKOI8ToWin) KIV_HANDLER(fTRANSoemTOansi)
KIV_HANDLER(fTRANSansiTOoem) KIV_HANDLER(fTRANSfromHtml) KIV_HANDLER(fTRANSfromXml)
KIV_HANDLER(fTRANSMoneyToStr)

// ---- Self tests
KIV_HANDLER(fTest)

#undef KIV_HANDLER

// The inverse of the complementary error function (ivErfc) and the other
// numeric helpers.
#include "arrays/kivmath.h"

#endif
