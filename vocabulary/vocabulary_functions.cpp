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
#include "frontend/registration.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"
#include "db/db_func.h"
#include "vocabulary/vocabulary.h"

namespace {

// The switches of a template: the usual pair, a fixed argument count,
// fixed count without integer/real interchange, or read in the root list.
enum Match { USUAL, FIXED, STRICT, ROOT };

// Registers the global functions in the shell's root list, in four groups run one after another.
// Reg carries the shell and gives the groups their common steps: make a function bare, with a
// first template or from a declaration, add templates to it, then insert it. Templates are tried
// from the last added to the first, so the order of the calls within a function is part of its
// behaviour. Two functions, Unix and ExecSql, are also kept in fields of the shell.
struct Reg {
  KIVShell* shell;

  // A function made without template; inserted by `done`.
  BuildFunctionValue* bare(char const* name) const {
    return new BuildFunctionValue(KivString(name), nullptr, VF_DEFAULT, 'f');
  }
  // A function made with its first template (the usual switches).
  BuildFunctionValue* first(char const* name, NamedHandler h, char const* text) const {
    return new BuildFunctionValue(KivString(name), h, text, shell->classes, nullptr, VF_DEFAULT, 'f');
  }
  // A function from its declaration text, inserted at once.
  BuildFunctionValue* declaration(char const* text) const {
    // A function made here is already in the root list, so its caller goes on adding templates but
    // must not pass it to done, which would insert it a second time. Match, Replace, Split and Ask
    // are made this way.
    return addFunction(shell->rootList, text, shell->rootList);
  }
  // Turns the switch into the last three arguments of addTemplate. USUAL gives no list, false,
  // true; ROOT gives the root list, false, true; FIXED gives no list, true, true; STRICT gives no
  // list, true, false. The arguments are thus the list for reading the text, the fixed count and
  // the integer/real interchange.
  void t(BuildFunctionValue* f, NamedHandler h, char const* text, Match m = USUAL) const {
    f->addTemplate(h, text, shell->classes, m == ROOT ? shell->rootList : nullptr,
                   m == FIXED || m == STRICT, m != STRICT);
  }
  BuildFunctionValue* done(BuildFunctionValue* f) const {
    shell->rootList->Insert(f);
    // Handing the same pointer back lets a caller finish the function after its insertion, as
    // Serialize does with its flag and Minimize with its templates and options.
    return f;
  }
};

// Ord .. Existenv
void registerObjectFunctions(Reg const& r) {
  r.done(r.first("Ord", nullptr, ""));
  // The class blob's plural entry took the name "Blob" with the classes: the
  // global function takes the name over (the entry stays, unindexed).
  r.shell->rootList->Delete(const_cast<char*>("Blob"));
  r.done(r.first("Blob", NAMED_HANDLER(fBlob), "_s"));
  r.done(r.first("RaiseError", NAMED_HANDLER(fRaiseError), "[s_message='']"));
  r.done(r.first("Serialize", NAMED_HANDLER(fSerialize), "_value"))->flags |= VF_NULL_FIRST;
  r.done(r.first("Unserialize", NAMED_HANDLER(fUnserialize), "s_buffer"));

  BuildFunctionValue* f = r.bare("Type");
  f->flags |= VF_RAW_ARGS;
  // Words and numbers are paired by position, so both lists must keep the same length and order. A
  // word that several functions list has the same number in each of them: full is 443 here and in
  // Join, and reverse is 414 in Sort and in Erfc.
  f->_addLocalRwords_("full", {443});
  r.t(f, NAMED_HANDLER(fType), "_obj [i_level=1]");
  // Tried before the form with a level, and it applies only when the word full is given. Type(x)
  // lacks the word and goes on to the first template, where the level defaults to 1.
  r.t(f, NAMED_HANDLER(fType_full), "_obj w_=full");
  f->flags |= VF_NULL_FIRST;
  r.done(f);

  f = r.declaration("Match {global=no all=no}");
  r.t(f, NAMED_HANDLER(fMatch), "s_ s_find [i_field=0] [i_offset=1]", ROOT);
  r.t(f, NAMED_HANDLER(fMatch_S), "S_ s_find [i_field=0] [i_offset=1]", ROOT);
  // The forms with an array of fields are tried before those with a single field. Their I_field
  // has no default, so a call with only a text and a pattern cannot fill it and reaches the
  // earlier templates, where the field defaults to 0 and the offset to 1.
  r.t(f, NAMED_HANDLER(fMatch), "s_ s_find I_field [i_offset=1]", ROOT);
  r.t(f, NAMED_HANDLER(fMatch_S), "S_ s_find I_field [i_offset=1]", ROOT);

  f = r.declaration("Replace {global=yes exact=no}");
  r.t(f, NAMED_HANDLER(fReplace), "s_ s_find s_replace [i_field=0] [i_offset=1] [i_returnField=0]", STRICT);
  // The replacement may be a function instead of a string. Both kinds of template have the same
  // handler for a single text, which therefore has to tell the two kinds apart itself.
  r.t(f, NAMED_HANDLER(fReplace), "s_ s_find f_replace [i_field=0] [i_offset=1] [i_returnField=0]", STRICT);
  r.t(f, NAMED_HANDLER(fReplace), "s_ s_find f_replace I_field [i_offset=1] [i_returnField=0]", STRICT);
  r.t(f, NAMED_HANDLER(fReplace_Sss), "S_ s_find s_replace [i_field=0] [i_offset=1] [i_returnField=0]", STRICT);
  r.t(f, NAMED_HANDLER(fReplace_Sss), "S_ s_find f_replace [i_field=0] [i_offset=1] [i_returnField=0]", STRICT);
  r.t(f, NAMED_HANDLER(fReplace_sSS), "s_ S_find S_replace [i_field=0] [i_offset=1] [i_returnField=0]", STRICT);

  r.done(r.first("Nof", NAMED_HANDLER(fNof_), "_object [_element]"));
  r.done(r.first("Object2ID", NAMED_HANDLER(fObject2ID), "_object"));
  r.done(r.first("ID2Object", NAMED_HANDLER(fID2Object), "s_id"));
  r.done(r.first("Length", NAMED_HANDLER(fLength_), ""));
  r.done(r.first("Size", NAMED_HANDLER(fSize_), ""));

  f = r.bare("Insert");
  // Marks the first argument, the list, as the one the function changes; Comp below uses 2 in the
  // same way for its two arrays.
  f->changedArguments = 1;
  r.t(f, NAMED_HANDLER(fInsert), "_list _value [s_name=''] [i_pos=0]");
  r.t(f, NAMED_HANDLER(fInsert_T), "T_ _col [s_name=''] [i_pos=0]");
  r.done(f);

  f = r.bare("Unique");
  // The empty template is the form for whatever the later ones refuse. A table is tried first,
  // then exactly one array, and only then this one, so it has to stay the first added.
  r.t(f, NAMED_HANDLER(fUnique_ncols), "");
  r.t(f, NAMED_HANDLER(fUnique_N), "N_array", FIXED);
  r.t(f, NAMED_HANDLER(fUnique_T), "T_");
  r.done(f);

  r.done(r.first("Regexp", NAMED_HANDLER(fRegex), "s_string [s_flags='']"));

  f = r.bare("Sort");
  // The default comparison is a null value of the function type, so the option exists and has a
  // type even when the caller gives no function.
  f->addOptionalArg("compare", new NULLValue('f', VF_DEFAULT));
  f->_addLocalRwords_("number unique reverse icase", {412, 413, 414, 486});
  r.t(f, NAMED_HANDLER(fSort), "");
  // Three word places follow the array although four words are known, so the template has room for
  // three of them in one call, in whatever order they come.
  r.t(f, NAMED_HANDLER(fSort), "_array [w_] [w_] [w_]");
  r.done(f);

  f = r.bare("Random");
  // STRICT is needed throughout Random, because the forms differ in little but argument count and
  // number type. For Random(1, 10) the form with two reals is tried before the one with two
  // integers; with interchange it would take the integers and give the call to the wrong handler.
  // Without it the call goes on to i_from i_to. The fixed count also limits this empty template to
  // a call without arguments.
  r.t(f, NAMED_HANDLER(fRandom_), "", STRICT);
  r.t(f, NAMED_HANDLER(fRandom_i), "i_", STRICT);
  r.t(f, NAMED_HANDLER(fRandom_rl), "r_prob [l_of=yes]", STRICT);
  r.t(f, NAMED_HANDLER(fRandom_ii), "i_from i_to", STRICT);
  r.t(f, NAMED_HANDLER(fRandom_rr), "r_from r_to", STRICT);
  r.t(f, NAMED_HANDLER(fRandom_rri), "r_from r_to i_n", STRICT);
  r.t(f, NAMED_HANDLER(fRandom_iii), "i_from i_to i_n", STRICT);
  r.t(f, NAMED_HANDLER(fRandom_freq), "I_freq i_n", STRICT);
  r.t(f, NAMED_HANDLER(fRandom_freq), "R_freq i_n", STRICT);
  r.t(f, NAMED_HANDLER(fRandom_rrii), "r_from r_to i_nRows i_nColumns", STRICT);
  r.t(f, NAMED_HANDLER(fRandom_rrii), "i_from i_to i_nRows i_nColumns", STRICT);
  r.done(f);

  f = r.bare("Shuffle");
  r.t(f, NAMED_HANDLER(fShuffle_N), "N_array", STRICT);
  r.t(f, NAMED_HANDLER(fShuffle_N), "l_", STRICT);
  r.t(f, NAMED_HANDLER(fShuffle_N), "T_", STRICT);
  r.t(f, NAMED_HANDLER(fShuffle_s), "s_", STRICT);
  r.t(f, NAMED_HANDLER(fShuffle_si), "s_ i_n", STRICT);
  r.done(f);

  r.done(r.first("Getenv", NAMED_HANDLER(fGetenv), "s_env"));
  f = r.first("Putenv", NAMED_HANDLER(fPutenv), "s_env");
  // Tried first, but it requires a value, so a call with one string falls back to the template the
  // function was made with.
  r.t(f, NAMED_HANDLER(fPutenv_ss), "s_name _value");
  r.done(f);
  r.done(r.first("Existenv", NAMED_HANDLER(fExistsenv), "s_env"));
}

// Min .. ExecSql
void registerSearchFunctions(Reg const& r) {
  for (char const* name : {"Min", "Max"}) {
    // The second letter tells the two names apart, i in Min and a in Max. Adding a further name to
    // the loop would need another test, as anything without that i is treated as Max.
    bool min = name[1] == 'i';
    BuildFunctionValue* f = r.bare(name);
    r.t(f, min ? NAMED_HANDLER(fMin) : NAMED_HANDLER(fMax), "");
    r.t(f, min ? NAMED_HANDLER(fMin) : NAMED_HANDLER(fMax), "_array");
    r.t(f, min ? NAMED_HANDLER(fMin) : NAMED_HANDLER(fMax), "M_");
    // Arrays only: single values of any kinds go on to the form of any values.
    r.t(f, min ? NAMED_HANDLER(fMin_T) : NAMED_HANDLER(fMax_T),
        min ? "N_groupColumn N_dataColumn [s_groupName='Key'] [s_dataName='Min']"
            : "N_groupColumn N_dataColumn [s_groupName='Key'] [s_dataName='Max']");
    // For Min(2, 3) the real pair is tried first and refuses the integers, so this integer pair
    // answers. A mixed pair such as Min(2, 3.5) fits neither of them, since STRICT forbids
    // interchange, and goes on to the earlier, more general templates.
    r.t(f, min ? NAMED_HANDLER(fMin) : NAMED_HANDLER(fMax), "i_ i_", STRICT);
    r.t(f, min ? NAMED_HANDLER(fMin) : NAMED_HANDLER(fMax), "r_ r_", STRICT);
    r.t(f, min ? NAMED_HANDLER(fMin) : NAMED_HANDLER(fMax), min ? "{I_array|R_array} r_min" : "{I_array|R_array} r_max");
    f->addOptionalArg("index", sharedLogical(false));
    r.done(f);
  }
  r.done(r.first("Quantile", NAMED_HANDLER(fQuantile), "{R_|I_} i_position"));
  r.done(r.first("Percentile", NAMED_HANDLER(fPercentile), "{R_|I_} r_percent"));
  r.done(r.first("Median", NAMED_HANDLER(fMedian), "{R_|I_}"));

  BuildFunctionValue* f = r.first("Unix", NAMED_HANDLER(fUnix), "s_cmd [l_redirectStderr=no]");
  // The shell keeps its own pointer to the very object that goes into the root list, so code
  // holding the shell can reach the function without a lookup by name.
  r.shell->unixFunction = f;
  r.done(f);

  f = r.bare("Index");
  f->_addLocalRwords_("regexp binary", {433, 459});
  r.t(f, NAMED_HANDLER(fIndex_), "");
  r.t(f, NAMED_HANDLER(fIndex_N_), "N_array _value [w_]");
  // The fixed count keeps this form to two arguments. A third argument, the word regexp, belongs
  // to the two templates after it, which differ in taking one string or an array of strings.
  r.t(f, NAMED_HANDLER(fIndex_ss), "s_ _substring", FIXED);
  r.t(f, NAMED_HANDLER(fIndex_ssr), "s_ _substring w_=regexp", FIXED);
  r.t(f, NAMED_HANDLER(fIndex_Ssr), "S_ _substring w_=regexp", FIXED);
  f->flags |= VF_RAW_ARGS;
  r.done(f);

  f = r.declaration("Split {exact=no skipEmptyEnds=no field=0}");
  // The default is the regular expression \s+, which matches a whole run of white space, so the
  // two blanks in "a  b" are one match and not two.
  f->addOptionalArg("delimiter", new RegexpStringValue("\\s+", 0, VF_DEFAULT));
  r.t(f, NAMED_HANDLER(fSplit_Ni), "N_array i_blockSize");
  r.t(f, NAMED_HANDLER(fSplit_ssw), "s_ [s_delimiter]");
  // Tried before the form with a delimiter, so an integer as second argument is read as a block
  // size, while a string goes on to the template above.
  r.t(f, NAMED_HANDLER(fSplit_si), "s_ i_blockSize");

  f = r.bare("Equal");
  f->_addLocalRwords_("array", {478});
  r.t(f, NAMED_HANDLER(fEqual), "_a _b");
  r.t(f, NAMED_HANDLER(fEqual_N), "w_=array N_a _b");
  // Both array forms have the same handler. This one asks for arrays on both sides and is tried
  // first; the one above also lets a single value stand on the right.
  r.t(f, NAMED_HANDLER(fEqual_N), "w_=array N_a N_b");
  r.done(f);

  f = r.bare("Align");
  r.t(f, NAMED_HANDLER(fAlign_splits), "_split1 _split2");
  r.done(f);

  f = r.bare("Name");
  r.t(f, NAMED_HANDLER(fName), "");
  r.t(f, NAMED_HANDLER(fName_i), "_collection i_field");
  r.done(f);

  f = r.bare("Find");
  r.t(f, NAMED_HANDLER(fFind_ts), "T_ s_");
  r.t(f, NAMED_HANDLER(fFind_Rr), "R_array r_value");
  r.t(f, NAMED_HANDLER(fFind_Ii), "I_array i_value");
  r.t(f, NAMED_HANDLER(fFind_ss), "s_ s_find [i_field=0] [i_offset=1]");
  r.t(f, NAMED_HANDLER(fFind_ss), "s_ s_find I_field [i_offset=1]");
  r.t(f, NAMED_HANDLER(fSlideSearch), "B_fromTable s_toTable");
  r.t(f, NAMED_HANDLER(fSlideSearch), "B_fromTable s_toTable s_fields");
  // The three table forms grow by one required string and are tried from the longest to the
  // shortest, so a shorter call passes over the forms it cannot fill. All three have the same
  // handler, which must work out from the arguments which of them it was given.
  r.t(f, NAMED_HANDLER(fSlideSearch), "B_fromTable s_toTable s_fields s_relationName");
  f->addOptionalArg("local", sharedLogical(false));
  r.done(f);

  f = r.bare("Join");
  f->_addLocalRwords_("inner left right full", {485, 482, 483, 443});
  r.t(f, NAMED_HANDLER(fJoin), "_col _col [w_=inner] [_columns]");
  // The words for the matrix form are added before the template whose default, row, names one of
  // them. The same holds for inner and the template above, so words should be added ahead of a
  // template that has them as default.
  f->_addLocalRwords_("row column distance", {480, 481, 476});
  r.t(f, NAMED_HANDLER(fJoin_M), "M_ [w_=row]");
  r.t(f, NAMED_HANDLER(fJoin_Y), "Y_arrayOfArrays");
  r.done(f);

  r.done(r.first("Eval", NAMED_HANDLER(fEval), ""));

  f = r.bare("Crypt");
  f->_addLocalRwords_("GOSTOFB simple", {472, 404});
  r.t(f, NAMED_HANDLER(fCryptFI), "");
  r.t(f, NAMED_HANDLER(fCrypt), "s_ [w_=simple]");
  r.t(f, NAMED_HANDLER(fCrypt), "s_ s_key [w_=simple]");
  r.done(f);
  f = r.bare("Decrypt");
  f->_addLocalRwords_("GOSTOFB simple", {472, 404});
  r.t(f, NAMED_HANDLER(fDecrypt), "s_ s_key [w_=simple]");
  r.done(f);

  r.done(r.first("Test", NAMED_HANDLER(fTest), ""));

  f = r.bare("Transform");
  // The list of words is two string literals joined by the compiler; the blank that ends the first
  // keeps compress and decompress apart. Losing it would merge two words into one and leave ten
  // words for eleven numbers.
  f->_addLocalRwords_(
      "toHex fromHex oem2ansi ansi2oem money2string toBase64 fromBase64 fromHtml fromXml compress "
      "decompress",
      {446, 447, 448, 449, 454, 456, 457, 462, 463, 488, 489});
  // The required word at the front selects the handler, so these templates exclude one another and
  // their order does not decide between them. The braces list the types allowed for a single
  // argument.
  r.t(f, NAMED_HANDLER(fTRANSDataToHex), "w_=toHex {s_|S_|L_}");
  r.t(f, NAMED_HANDLER(fTRANSHexToData), "w_=fromHex {s_|S_}");
  r.t(f, NAMED_HANDLER(fTRANSstrTObase64), "w_=toBase64 {s_|S_}");
  r.t(f, NAMED_HANDLER(fTRANSbase64TOstr), "w_=fromBase64 {s_|S_}");
  r.t(f, NAMED_HANDLER(fTRANScompress), "w_=compress s_ i_itemSize");
  r.t(f, NAMED_HANDLER(fTRANSdecompress), "w_=decompress s_compressed i_itemSize i_nofItems");
  r.done(f);

  f = r.bare("DatePart");
  // The three date functions share this search path, added before the template with the p_part
  // argument. A change to the option folder it names has to be made in all three.
  f->addSearchPath("date.options.part", nullptr);
  r.t(f, NAMED_HANDLER(fDatePart), "d_date p_part");
  r.done(f);
  f = r.bare("DateAdd");
  f->addSearchPath("date.options.part", nullptr);
  r.t(f, NAMED_HANDLER(fDateAdd), "d_date i_increment p_part");
  r.done(f);
  f = r.bare("DateDiff");
  f->addSearchPath("date.options.part", nullptr);
  r.t(f, NAMED_HANDLER(fDateDiff), "d_from d_to p_part");
  r.done(f);

  f = r.bare("ReopenTable");
  r.t(f, NAMED_HANDLER(fReopenTable), "B_table");
  r.done(f);

  f = r.bare("ExecSql");
  r.shell->execSqlFunction = f;
  r.t(f, NAMED_HANDLER(fExecSQL), "s_query [l_runInThread=no] [D_db]");
  // Tried first, but it needs a function as second argument. A call with only a query, or with a
  // logical value after it, goes on to the template above, where running in a thread defaults to
  // no.
  r.t(f, NAMED_HANDLER(fExecSQL), "s_query f_function [D_db]");
  f->flags |= VF_HERE_TEXT;
  r.done(f);
}

// Acos .. Rmsd
void registerMathFunctions(Reg const& r) {
  struct Pair {
    char const* name;
    NamedHandler scalar, array;
  };
  // Returns the function without inserting it, so that a caller can still add to it: Exp gets a
  // matrix form this way before it is passed to done. The array form is added last and is
  // therefore tried before the single number.
  auto pair = [&](Pair const& p) {
    BuildFunctionValue* f = r.bare(p.name);
    r.t(f, p.scalar, "r_");
    r.t(f, p.array, "R_");
    return f;
  };
  for (Pair const& p : {Pair{"Acos", NAMED_HANDLER(fAcos_r), NAMED_HANDLER(fAcos_R)}, Pair{"Cos", NAMED_HANDLER(fCos_r), NAMED_HANDLER(fCos_R)},
                        Pair{"Asin", NAMED_HANDLER(fAsin_r), NAMED_HANDLER(fAsin_R)}, Pair{"Sin", NAMED_HANDLER(fSin_r), NAMED_HANDLER(fSin_R)},
                        Pair{"Acosh", NAMED_HANDLER(fAcosh_r), NAMED_HANDLER(fAcosh_R)}, Pair{"Asinh", NAMED_HANDLER(fAsinh_r), NAMED_HANDLER(fAsinh_R)},
                        Pair{"Atan", NAMED_HANDLER(fAtan_r), NAMED_HANDLER(fAtan_R)}})
    r.done(pair(p));
  // Atan2 takes two arguments and does not fit the pair helper. It stands between Atan and Atanh
  // in the registration order, which is why the remaining pairs are registered one by one after
  // the loop.
  BuildFunctionValue* f = r.bare("Atan2");
  r.t(f, NAMED_HANDLER(fAtan2_r), "r_x r_y");
  r.t(f, NAMED_HANDLER(fAtan2_R), "R_x R_y");
  r.done(f);
  r.done(pair({"Atanh", NAMED_HANDLER(fAtanh_r), NAMED_HANDLER(fAtanh_R)}));
  r.done(pair({"Cosh", NAMED_HANDLER(fCosh_r), NAMED_HANDLER(fCosh_R)}));
  f = pair({"Exp", NAMED_HANDLER(fExp_r), NAMED_HANDLER(fExp_R)});
  r.t(f, NAMED_HANDLER(fExp_M), "M_");
  r.done(f);

  f = r.bare("Corr");
  r.t(f, NAMED_HANDLER(fCorr), "R_ R_");
  r.t(f, NAMED_HANDLER(fCorr), "R_ R_ R_w");
  r.done(f);
  f = r.bare("Disgeo");
  r.t(f, NAMED_HANDLER(fDisgeo), "M_");
  r.done(f);

  f = r.bare("Log");
  r.t(f, NAMED_HANDLER(fLog_r), "r_");
  r.t(f, NAMED_HANDLER(fLog_rr), "r_ r_base");
  r.t(f, NAMED_HANDLER(fLog_R), "R_");
  r.t(f, NAMED_HANDLER(fLog_Rr), "R_ r_base");
  // An integer base is named in a form of its own, tried before the real base above. Both have the
  // same handler, so that handler has to cope with either type of base.
  r.t(f, NAMED_HANDLER(fLog_Rr), "R_ i_base");
  r.t(f, NAMED_HANDLER(fLog_M), "M_");
  r.t(f, NAMED_HANDLER(fLog_Mr), "M_ r_base");
  r.done(f);
  r.done(pair({"Tan", NAMED_HANDLER(fTan_r), NAMED_HANDLER(fTan_R)}));
  r.done(pair({"Tanh", NAMED_HANDLER(fTanh_r), NAMED_HANDLER(fTanh_R)}));

  // The three R_ templates ask for the same type under different argument names and share one
  // handler. Type matching cannot tell a transformation, a cell and a vector of coordinates apart;
  // that is left to the handler.
  f = r.bare("Augment");
  r.t(f, NAMED_HANDLER(fAugment_R), "R_transformation");
  r.t(f, NAMED_HANDLER(fAugment_R), "R_cell");
  r.t(f, NAMED_HANDLER(fAugment_R), "R_xyz");
  r.t(f, NAMED_HANDLER(fAugment_M), "M_xyz");
  r.done(f);
  f = r.bare("Axis");
  r.t(f, NAMED_HANDLER(fAxis_R), "R_transformation");
  r.t(f, NAMED_HANDLER(fAxis_M), "M_rotation");
  r.done(f);
  f = r.bare("Boltzmann");
  r.t(f, NAMED_HANDLER(fBoltzmann), "");
  r.done(f);

  // One row for a function that has a single template; the special functions below differ in
  // nothing else.
  struct One {
    char const* name;
    NamedHandler handler;
    char const* text;
  };
  for (One const& o : {One{"GammaLn", NAMED_HANDLER(fSFGammaLn), "r_a"}, One{"Gamma", NAMED_HANDLER(fSFGamma), "r_a"},
                       One{"GammaInc", NAMED_HANDLER(fSFGammaIncompl), "r_a r_x"}, One{"BetaLn", NAMED_HANDLER(fSFBetaLn), "r_a r_b"},
                       One{"Beta", NAMED_HANDLER(fSFBeta), "r_a r_b"}, One{"BetaInc", NAMED_HANDLER(fSFBetaIncompl), "r_a r_b r_x"}}) {
    f = r.bare(o.name);
    r.t(f, o.handler, o.text);
    r.done(f);
  }

  f = r.bare("Ceil");
  r.t(f, NAMED_HANDLER(fCeil_r), "r_");
  // The base is required here and not optional, so the argument count alone decides between the
  // handler with a base and the one without.
  r.t(f, NAMED_HANDLER(fCeil_rr), "r_ r_base");
  r.t(f, NAMED_HANDLER(fCeil_R), "R_");
  r.t(f, NAMED_HANDLER(fCeil_Rr), "R_ r_base");
  r.done(f);
  f = r.bare("Floor");
  r.t(f, NAMED_HANDLER(fFloor_r), "r_");
  r.t(f, NAMED_HANDLER(fFloor_rr), "r_ r_base");
  r.t(f, NAMED_HANDLER(fFloor_R), "R_");
  r.t(f, NAMED_HANDLER(fFloor_Rr), "R_ r_base");
  r.done(f);

  f = r.bare("Mod");
  // STRICT keeps integer arithmetic with the integer handlers. For Mod(7, 3) the form of two reals
  // is tried before that of two integers; with interchange it would accept the 7 and the 3, and
  // fMod_i would never see them.
  r.t(f, NAMED_HANDLER(fMod_i), "i_", STRICT);
  r.t(f, NAMED_HANDLER(fMod_i), "i_ i_divider", STRICT);
  r.t(f, NAMED_HANDLER(fMod_r), "r_", STRICT);
  r.t(f, NAMED_HANDLER(fMod_r), "r_ r_divider", STRICT);
  r.t(f, NAMED_HANDLER(fMod_I), "I_", STRICT);
  r.t(f, NAMED_HANDLER(fMod_I), "I_ i_divider", STRICT);
  r.t(f, NAMED_HANDLER(fMod_R), "R_", STRICT);
  r.t(f, NAMED_HANDLER(fMod_R), "R_ r_divider", STRICT);
  r.done(f);
  f = r.bare("Remainder");
  // Unlike Mod, the divider is optional within one template, so the same handler serves calls with
  // and without it. The reason for STRICT is the same: the real forms are tried before the integer
  // form of the same shape.
  r.t(f, NAMED_HANDLER(fRemainder_i), "i_ [i_divider]", STRICT);
  r.t(f, NAMED_HANDLER(fRemainder_r), "r_ [r_divider]", STRICT);
  r.t(f, NAMED_HANDLER(fRemainder_I), "I_ [i_divider]", STRICT);
  r.t(f, NAMED_HANDLER(fRemainder_R), "R_ [r_divider]", STRICT);
  r.done(f);

  f = r.bare("Tensor");
  r.t(f, NAMED_HANDLER(fTensor_M), "M_");
  r.done(f);
  f = r.bare("Distance");
  r.t(f, NAMED_HANDLER(fDistance_L), "L_v");
  r.t(f, NAMED_HANDLER(fDistance_II), "I_v1 I_v2");
  r.t(f, NAMED_HANDLER(fDistance_RR), "R_v1 R_v2");
  r.t(f, NAMED_HANDLER(fDistance_M), "M_xyz");
  r.t(f, NAMED_HANDLER(fDistance_MM), "M_xyz1 M_xyz2");
  r.t(f, NAMED_HANDLER(fDistance_LL), "{L_v1|l_v1} {L_v2|l_v2}");
  r.t(f, NAMED_HANDLER(fDistance_ss), "s_v1 s_v2");
  r.t(f, NAMED_HANDLER(fDistance_srv), "srv_v1 srv_v2");
  r.t(f, NAMED_HANDLER(fDistance_siv), "siv_v1 siv_v2");
  r.done(f);
  f = r.bare("Norm");
  r.t(f, NAMED_HANDLER(fNorm_R), "{R_v|I_v} [s_type='range']");
  r.done(f);
  f = r.bare("Normalize");
  r.t(f, NAMED_HANDLER(fNormalize_R), "{R_v|I_v|M_v} [s_type='range']");
  // Needs all three arguments and is tried first. A call without a centre goes on to the template
  // above, where the type defaults to range.
  r.t(f, NAMED_HANDLER(fNormalize_Rcenter), "R_v s_type r_center");
  r.done(f);
  f = r.bare("Smooth");
  r.t(f, NAMED_HANDLER(fSmooth_R_Ri), "R_ [i_window]");
  r.t(f, NAMED_HANDLER(fSmooth_RR), "R_ R_weight");
  r.t(f, NAMED_HANDLER(fSmooth_Mr), "M_ [r_r=3.] [r_yScale=1.]");
  // The window is also an option with a name and the default 7, beside the optional integer that
  // may follow the array in the first template.
  f->addOptionalArg("window", new IntValue(7, VF_DEFAULT));
  r.done(f);
  f = r.bare("Angle");
  r.t(f, NAMED_HANDLER(fAngle_RR), "R_v1 R_v2");
  r.t(f, NAMED_HANDLER(fAngle_RRR), "R_p1 R_p2 R_p3");
  r.done(f);
  f = r.bare("Histogram");
  r.t(f, NAMED_HANDLER(fHistogram_I), "I_", STRICT);
  // STRICT separates a number of cells from a cell size. The form with r_cellSize is tried before
  // this one, so with interchange Histogram(R, 10) would be read as cells of size 10 instead of 10
  // cells. As it stands, 10 is refused there and lands here, while 0.5 is taken as a size.
  r.t(f, NAMED_HANDLER(fHistogram_Ri), "R_ i_nCells", STRICT);
  r.t(f, NAMED_HANDLER(fHistogram_Rr), "R_ r_cellSize", STRICT);
  r.t(f, NAMED_HANDLER(fHistogram_Rrrr), "R_ r_from r_to r_cellSize", STRICT);
  r.t(f, NAMED_HANDLER(fHistogram_RR), "R_ R_cellRuler", STRICT);
  r.done(f);
  f = r.bare("Integral");
  r.t(f, NAMED_HANDLER(fIntegral_Rr), "R_ r_x");
  r.t(f, NAMED_HANDLER(fIntegral_RR), "R_y R_x");
  r.done(f);
  f = r.bare("LinearFit");
  r.t(f, NAMED_HANDLER(fLinearFit_RR), "R_x R_y");
  r.t(f, NAMED_HANDLER(fLinearFit_RRR), "R_x R_y R_w");
  r.done(f);
  f = r.bare("Pi");
  r.t(f, NAMED_HANDLER(fPi), "");
  r.done(f);
  f = r.bare("Rmsd");
  f->_addLocalRwords_("row column all", {480, 481, 403});
  r.t(f, NAMED_HANDLER(fRmsd_I), "I_");
  r.t(f, NAMED_HANDLER(fRmsd_R), "R_");
  r.t(f, NAMED_HANDLER(fRmsd_R), "R_ R_w");
  // Only a matrix takes one of the words row, column and all; without a word it is all. Arrays go
  // to the templates above, where a second array gives weights.
  r.t(f, NAMED_HANDLER(fRmsd_M), "M_ [w_=all]");
  r.done(f);
}

// Rot .. CloseConsole
void registerTextFunctions(Reg const& r) {
  BuildFunctionValue* f = r.bare("Rot");
  r.t(f, NAMED_HANDLER(fRot_R), "R_");
  r.t(f, NAMED_HANDLER(fRot_Rr), "R_ r_");
  r.t(f, NAMED_HANDLER(fRot_RRr), "R_ R_ r_");
  r.done(f);
  f = r.bare("Sign");
  // The real form is tried before this one, so without STRICT an integer would be taken there and
  // fSign_i would not be reached.
  r.t(f, NAMED_HANDLER(fSign_i), "i_", STRICT);
  r.t(f, NAMED_HANDLER(fSign_r), "r_", STRICT);
  r.t(f, NAMED_HANDLER(fSign_I), "I_", STRICT);
  r.t(f, NAMED_HANDLER(fSign_R), "R_", STRICT);
  r.done(f);
  f = r.bare("Sinh");
  r.t(f, NAMED_HANDLER(fSinh_r), "r_");
  r.t(f, NAMED_HANDLER(fSinh_R), "R_");
  r.done(f);
  f = r.bare("Sqrt");
  r.t(f, NAMED_HANDLER(fSqrt_r), "r_");
  r.t(f, NAMED_HANDLER(fSqrt_R), "R_");
  r.t(f, NAMED_HANDLER(fSqrt_M), "M_");
  r.done(f);
  f = r.bare("Square");
  r.t(f, NAMED_HANDLER(fSquare_r), "r_");
  r.t(f, NAMED_HANDLER(fSquare_R), "R_");
  r.t(f, NAMED_HANDLER(fSquare_M), "M_");
  r.done(f);
  f = r.bare("Trans");
  r.t(f, NAMED_HANDLER(fTrans_R), "R_transformation");
  r.done(f);
  f = r.bare("Vector");
  r.t(f, NAMED_HANDLER(fVector_RR), "R_v1 R_v2");
  r.t(f, NAMED_HANDLER(fVector_M), "M_");
  r.done(f);
  f = r.bare("Score");
  r.t(f, NAMED_HANDLER(fScore_RR), "R_v1 R_v2");
  r.done(f);
  f = r.bare("Help");
  r.t(f, NAMED_HANDLER(fHelp), "");
  r.done(f);
  f = r.bare("Extension");
  r.t(f, NAMED_HANDLER(fExtension_s), "s_ [w_dot]");
  r.t(f, NAMED_HANDLER(fExtension_S), "S_ [w_dot]");
  f->_addLocalRwords_("dot", {402});
  r.done(f);
  f = r.bare("Tolower");
  r.t(f, NAMED_HANDLER(fTolower_i), "i_", STRICT);
  r.t(f, NAMED_HANDLER(fTolower_s), "s_ [i_index]");
  r.t(f, NAMED_HANDLER(fTolower_S), "S_ [i_index]");
  r.done(f);
  f = r.bare("Toupper");
  r.t(f, NAMED_HANDLER(fToupper_i), "i_");
  r.t(f, NAMED_HANDLER(fToupper_s), "s_ [i_index]");
  r.t(f, NAMED_HANDLER(fToupper_S), "S_ [i_index]");
  r.done(f);
  f = r.bare("Path");
  r.t(f, NAMED_HANDLER(fPath_s), "s_");
  r.done(f);
  f = r.bare("Volume");
  r.t(f, NAMED_HANDLER(fVolume_r), "r_radius");
  r.t(f, NAMED_HANDLER(fVolume_R), "R_");
  r.done(f);
  f = r.bare("Money");
  r.t(f, NAMED_HANDLER(fMoney), "r_ [s_format='$%.m']");
  r.done(f);
  f = r.bare("Transpose");
  r.t(f, NAMED_HANDLER(fTranspose_M), "M_");
  r.t(f, NAMED_HANDLER(fTranspose_R), "R_");
  r.done(f);
  f = r.bare("Trace");
  r.t(f, NAMED_HANDLER(fTrace_M), "M_");
  r.done(f);
  f = r.bare("Det");
  r.t(f, NAMED_HANDLER(fDet_M), "M_");
  r.done(f);
  f = r.bare("Eigen");
  r.t(f, NAMED_HANDLER(fEigen), "");
  r.done(f);
  f = r.bare("Erfc");
  f->_addLocalRwords_("reverse", {414});
  r.t(f, NAMED_HANDLER(fErfc_r), "r_ [w_]");
  r.t(f, NAMED_HANDLER(fErfc_R), "R_ [w_]");
  r.done(f);
  f = r.bare("Gauss");
  r.t(f, NAMED_HANDLER(fGaussDistribution), "");
  r.t(f, NAMED_HANDLER(fGaussDistribution), "i_n");
  r.done(f);
  f = r.bare("Power");
  r.t(f, NAMED_HANDLER(fPower_I), "I_");
  // Takes values of any kind but needs two of them, so a call with a single integer array passes
  // on to the first template.
  r.t(f, NAMED_HANDLER(fPower), "_base _exp");
  r.done(f);
  f = r.bare("Field");
  r.t(f, NAMED_HANDLER(fField_s), "s_ {i_field|I_field} [s_delimiter='']");
  r.t(f, NAMED_HANDLER(fField_S), "S_ {i_field|I_field} [s_delimiter='']");
  // A string in second place selects the two forms with a start text, which are tried first. With
  // a number or an array of numbers there, the call goes on to the forms that take the field
  // directly after the text.
  r.t(f, NAMED_HANDLER(fField_s), "s_str s_start {i_field|I_field} [s_delimiter='']");
  r.t(f, NAMED_HANDLER(fField_S), "S_str s_start {i_field|I_field} [s_delimiter='']");
  // The default is the text \s+ in an ordinary string value, where Split uses a regular expression
  // object for the same pattern.
  f->addOptionalArg("delimiter", new StringValue("\\s+", VF_DEFAULT));
  r.done(f);
  f = r.bare("Abs");
  r.t(f, NAMED_HANDLER(fAbs), "");
  r.done(f);
  f = r.bare("Group");
  r.t(f, NAMED_HANDLER(fGroup), "T_ _groupBy [_targetColumns] [_funcs] [S_targetNames]");
  r.done(f);
  f = r.bare("Count");
  // This form accepts a value of any type as its group, so it is added first and tried last. Added
  // later, it would catch Count(5) before the form i_to, and the 5 would be treated as a group
  // column and not as the end of a count.
  r.t(f, NAMED_HANDLER(fCount_T), "_groupBy [s_keyName='Key'] [s_dataName='Count']");
  r.t(f, NAMED_HANDLER(fCount), "i_to", STRICT);
  r.t(f, NAMED_HANDLER(fCount), "i_from i_to", STRICT);
  r.t(f, NAMED_HANDLER(fCount), "i_from i_to i_step", STRICT);
  r.done(f);
  f = r.bare("Mean");
  f->_addLocalRwords_("row column all", {480, 481, 403});
  // Accepts any two values and is therefore tried last. Two real arrays reach the weighted mean
  // above it in the order of trial and are not mistaken for data and groups.
  r.t(f, NAMED_HANDLER(fMean_T), "_x _group [S_names]");
  r.t(f, NAMED_HANDLER(fMean_R), "R_", STRICT);
  r.t(f, NAMED_HANDLER(fMean_R), "R_ R_w", STRICT);
  r.t(f, NAMED_HANDLER(fMean), "I_", STRICT);
  r.t(f, NAMED_HANDLER(fMean), "M_", STRICT);
  r.t(f, NAMED_HANDLER(fMean_M), "M_ [w_=all]");
  r.done(f);
  f = r.bare("Sum");
  r.t(f, NAMED_HANDLER(fSum), "");
  r.t(f, NAMED_HANDLER(fSum_T), "_groupBy _datacol [s_keyName='Key'] [s_dataName='Sum']");
  r.t(f, NAMED_HANDLER(fSum), "S_ [s_delimiter=' ']");
  r.done(f);
  f = r.bare("Indexx");
  r.t(f, NAMED_HANDLER(fIndexx), "s_ s_find [_len]");
  r.done(f);
  f = r.bare("Time");
  f->_addLocalRwords_("string", {434});
  r.t(f, NAMED_HANDLER(fTime), "");
  r.t(f, NAMED_HANDLER(fTimeS), "w_=string");
  r.done(f);
  f = r.bare("Trim");
  r.t(f, NAMED_HANDLER(fTrim_IRM), "I_ i_min i_max");
  r.t(f, NAMED_HANDLER(fTrim_IRM), "R_ r_min r_max");
  r.t(f, NAMED_HANDLER(fTrim_IRM), "R_ r_percentile");
  r.t(f, NAMED_HANDLER(fTrim_IRM), "M_ r_min r_max");
  // The words come before the two templates that have all as default. The numeric forms above have
  // no word places and do not need them.
  f->_addLocalRwords_("all left right", {403, 482, 483});
  r.t(f, NAMED_HANDLER(fTrim_sS), "s_ [w_=all]");
  // An integer after the text is a maximum length, a word is a side to trim. Both go to one
  // handler, which also serves the arrays of strings and must look at the second argument to know
  // what is asked.
  r.t(f, NAMED_HANDLER(fTrim_sS), "s_ i_maxLength");
  r.t(f, NAMED_HANDLER(fTrim_sS), "S_ i_maxLength");
  r.t(f, NAMED_HANDLER(fTrim_sS), "S_ [w_=all]");
  r.done(f);
  // The declaration puts the function into the root list at once, so no done follows its
  // templates.
  f = r.declaration("Ask {only=no password=no}");
  r.t(f, NAMED_HANDLER(fAsk), "s_", STRICT);
  r.t(f, NAMED_HANDLER(fAsk), "s_ {i_default|r_default|l_default}");
  r.t(f, NAMED_HANDLER(fAsk), "s_ S_answers [s_default='']");
  r.t(f, NAMED_HANDLER(fAsk), "s_ s_default [w_simple]");
  f->_addLocalRwords_("simple", {404});
  f = r.bare("Version");
  r.t(f, NAMED_HANDLER(fVersion), "");
  r.done(f);
  f = r.bare("SendMail");
  f->_addLocalRwords_("attach file buffer", {451, 450, 441});
  r.t(f, NAMED_HANDLER(fSendMail), "s_server s_from s_to s_subject S_body");
  r.t(f, NAMED_HANDLER(fSendMail), "s_server s_from s_to s_subject s_message");
  // A file name and a buffer are both strings, so the two closing words tell them apart: attach
  // file for this form, attach buffer for the next. Both words are required, so a plain message
  // with five strings cannot match here and goes on to the form with s_message.
  r.t(f, NAMED_HANDLER(fSendMail), "s_server s_from s_to s_subject s_filename w_=attach w_=file");
  r.t(f, NAMED_HANDLER(fSendMail), "s_server s_from s_to s_subject s_buffer w_=attach w_=buffer");
  r.t(f, NAMED_HANDLER(fSendMailEx), "s_server c_header s_body c_attachments");
  r.t(f, NAMED_HANDLER(fSendMailEx), "s_server s_user s_pwd c_header s_body c_attachments");
  r.done(f);
  f = r.first("Comp", NAMED_HANDLER(fComp), "_A _B [f_compare]");
  f->changedArguments = 2;  // its selections write into both arrays later
  r.done(f);
  r.done(r.first("Complement", NAMED_HANDLER(fComplement), "I_ i_to [i_from=1]"));

  auto* math = new FolderValue("math", r.shell->rootFolder, true);
  r.shell->rootList->Insert(math);
  // This assignment sets the flags as a whole, unlike the |= used for functions here, so whatever
  // the constructor put there is lost.
  math->flags = 8;

  // Inserted while still empty and completed afterwards through the same pointer, so the settings
  // below belong to the registered function.
  f = r.done(r.bare("Minimize"));
  f->reorderByType = true;
  f->addSearchPath("Minimize.options.method", nullptr);
  f->addOptionalArg("method", new PreferenceValue("auto|gradient|newton|simplex", 0, VF_DEFAULT));
  r.t(f, NAMED_HANDLER(fMinimize), "f_function [i_n=1] [R_start]", ROOT);
  // Tried first, and it needs two functions. A call with only the function to minimize cannot fill
  // f_gradient and goes on to the template above.
  r.t(f, NAMED_HANDLER(fMinimize), "f_function f_gradient [i_n=1] [R_start]", ROOT);
  f->addOptionalArg("mncalls", new IntValue(100, VF_DEFAULT));
  f->addOptionalArg("tolgrad", new RealValue(1e-10, VF_DEFAULT));
  f->addOptionalArg("printIterations", new LogicalValue(0, 1, VF_DEFAULT));

  r.done(r.first("CloseConsole", NAMED_HANDLER(fCloseConsole), ""));
}

}  // namespace

// The classes must be registered before this runs: the templates are made with the shell's class
// table, and the first group removes an entry of the class blob to take over its name. The groups
// run in the fixed order of registration, from Ord to CloseConsole, so a new function belongs in
// the group that covers its place.
void registerFunctions(KIVShell* shell) {
  Reg r{shell};
  registerObjectFunctions(r);
  registerSearchFunctions(r);
  registerMathFunctions(r);
  registerTextFunctions(r);
}
