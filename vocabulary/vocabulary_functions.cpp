// The global functions of the vocabulary, from Ord to CloseConsole, with
// the folder math. The order of the templates of a function decides which
// handler answers a call (the last added is tried first). A template whose
// handler is not part of the library yet is registered with a null
// handler, named in a comment; a call that reaches it answers "can not find
// suitable function template".
#include "builtins/kdfu.h"
#include "builtins/kdfu_numeric.h"
#include "builtins/kdfu_tables.h"
#include "builtins/match.h"
#include "net/mail_int.h"
#include "numerics/minimize.h"
#include "numerics/gammabeta.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/preferences.h"
#include "objects/registration.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "values/stringvalues.h"
#include "db/db_func.h"
#include "vocabulary/vocabulary.h"

namespace {

// The switches of a template: the usual pair, a fixed argument count,
// fixed count without integer/real interchange, or read in the root list.
enum Match { USUAL, FIXED, STRICT, ROOT };

struct Reg {
  KIVShell* shell;

  // A function made without template; inserted by `done`.
  BuildFunctionValue* bare(char const* name) const {
    return new BuildFunctionValue(KivString(name), nullptr, VF_DEFAULT, 'f');
  }
  // A function made with its first template (the usual switches).
  BuildFunctionValue* first(char const* name, BuildFunction h, char const* text) const {
    return new BuildFunctionValue(KivString(name), h, text, shell->classes, nullptr, VF_DEFAULT, 'f');
  }
  // A function from its declaration text, inserted at once.
  BuildFunctionValue* declaration(char const* text) const {
    return addFunction(shell->rootList, text, shell->rootList);
  }
  void t(BuildFunctionValue* f, BuildFunction h, char const* text, Match m = USUAL) const {
    f->addTemplate(h, text, shell->classes, m == ROOT ? shell->rootList : nullptr,
                   m == FIXED || m == STRICT, m != STRICT);
  }
  BuildFunctionValue* done(BuildFunctionValue* f) const {
    shell->rootList->Insert(f);
    return f;
  }
};

// Ord .. Existenv
void registerObjectFunctions(Reg const& r) {
  r.done(r.first("Ord", nullptr, ""));
  r.done(r.first("Blob", fBlob, "_s"));
  r.done(r.first("RaiseError", fRaiseError, "[s_message='']"));
  r.done(r.first("Serialize", fSerialize, "_value"))->flags |= VF_NULL_FIRST;
  r.done(r.first("Unserialize", fUnserialize, "s_buffer"));

  BuildFunctionValue* f = r.bare("Type");
  f->flags |= VF_RAW_ARGS;
  f->_addLocalRwords_("full", {443});
  r.t(f, fType, "_obj [i_level=1]");
  r.t(f, fType_full, "_obj w_=full");
  f->flags |= VF_NULL_FIRST;
  r.done(f);

  f = r.declaration("Match {global=no all=no}");
  r.t(f, fMatch, "s_ s_find [i_field=0] [i_offset=1]", ROOT);
  r.t(f, fMatch_S, "S_ s_find [i_field=0] [i_offset=1]", ROOT);
  r.t(f, fMatch, "s_ s_find I_field [i_offset=1]", ROOT);
  r.t(f, fMatch_S, "S_ s_find I_field [i_offset=1]", ROOT);

  f = r.declaration("Replace {global=yes exact=no}");
  r.t(f, fReplace, "s_ s_find s_replace [i_field=0] [i_offset=1] [i_returnField=0]", STRICT);
  r.t(f, fReplace, "s_ s_find f_replace [i_field=0] [i_offset=1] [i_returnField=0]", STRICT);
  r.t(f, fReplace, "s_ s_find f_replace I_field [i_offset=1] [i_returnField=0]", STRICT);
  r.t(f, fReplace_Sss, "S_ s_find s_replace [i_field=0] [i_offset=1] [i_returnField=0]", STRICT);
  r.t(f, fReplace_Sss, "S_ s_find f_replace [i_field=0] [i_offset=1] [i_returnField=0]", STRICT);
  r.t(f, fReplace_sSS, "s_ S_find S_replace [i_field=0] [i_offset=1] [i_returnField=0]", STRICT);

  r.done(r.first("Nof", fNof_, "_object [_element]"));
  r.done(r.first("Object2ID", fObject2ID, "_object"));
  r.done(r.first("ID2Object", fID2Object, "s_id"));
  r.done(r.first("Length", fLength_, ""));
  r.done(r.first("Size", fSize_, ""));

  f = r.bare("Insert");
  r.t(f, fInsert, "_list _value [s_name=''] [i_pos=0]");
  r.t(f, fInsert_T, "T_ _col [s_name=''] [i_pos=0]");
  r.done(f);

  f = r.bare("Unique");
  r.t(f, fUnique_ncols, "");
  r.t(f, fUnique_N, "N_array", FIXED);
  r.t(f, fUnique_T, "T_");
  r.done(f);

  r.done(r.first("Regexp", fRegex, "s_string [s_flags='']"));

  f = r.bare("Sort");
  f->addOptionalArg("compare", new NULLValue('f', VF_DEFAULT));
  f->_addLocalRwords_("number unique reverse icase", {412, 413, 414, 486});
  r.t(f, fSort, "");
  r.t(f, fSort, "_array [w_] [w_] [w_]");
  r.done(f);

  f = r.bare("Random");
  r.t(f, fRandom_, "", STRICT);
  r.t(f, fRandom_i, "i_", STRICT);
  r.t(f, fRandom_rl, "r_prob [l_of=yes]", STRICT);
  r.t(f, fRandom_ii, "i_from i_to", STRICT);
  r.t(f, fRandom_rr, "r_from r_to", STRICT);
  r.t(f, fRandom_rri, "r_from r_to i_n", STRICT);
  r.t(f, fRandom_iii, "i_from i_to i_n", STRICT);
  r.t(f, fRandom_freq, "I_freq i_n", STRICT);
  r.t(f, fRandom_freq, "R_freq i_n", STRICT);
  r.t(f, fRandom_rrii, "r_from r_to i_nRows i_nColumns", STRICT);
  r.t(f, fRandom_rrii, "i_from i_to i_nRows i_nColumns", STRICT);
  r.done(f);

  f = r.bare("Shuffle");
  r.t(f, fShuffle_N, "N_array", STRICT);
  r.t(f, fShuffle_N, "l_", STRICT);
  r.t(f, fShuffle_N, "T_", STRICT);
  r.t(f, fShuffle_s, "s_", STRICT);
  r.t(f, fShuffle_si, "s_ i_n", STRICT);
  r.done(f);

  r.done(r.first("Getenv", fGetenv, "s_env"));
  f = r.first("Putenv", fPutenv, "s_env");
  r.t(f, fPutenv_ss, "s_name _value");
  r.done(f);
  r.done(r.first("Existenv", fExistsenv, "s_env"));
}

// Min .. ExecSql
void registerSearchFunctions(Reg const& r) {
  for (char const* name : {"Min", "Max"}) {
    bool min = name[1] == 'i';
    BuildFunctionValue* f = r.bare(name);
    r.t(f, min ? fMin : fMax, "");
    r.t(f, min ? fMin : fMax, "_array");
    r.t(f, min ? fMin : fMax, "M_");
    r.t(f, min ? fMin_T : fMax_T,
        min ? "_groupColumn _dataColumn [s_groupName='Key'] [s_dataName='Min']"
            : "_groupColumn _dataColumn [s_groupName='Key'] [s_dataName='Max']");
    r.t(f, min ? fMin : fMax, "i_ i_", STRICT);
    r.t(f, min ? fMin : fMax, "r_ r_", STRICT);
    r.t(f, min ? fMin : fMax, min ? "{I_array|R_array} r_min" : "{I_array|R_array} r_max");
    f->addOptionalArg("index", sharedLogical(false));
    r.done(f);
  }
  r.done(r.first("Quantile", fQuantile, "{R_|I_} i_position"));
  r.done(r.first("Percentile", fPercentile, "{R_|I_} r_percent"));
  r.done(r.first("Median", fMedian, "{R_|I_}"));

  BuildFunctionValue* f = r.first("Unix", fUnix, "s_cmd [l_redirectStderr=no]");
  r.shell->unixFunction = f;
  r.done(f);

  f = r.bare("Index");
  f->_addLocalRwords_("regexp binary", {433, 459});
  r.t(f, fIndex_, "");
  r.t(f, fIndex_N_, "N_array _value [w_]");
  r.t(f, fIndex_ss, "s_ _substring", FIXED);
  r.t(f, fIndex_ssr, "s_ _substring w_=regexp", FIXED);
  r.t(f, fIndex_Ssr, "S_ _substring w_=regexp", FIXED);
  f->flags |= VF_RAW_ARGS;
  r.done(f);

  f = r.declaration("Split {exact=no skipEmptyEnds=no field=0}");
  f->addOptionalArg("delimiter", new RegexpStringValue("\\s+", 0, VF_DEFAULT));
  r.t(f, fSplit_Ni, "N_array i_blockSize");
  r.t(f, fSplit_ssw, "s_ [s_delimiter]");
  r.t(f, fSplit_si, "s_ i_blockSize");

  f = r.bare("Equal");
  f->_addLocalRwords_("array", {478});
  r.t(f, fEqual, "_a _b");
  r.t(f, fEqual_N, "w_=array N_a _b");
  r.t(f, fEqual_N, "w_=array N_a N_b");
  r.done(f);

  f = r.bare("Align");
  r.t(f, fAlign_splits, "_split1 _split2");
  r.done(f);

  f = r.bare("Name");
  r.t(f, fName, "");
  r.t(f, fName_i, "_collection i_field");
  r.done(f);

  f = r.bare("Find");
  r.t(f, fFind_ts, "T_ s_");
  r.t(f, fFind_Rr, "R_array r_value");
  r.t(f, fFind_Ii, "I_array i_value");
  r.t(f, fFind_ss, "s_ s_find [i_field=0] [i_offset=1]");
  r.t(f, fFind_ss, "s_ s_find I_field [i_offset=1]");
  r.t(f, fSlideSearch, "B_fromTable s_toTable");
  r.t(f, fSlideSearch, "B_fromTable s_toTable s_fields");
  r.t(f, fSlideSearch, "B_fromTable s_toTable s_fields s_relationName");
  f->addOptionalArg("local", sharedLogical(false));
  r.done(f);

  f = r.bare("Join");
  f->_addLocalRwords_("inner left right full", {485, 482, 483, 443});
  r.t(f, fJoin, "_col _col [w_=inner] [_columns]");
  f->_addLocalRwords_("row column distance", {480, 481, 476});
  r.t(f, fJoin_M, "M_ [w_=row]");
  r.t(f, fJoin_Y, "Y_arrayOfArrays");
  r.done(f);

  r.done(r.first("Eval", fEval, ""));

  f = r.bare("Crypt");
  f->_addLocalRwords_("GOSTOFB simple", {472, 404});
  r.t(f, fCryptFI, "");
  r.t(f, fCrypt, "s_ [w_=simple]");
  r.t(f, fCrypt, "s_ s_key [w_=simple]");
  r.done(f);
  f = r.bare("Decrypt");
  f->_addLocalRwords_("GOSTOFB simple", {472, 404});
  r.t(f, fDecrypt, "s_ s_key [w_=simple]");
  r.done(f);

  r.done(r.first("Test", fTest, ""));

  f = r.bare("Transform");
  f->_addLocalRwords_(
      "toHex fromHex oem2ansi ansi2oem money2string toBase64 fromBase64 fromHtml fromXml compress "
      "decompress",
      {446, 447, 448, 449, 454, 456, 457, 462, 463, 488, 489});
  r.t(f, fTRANSDataToHex, "w_=toHex {s_|S_|L_}");
  r.t(f, fTRANSHexToData, "w_=fromHex {s_|S_}");
  r.t(f, fTRANSstrTObase64, "w_=toBase64 {s_|S_}");
  r.t(f, fTRANSbase64TOstr, "w_=fromBase64 {s_|S_}");
  r.t(f, fTRANScompress, "w_=compress s_ i_itemSize");
  r.t(f, fTRANSdecompress, "w_=decompress s_compressed i_itemSize i_nofItems");
  r.done(f);

  f = r.bare("DatePart");
  f->addSearchPath("date.options.part", nullptr);
  r.t(f, fDatePart, "d_date p_part");
  r.done(f);
  f = r.bare("DateAdd");
  f->addSearchPath("date.options.part", nullptr);
  r.t(f, fDateAdd, "d_date i_increment p_part");
  r.done(f);
  f = r.bare("DateDiff");
  f->addSearchPath("date.options.part", nullptr);
  r.t(f, fDateDiff, "d_from d_to p_part");
  r.done(f);

  f = r.bare("ReopenTable");
  r.t(f, fReopenTable, "B_table");
  r.done(f);

  f = r.bare("ExecSql");
  r.shell->execSqlFunction = f;
  r.t(f, fExecSQL, "s_query [l_runInThread=no] [D_db]");
  r.t(f, fExecSQL, "s_query f_function [D_db]");
  f->flags |= VF_HERE_TEXT;
  r.done(f);
}

// Acos .. Rmsd
void registerMathFunctions(Reg const& r) {
  struct Pair {
    char const* name;
    BuildFunction scalar, array;
  };
  auto pair = [&](Pair const& p) {
    BuildFunctionValue* f = r.bare(p.name);
    r.t(f, p.scalar, "r_");
    r.t(f, p.array, "R_");
    return f;
  };
  for (Pair const& p : {Pair{"Acos", fAcos_r, fAcos_R}, Pair{"Cos", fCos_r, fCos_R},
                        Pair{"Asin", fAsin_r, fAsin_R}, Pair{"Sin", fSin_r, fSin_R},
                        Pair{"Acosh", fAcosh_r, fAcosh_R}, Pair{"Asinh", fAsinh_r, fAsinh_R},
                        Pair{"Atan", fAtan_r, fAtan_R}})
    r.done(pair(p));
  BuildFunctionValue* f = r.bare("Atan2");
  r.t(f, fAtan2_r, "r_x r_y");
  r.t(f, fAtan2_R, "R_x R_y");
  r.done(f);
  r.done(pair({"Atanh", fAtanh_r, fAtanh_R}));
  r.done(pair({"Cosh", fCosh_r, fCosh_R}));
  f = pair({"Exp", fExp_r, fExp_R});
  r.t(f, fExp_M, "M_");
  r.done(f);

  f = r.bare("Corr");
  r.t(f, fCorr, "R_ R_");
  r.t(f, fCorr, "R_ R_ R_w");
  r.done(f);
  f = r.bare("Disgeo");
  r.t(f, fDisgeo, "M_");
  r.done(f);

  f = r.bare("Log");
  r.t(f, fLog_r, "r_");
  r.t(f, fLog_rr, "r_ r_base");
  r.t(f, fLog_R, "R_");
  r.t(f, fLog_Rr, "R_ r_base");
  r.t(f, fLog_Rr, "R_ i_base");
  r.t(f, fLog_M, "M_");
  r.t(f, fLog_Mr, "M_ r_base");
  r.done(f);
  r.done(pair({"Tan", fTan_r, fTan_R}));
  r.done(pair({"Tanh", fTanh_r, fTanh_R}));

  f = r.bare("Augment");
  r.t(f, fAugment_R, "R_transformation");
  r.t(f, fAugment_R, "R_cell");
  r.t(f, fAugment_R, "R_xyz");
  r.t(f, fAugment_M, "M_xyz");
  r.done(f);
  f = r.bare("Axis");
  r.t(f, fAxis_R, "R_transformation");
  r.t(f, fAxis_M, "M_rotation");
  r.done(f);
  f = r.bare("Boltzmann");
  r.t(f, fBoltzmann, "");
  r.done(f);

  struct One {
    char const* name;
    BuildFunction handler;
    char const* text;
  };
  for (One const& o : {One{"GammaLn", fSFGammaLn, "r_a"}, One{"Gamma", fSFGamma, "r_a"},
                       One{"GammaInc", fSFGammaIncompl, "r_a r_x"}, One{"BetaLn", fSFBetaLn, "r_a r_b"},
                       One{"Beta", fSFBeta, "r_a r_b"}, One{"BetaInc", fSFBetaIncompl, "r_a r_b r_x"}}) {
    f = r.bare(o.name);
    r.t(f, o.handler, o.text);
    r.done(f);
  }

  f = r.bare("Ceil");
  r.t(f, fCeil_r, "r_");
  r.t(f, fCeil_rr, "r_ r_base");
  r.t(f, fCeil_R, "R_");
  r.t(f, fCeil_Rr, "R_ r_base");
  r.done(f);
  f = r.bare("Floor");
  r.t(f, fFloor_r, "r_");
  r.t(f, fFloor_rr, "r_ r_base");
  r.t(f, fFloor_R, "R_");
  r.t(f, fFloor_Rr, "R_ r_base");
  r.done(f);

  f = r.bare("Mod");
  r.t(f, fMod_i, "i_", STRICT);
  r.t(f, fMod_i, "i_ i_divider", STRICT);
  r.t(f, fMod_r, "r_", STRICT);
  r.t(f, fMod_r, "r_ r_divider", STRICT);
  r.t(f, fMod_I, "I_", STRICT);
  r.t(f, fMod_I, "I_ i_divider", STRICT);
  r.t(f, fMod_R, "R_", STRICT);
  r.t(f, fMod_R, "R_ r_divider", STRICT);
  r.done(f);
  f = r.bare("Remainder");
  r.t(f, fRemainder_i, "i_ [i_divider]", STRICT);
  r.t(f, fRemainder_r, "r_ [r_divider]", STRICT);
  r.t(f, fRemainder_I, "I_ [i_divider]", STRICT);
  r.t(f, fRemainder_R, "R_ [r_divider]", STRICT);
  r.done(f);

  f = r.bare("Tensor");
  r.t(f, fTensor_M, "M_");
  r.done(f);
  f = r.bare("Distance");
  r.t(f, fDistance_L, "L_v");
  r.t(f, fDistance_II, "I_v1 I_v2");
  r.t(f, fDistance_RR, "R_v1 R_v2");
  r.t(f, fDistance_M, "M_xyz");
  r.t(f, fDistance_MM, "M_xyz1 M_xyz2");
  r.t(f, fDistance_LL, "{L_v1|l_v1} {L_v2|l_v2}");
  r.t(f, fDistance_ss, "s_v1 s_v2");
  r.t(f, fDistance_srv, "srv_v1 srv_v2");
  r.t(f, fDistance_siv, "siv_v1 siv_v2");
  r.done(f);
  f = r.bare("Norm");
  r.t(f, fNorm_R, "{R_v|I_v} [s_type='range']");
  r.done(f);
  f = r.bare("Normalize");
  r.t(f, fNormalize_R, "{R_v|I_v|M_v} [s_type='range']");
  r.t(f, fNormalize_Rcenter, "R_v s_type r_center");
  r.done(f);
  f = r.bare("Smooth");
  r.t(f, fSmooth_R_Ri, "R_ [i_window]");
  r.t(f, fSmooth_RR, "R_ R_weight");
  r.t(f, fSmooth_Mr, "M_ [r_r=3.] [r_yScale=1.]");
  f->addOptionalArg("window", new IntValue(7, VF_DEFAULT));
  r.done(f);
  f = r.bare("Angle");
  r.t(f, fAngle_RR, "R_v1 R_v2");
  r.t(f, fAngle_RRR, "R_p1 R_p2 R_p3");
  r.done(f);
  f = r.bare("Histogram");
  r.t(f, fHistogram_I, "I_", STRICT);
  r.t(f, fHistogram_Ri, "R_ i_nCells", STRICT);
  r.t(f, fHistogram_Rr, "R_ r_cellSize", STRICT);
  r.t(f, fHistogram_Rrrr, "R_ r_from r_to r_cellSize", STRICT);
  r.t(f, fHistogram_RR, "R_ R_cellRuler", STRICT);
  r.done(f);
  f = r.bare("Integral");
  r.t(f, fIntegral_Rr, "R_ r_x");
  r.t(f, fIntegral_RR, "R_y R_x");
  r.done(f);
  f = r.bare("LinearFit");
  r.t(f, fLinearFit_RR, "R_x R_y");
  r.t(f, fLinearFit_RRR, "R_x R_y R_w");
  r.done(f);
  f = r.bare("Pi");
  r.t(f, fPi, "");
  r.done(f);
  f = r.bare("Rmsd");
  f->_addLocalRwords_("row column all", {480, 481, 403});
  r.t(f, fRmsd_I, "I_");
  r.t(f, fRmsd_R, "R_");
  r.t(f, fRmsd_R, "R_ R_w");
  r.t(f, fRmsd_M, "M_ [w_=all]");
  r.done(f);
}

// Rot .. CloseConsole
void registerTextFunctions(Reg const& r) {
  BuildFunctionValue* f = r.bare("Rot");
  r.t(f, fRot_R, "R_");
  r.t(f, fRot_Rr, "R_ r_");
  r.t(f, fRot_RRr, "R_ R_ r_");
  r.done(f);
  f = r.bare("Sign");
  r.t(f, fSign_i, "i_", STRICT);
  r.t(f, fSign_r, "r_", STRICT);
  r.t(f, fSign_I, "I_", STRICT);
  r.t(f, fSign_R, "R_", STRICT);
  r.done(f);
  f = r.bare("Sinh");
  r.t(f, fSinh_r, "r_");
  r.t(f, fSinh_R, "R_");
  r.done(f);
  f = r.bare("Sqrt");
  r.t(f, fSqrt_r, "r_");
  r.t(f, fSqrt_R, "R_");
  r.t(f, fSqrt_M, "M_");
  r.done(f);
  f = r.bare("Square");
  r.t(f, fSquare_r, "r_");
  r.t(f, fSquare_R, "R_");
  r.t(f, fSquare_M, "M_");
  r.done(f);
  f = r.bare("Trans");
  r.t(f, fTrans_R, "R_transformation");
  r.done(f);
  f = r.bare("Vector");
  r.t(f, fVector_RR, "R_v1 R_v2");
  r.t(f, fVector_M, "M_");
  r.done(f);
  f = r.bare("Score");
  r.t(f, fScore_RR, "R_v1 R_v2");
  r.done(f);
  f = r.bare("Help");
  r.t(f, fHelp, "");
  r.done(f);
  f = r.bare("Extension");
  r.t(f, fExtension_s, "s_ [w_dot]");
  r.t(f, fExtension_S, "S_ [w_dot]");
  f->_addLocalRwords_("dot", {402});
  r.done(f);
  f = r.bare("Tolower");
  r.t(f, fTolower_i, "i_", STRICT);
  r.t(f, fTolower_s, "s_ [i_index]");
  r.t(f, fTolower_S, "S_ [i_index]");
  r.done(f);
  f = r.bare("Toupper");
  r.t(f, fToupper_i, "i_");
  r.t(f, fToupper_s, "s_ [i_index]");
  r.t(f, fToupper_S, "S_ [i_index]");
  r.done(f);
  f = r.bare("Path");
  r.t(f, fPath_s, "s_");
  r.done(f);
  f = r.bare("Volume");
  r.t(f, fVolume_r, "r_radius");
  r.t(f, fVolume_R, "R_");
  r.done(f);
  f = r.bare("Money");
  r.t(f, fMoney, "r_ [s_format='$%.m']");
  r.done(f);
  f = r.bare("Transpose");
  r.t(f, fTranspose_M, "M_");
  r.t(f, fTranspose_R, "R_");
  r.done(f);
  f = r.bare("Trace");
  r.t(f, fTrace_M, "M_");
  r.done(f);
  f = r.bare("Det");
  r.t(f, fDet_M, "M_");
  r.done(f);
  f = r.bare("Eigen");
  r.t(f, fEigen, "");
  r.done(f);
  f = r.bare("Erfc");
  f->_addLocalRwords_("reverse", {414});
  r.t(f, fErfc_r, "r_ [w_]");
  r.t(f, fErfc_R, "R_ [w_]");
  r.done(f);
  f = r.bare("Gauss");
  r.t(f, fGaussDistribution, "");
  r.t(f, fGaussDistribution, "i_n");
  r.done(f);
  f = r.bare("Power");
  r.t(f, fPower_I, "I_");
  r.t(f, fPower, "_base _exp");
  r.done(f);
  f = r.bare("Field");
  r.t(f, fField_s, "s_ {i_field|I_field} [s_delimiter='']");
  r.t(f, fField_S, "S_ {i_field|I_field} [s_delimiter='']");
  r.t(f, fField_s, "s_str s_start {i_field|I_field} [s_delimiter='']");
  r.t(f, fField_S, "S_str s_start {i_field|I_field} [s_delimiter='']");
  f->addOptionalArg("delimiter", new StringValue("\\s+", VF_DEFAULT));
  r.done(f);
  f = r.bare("Abs");
  r.t(f, fAbs, "");
  r.done(f);
  f = r.bare("Group");
  r.t(f, fGroup, "T_ _groupBy [_targetColumns] [_funcs] [S_targetNames]");
  r.done(f);
  f = r.bare("Count");
  r.t(f, fCount_T, "_groupBy [s_keyName='Key'] [s_dataName='Count']");
  r.t(f, fCount, "i_to", STRICT);
  r.t(f, fCount, "i_from i_to", STRICT);
  r.t(f, fCount, "i_from i_to i_step", STRICT);
  r.done(f);
  f = r.bare("Mean");
  f->_addLocalRwords_("row column all", {480, 481, 403});
  r.t(f, fMean_T, "_x _group [S_names]");
  r.t(f, fMean_R, "R_", STRICT);
  r.t(f, fMean_R, "R_ R_w", STRICT);
  r.t(f, fMean, "I_", STRICT);
  r.t(f, fMean, "M_", STRICT);
  r.t(f, fMean_M, "M_ [w_=all]");
  r.done(f);
  f = r.bare("Sum");
  r.t(f, fSum, "");
  r.t(f, fSum_T, "_groupBy _datacol [s_keyName='Key'] [s_dataName='Sum']");
  r.t(f, fSum, "S_ [s_delimiter=' ']");
  r.done(f);
  f = r.bare("Indexx");
  r.t(f, fIndexx, "s_ s_find [_len]");
  r.done(f);
  f = r.bare("Time");
  f->_addLocalRwords_("string", {434});
  r.t(f, fTime, "");
  r.t(f, fTimeS, "w_=string");
  r.done(f);
  f = r.bare("Trim");
  r.t(f, fTrim_IRM, "I_ i_min i_max");
  r.t(f, fTrim_IRM, "R_ r_min r_max");
  r.t(f, fTrim_IRM, "R_ r_percentile");
  r.t(f, fTrim_IRM, "M_ r_min r_max");
  f->_addLocalRwords_("all left right", {403, 482, 483});
  r.t(f, fTrim_sS, "s_ [w_=all]");
  r.t(f, fTrim_sS, "s_ i_maxLength");
  r.t(f, fTrim_sS, "S_ i_maxLength");
  r.t(f, fTrim_sS, "S_ [w_=all]");
  r.done(f);
  f = r.declaration("Ask {only=no password=no}");
  r.t(f, fAsk, "s_", STRICT);
  r.t(f, fAsk, "s_ {i_default|r_default|l_default}");
  r.t(f, fAsk, "s_ S_answers [s_default='']");
  r.t(f, fAsk, "s_ s_default [w_simple]");
  f->_addLocalRwords_("simple", {404});
  f = r.bare("Version");
  r.t(f, fVersion, "");
  r.done(f);
  f = r.bare("SendMail");
  f->_addLocalRwords_("attach file buffer", {451, 450, 441});
  r.t(f, fSendMail, "s_server s_from s_to s_subject S_body");
  r.t(f, fSendMail, "s_server s_from s_to s_subject s_message");
  r.t(f, fSendMail, "s_server s_from s_to s_subject s_filename w_=attach w_=file");
  r.t(f, fSendMail, "s_server s_from s_to s_subject s_buffer w_=attach w_=buffer");
  r.t(f, fSendMailEx, "s_server c_header s_body c_attachments");
  r.t(f, fSendMailEx, "s_server s_user s_pwd c_header s_body c_attachments");
  r.done(f);
  r.done(r.first("Comp", fComp, "_A _B [f_compare]"));
  r.done(r.first("Complement", fComplement, "I_ i_to [i_from=1]"));

  auto* math = new FolderValue("math", r.shell->rootFolder, true);
  r.shell->rootList->Insert(math);
  math->flags = 8;

  f = r.done(r.bare("Minimize"));
  f->reorderByType = true;
  f->addSearchPath("Minimize.options.method", nullptr);
  f->addOptionalArg("method", new PreferenceValue("auto|gradient|newton|simplex", 0, VF_DEFAULT));
  r.t(f, fMinimize, "f_function [i_n=1] [R_start]", ROOT);
  r.t(f, fMinimize, "f_function f_gradient [i_n=1] [R_start]", ROOT);
  f->addOptionalArg("mncalls", new IntValue(100, VF_DEFAULT));
  f->addOptionalArg("tolgrad", new RealValue(1e-10, VF_DEFAULT));
  f->addOptionalArg("printIterations", new LogicalValue(0, 1, VF_DEFAULT));

  r.done(r.first("CloseConsole", fCloseConsole, ""));
}

}  // namespace

void registerFunctions(KIVShell* shell) {
  Reg r{shell};
  registerObjectFunctions(r);
  registerSearchFunctions(r);
  registerMathFunctions(r);
  registerTextFunctions(r);
}
