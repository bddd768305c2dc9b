/*
 * Fills the registry of a new session with the built-in language: reserved words, classes,
 * settings, functions, commands and the modules. addDefObjects runs the steps in a fixed order,
 * because templates name classes through shell->classes and some commands borrow options from
 * classes made before them. registerClasses walks one table and finishes each class right after
 * making it, so constructors whose templates name later classes wait in LaterTemplates. Much of
 * what is made is also kept in fields of the shell, which is how later code, such as
 * readSessionSetting here, reaches it without a lookup by name.
 */
#include "vocabulary/vocabulary.h"

#include <utility>

#include "numerics/cluster_modinit.h"
#include "numerics/infint.h"
#include "numerics/sparsevectorvalue.h"

#include "arrays/basearrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "builtins/kdfu_arrays.h"
#include "builtins/kdfu_matrix.h"
#include "builtins/kdfu_numeric.h"
#include "builtins/kdfu.h"
#include "db/db_func.h"
#include "db/mysql.h"
#include "db/oracle.h"
#include "foundation/stringarray.h"
#include "foundation/hooks.h"
#include "foundation/kivts.h"
#include "frontend/scaner.h"
#include "io/kivgzip.h"
#include "interpreter/interpreter.h"
#include "objects/classvalues.h"
#include "objects/userclassvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/preferences.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "arrays/stringvalues.h"
#include "values/variablevalues.h"
#include "values/nullvalues.h"
#include "objects/functionvalues.h"
#include "frontend/registration.h"
#include "session/commands.h"
#include "io/commands_io.h"
#include "xml/kivxml.h"

namespace {

// Flags given to objects while the vocabulary is registered; inserting
// clears them again, so scripts can neither delete nor retype them.
const uint16_t REGISTERING = 5;

// One built-in class. The order of the rows matters: a section runs as soon as its class is made,
// so a template can name a class of the same or an earlier row but not one further down.
struct ClassRow {
  char const* name;
  // Templates name a class by its code, as in "s_ i_repeat", or by this prefix, as in "srv_sv" for
  // sparseRVector, whose code ';' is no letter.
  char const* prefix;
  // The key of the class in shell->classes and of the switches in classSection and arraySection.
  // The class unknown has code 0, so 0 is a real code here and not a mark for "no class".
  VType code;
  // False keeps the class out of rootList, so it is not listed there; it is still made and still
  // gets its section, as basearray and range do.
  bool inRegistry;
  bool arrayBase;  // made with basearray as its base
};

// The built-in classes in registration order.
const ClassRow classRows[BUILTIN_CLASSES] = {
    {"globalvariable", "&", '&', false, false}, {"localvariable", "%", '%', false, false},
    {"index", ".", '.', false, false},          {"range", ".", ':', false, false},
    {"char", "ch", 'h', true, false},           {"class", "cla", 'x', true, false},
    {"link", "lnk", 'k', true, false},          {"folder", "fol", 'F', true, false},
    {"unknown", "u", 0, true, false},           {"null", "0", '0', true, false},
    {"rword", "w", 'w', true, false},           {"pointer", "pnt", 'P', true, false},
    {"property", "prp", 'E', false, false},     {"integer", "int", 'i', true, false},
    {"long", "lng", 'e', true, false},          {"real", "rea", 'r', true, false},
    {"string", "str", 's', true, false},        {"blob", "b", 'o', true, false},
    {"preference", "pre", 'p', true, false},    {"basearray", "bar", 'N', false, false},
    {"rarray", "rar", 'R', true, true},         {"logical", "log", 'l', true, false},
    {"date", "dat", 'd', true, false},          {"iarray", "iar", 'I', true, true},
    {"sarray", "sar", 'S', true, true},         {"larray", "lar", 'L', true, true},
    {"array", "arr", 'Y', true, true},          {"collection", "cll", 'c', true, false},
    {"table", "tab", 'T', true, false},         {"function", "fun", 'f', true, false},
    {"macro", "mac", 'z', true, false},         {"command", "cmd", '#', true, false},
    {"selection", "sel", 'y', true, false},     {"module", "mod", 'u', true, false},
    {"alias", "als", 'G', true, false},         {"matrix", "mat", 'M', true, false},
    {"dbtable", "dtf", 'B', true, false},       {"dbtablefield", "dtf", 'b', true, false},
    {"database", "dbs", 'D', true, false},      {"qtable", "qtb", 'Q', true, false},
    {"remoteObject", "rob", '>', true, false},  {"sparseRVector", "srv", ';', true, false},
    {"sparseIVector", "siv", ',', true, false}, {"infint", "ifi", 'j', true, false}};

// Makes a folder below the root folder and enters it in the root list. The caller stores the
// result in the shell, since the later steps fill the folder through that field.
FolderValue* addFolder(KIVShell* shell, char const* name) {
  auto* f = new FolderValue(name, shell->rootFolder, true);
  shell->rootList->Insert(f);
  // Set after the insertion and by plain assignment, so 8 is the final value whatever flags the
  // folder had until then.
  f->flags = 8;
  return f;
}

// Wraps a value in a global variable and hands the variable to the list. The returned pointer
// takes no extra reference; callers keep it in the shell to read the setting later or to attach
// handlers.
GlobalVariableValue* addVariable(IndexedKivObjects* list, char const* name, Value* value,
                                  unsigned int flags) {
  auto* v = new GlobalVariableValue(name, value, flags);
  list->Insert(v);
  return v;
}

// A switch of the folder shell: a shared logical with its link slot.
int addSwitch(KIVShell* shell, char const* name, bool on) {
  GlobalVariableValue* v = addVariable(shell->shellFolder->objects, name, sharedLogical(on), REGISTERING);
  // The slot number is what the shell remembers. readSessionSetting passes it to linkAt to get
  // back to the variable, so reading a switch needs no search for its name.
  return shell->shellFolder->objects->storeLink(v);
}

// The settings the message writers and the random routines read: the
// switches through their link slots, randomSeed through its variable.
int readSessionSetting(LinkSetting setting) {
  KIVShell* shell = Current_Shell;
  // Messages can be written before the folder shell exists or without a current session. Warnings
  // then count as on, info and bug as off, and the random seed as 0.
  if (!shell || !shell->shellFolder) return setting == LinkSetting::Warn ? 1 : 0;
  if (setting == LinkSetting::RandomSeed) {
    Value* seed = shell->randomSeedVar ? shell->randomSeedVar->getValue(nullptr) : nullptr;
    // The variable can hold something other than an integer; such a seed is read as 0 instead of
    // being converted.
    return seed && seed->type == 'i' ? int32Of(seed) : 0;
  }
  // RandomSeed has returned above, so the last branch stands for the bug switch. A new kind of
  // setting would land there too unless it gets a branch of its own.
  int slot = setting == LinkSetting::Info ? shell->infoSlot
             : setting == LinkSetting::Warn ? shell->warnSlot
                                            : shell->bugSlot;
  // A negative slot means that no link was stored, and the switch then reads as off.
  VariableValue* v = slot < 0 ? nullptr : shell->shellFolder->objects->linkAt(slot);
  Value* on = v ? v->getValue(nullptr) : nullptr;
  // A switch may hold a logical or an integer: with 2 it is on, with 0 off. A value of another
  // type, or none, counts as off.
  return on && (on->type == 'l' || on->type == 'i') && int64Of(on) != 0;
}

// A copy of an argument list as a string array; empty without one.
Value* argumentArray(StringArray* list) {
  // A null list still gives an array, of length 0, so kivArgs and scriptArgs exist in every
  // session and a script can ask for their length without a test.
  return list ? new SarrayValue(*list, nullptr, VF_DEFAULT) : new SarrayValue(0, "", VF_DEFAULT);
}

}  // namespace

// The number of a word is its position in rwdStr, so moving an entry of that table renumbers the
// words. The words local to a command or constructor get explicit numbers instead, such as 400 for
// crypt.
void registerReservedWords(KIVShell* shell) {
  for (int i = 0; i < RESERVED_WORDS; ++i)
    shell->rootList->Insert(new RWordValue(KivString(rwdStr[i]), i, VF_DEFAULT));
}

namespace {

// One template of a constructor: its handler (null while the class's
// handler is not part of the library; a call then answers "can not find
// suitable function template") and its text.
struct Tmpl {
  NamedHandler handler;
  char const* text;
};

// A constructor made with its first template (none when the text is null)
// and added to its class.
BuildFunctionValue* constructor(KIVShell* shell, ClassValue* cls, NamedHandler handler, char const* first) {
  KivString name = cls->obj_name(false);
  // Without a text the handler is dropped as well: the caller then adds each template together
  // with its own handler, as the sections of char, blob and database do.
  BuildFunctionValue* f = first ? new BuildFunctionValue(name, handler, first, shell->classes, nullptr, VF_DEFAULT)
                                : new BuildFunctionValue(name, nullptr, VF_DEFAULT);
  // The constructor is stored as a method of the class under the name of the class itself.
  cls->addMethod(name.c_str(), f);
  return f;
}

// Templates with the usual switches, or a fixed count without integer and
// real interchange (strict).
void addTemplates(BuildFunctionValue* f, KIVShell* shell, std::initializer_list<Tmpl> list, bool strict = false) {
  // Templates are added in the order of the list, and that order decides which one answers a call
  // that fits several. The last two arguments are opposites here: strict gives true and false, the
  // default false and true.
  for (Tmpl const& t : list) f->addTemplate(t.handler, t.text, shell->classes, nullptr, strict, !strict);
}

// Constructors that receive templates in later sections: `integer` waits
// for the constructor of `class` (made after `string`, whose class its
// template names); `string` takes templates naming collections, matrices
// and arrays after those classes.
struct LaterTemplates {
  BuildFunctionValue* integer = nullptr;
  BuildFunctionValue* string = nullptr;
};

// The methods of a sparse-vector class.
struct SparseMethod {
  char const* name;
  NamedHandler handler;
  char const* text;
};

// A sparse-vector class: its constructor without template, every template
// with the one handler, then the ten methods.
void sparseSection(KIVShell* shell, ClassValue* cls, NamedHandler make, std::initializer_list<char const*> texts,
                   std::initializer_list<SparseMethod> methods) {
  if (!cls) return;
  // Made without a first template so that the texts in the loop, the empty one included, go
  // through the same call with the same handler and switches.
  BuildFunctionValue* f = constructor(shell, cls, nullptr, nullptr);
  for (char const* t : texts) f->addTemplate(make, t, shell->classes, nullptr, false, true);
  for (SparseMethod const& m : methods)
    cls->addMethod(m.name, new BuildFunctionValue(KivString(), m.handler, m.text, shell->classes, nullptr, VF_DEFAULT));
}

// Both sparse-vector classes are made before both constructors: the real
// one's template "siv_v" names the integer class.
void sparseSections(KIVShell* shell) {
  // The row of ';' comes just before that of ',' and gets nothing in its own turn, since no case
  // matches it; its constructor and methods are added here, once the class of ',' exists too.
  sparseSection(shell, shell->classes[';'], NAMED_HANDLER(fSparseRVector),
                {"", "i_approxSizeToAllocate", "L_bitVector", "s_asString", "I_indices R_values",
                 "I_indices R_values i_dimensionality [r_zero=0]", "siv_v"},
                {{"AddElement", NAMED_HANDLER(fSparseRVectorAddElement), "i_index r_value"},
                 {"AppendArray", NAMED_HANDLER(fSparseRVectorAppendArray), "R_values"},
                 {"InnerProduct", NAMED_HANDLER(fSparseRVectorIP), "srv_sv"},
                 {"Norm1", NAMED_HANDLER(fSparseRVectorNorm1), ""},
                 {"SqrNorm2", NAMED_HANDLER(fSparseRVectorSqrNorm2), ""},
                 {"Dist1", NAMED_HANDLER(fSparseRVectorDist1), "srv_sv"},
                 {"SqrDist2", NAMED_HANDLER(fSparseRVectorSqrDist2), "srv_sv"},
                 {"TanimotoDist", NAMED_HANDLER(fSparseRVectorTanimotoDist), "srv_sv"},
                 {"GetZero", NAMED_HANDLER(fSparseRVectorGetZero), ""},
                 {"SetZero", NAMED_HANDLER(fSparseRVectorSetZero), "r_zero"}});
  sparseSection(shell, shell->classes[','], NAMED_HANDLER(fSparseIVector),
                {"", "i_approxSizeToAllocate", "L_bitVector", "s_asString", "I_array [i_zero=0]",
                 "I_indices I_values", "I_indices I_values i_dimensionality [i_zero=0]"},
                {{"AddElement", NAMED_HANDLER(fSparseIVectorAddElement), "i_index i_value"},
                 {"AppendArray", NAMED_HANDLER(fSparseIVectorAppendArray), "I_values"},
                 {"InnerProduct", NAMED_HANDLER(fSparseIVectorIP), "siv_sv"},
                 {"Norm1", NAMED_HANDLER(fSparseIVectorNorm1), ""},
                 {"SqrNorm2", NAMED_HANDLER(fSparseIVectorSqrNorm2), ""},
                 {"Dist1", NAMED_HANDLER(fSparseIVectorDist1), "siv_sv"},
                 {"SqrDist2", NAMED_HANDLER(fSparseIVectorSqrDist2), "siv_sv"},
                 {"TanimotoDist", NAMED_HANDLER(fSparseIVectorTanimotoDist), "siv_sv"},
                 {"GetZero", NAMED_HANDLER(fSparseIVectorGetZero), ""},
                 {"SetZero", NAMED_HANDLER(fSparseIVectorSetZero), "i_zero"}});
}

// The section of an array, container or matrix class.
void arraySection(KIVShell* shell, ClassValue* cls, LaterTemplates& later) {
  BuildFunctionValue* f = nullptr;
  // classSection sends every code here that it does not handle itself. Codes that match no case
  // here either, such as those of pointer, macro and module, leave with the class made but without
  // a constructor from this table.
  switch (cls->code) {
    case 'N': {
      struct Method {
        char const* name;
        NamedHandler handler;
        char const* text;
        bool changesObject;
      } const methods[] = {{"Each", NAMED_HANDLER(fArrayEach), "", false},
                           {"Collect", NAMED_HANDLER(fArrayCollect), "", false},
                           {"Filter", NAMED_HANDLER(fArrayFilter), "", false},
                           {"Insert", NAMED_HANDLER(fArrayInsert), "_item [i_pos=0]", true}};
      // The methods go on basearray alone. The classes marked arrayBase, such as rarray and
      // sarray, are made with it as their base, so a method for all of them belongs in this list.
      for (Method const& m : methods) {
        auto* f = new BuildFunctionValue(KivString(), m.handler, m.text, shell->classes, nullptr, VF_DEFAULT);
        // Insert is the one method of the four marked as changing the array it is called on; the
        // mark has to be set by hand because the constructor has no argument for it.
        f->changesObject = m.changesObject;
        cls->addMethod(m.name, f);
      }
      break;
    }
    case 'R':
      f = constructor(shell, cls, NAMED_HANDLER(fRarray_), "");
      // Strict, because two templates take three numbers and differ only in integer against real.
      // (5, 0.0, 1.0) fits "i_n r_from r_to" and (0.0, 1.0, 0.25) fits "r_from r_to r_step"; with
      // integers and reals interchanged the earlier one could claim both.
      addTemplates(f, shell,
                   {{NAMED_HANDLER(fRarray_ir), "i_n [r_value]"}, {NAMED_HANDLER(fRarray_irr), "i_n r_from r_to"}, {NAMED_HANDLER(fRarray_rrr), "r_from r_to r_step"}},
                   true);
      cls->addOption("format", new StringValue(""));
      break;
    case 'I':
      addTemplates(constructor(shell, cls, NAMED_HANDLER(fIarray_), ""), shell, {{NAMED_HANDLER(fIarray_ii), "i_n [i_value=0]"}});
      cls->addOption("format", new StringValue(""));
      break;
    case 'S':
    case 'L':
    case 'Y':
      registerArrayConstructor(shell, cls);
      break;
    case 'c':
      registerArrayConstructor(shell, cls);
      // The template belongs to the constructor of string but names the collection class, which
      // exists only from this row on. The word url it asks for was added in the section of string.
      if (later.string) addTemplates(later.string, shell, {{NAMED_HANDLER(fString_Cw), "c_ w_=url"}});
      break;
    case 'T':
      f = constructor(shell, cls, NAMED_HANDLER(fTable), "");
      // The 0 selects the first entry, default. registerCommands later fetches this very option
      // from the class and gives it to the command show, so the option has to keep the name style.
      cls->addOption("style",
                     new PreferenceValue("default|kiv|text|column|data|html|xml|csv|excel|dbf|tex", 0, 8));
      cls->addOption("csv_delimiter", new StringValue(","));
      f->_addLocalRwords_("crypt", {400});
      addTemplates(f, shell, {{NAMED_HANDLER(fTable_s), "s_url [w_]"}});
      break;
    case ',':
      // One call serves both sparse classes; see the order explained at sparseSections.
      sparseSections(shell);
      break;
    case 'M':
      f = constructor(shell, cls, NAMED_HANDLER(fMatrix_), "");
      addTemplates(f, shell,
                   {{NAMED_HANDLER(fMatrix_i), "i_size"},
                    {NAMED_HANDLER(fMatrix_RR), "R_vector1 R_vector2"},
                    {NAMED_HANDLER(fMatrix_iir), "i_nRows i_nColumns [r_value]"}});
      cls->addOption("format", new StringValue(""));
      if (!later.string) break;
      // Five more forms of the string constructor. They name matrices, arrays and dates, and the
      // row of matrix is the first point in the table where all of these classes have been made.
      addTemplates(later.string, shell,
                   {{NAMED_HANDLER(fString_M), "M_ [s_translate]"},
                    {NAMED_HANDLER(fString_R), "R_ [s_translate]"},
                    {NAMED_HANDLER(fString_I), "I_ [s_translate]"},
                    {NAMED_HANDLER(fString_S), "S_"},
                    {NAMED_HANDLER(fString_ds), "d_ s_format"}});
      // A date format can be a string or a word. Both templates share one handler; the word
      // standard is added before the template whose w_ is meant to take it.
      later.string->_addLocalRwords_("standard", {490});
      addTemplates(later.string, shell, {{NAMED_HANDLER(fString_ds), "d_ w_format"}});
      break;
    case 'B':
      addTemplates(constructor(shell, cls, NAMED_HANDLER(fDBtable), "s_TableName"), shell, {{NAMED_HANDLER(fDBtable_ts), "T_tab [s_name='']"}});
      break;
    case 'D':
      addTemplates(constructor(shell, cls, nullptr, nullptr), shell,
                   {{NAMED_HANDLER(fDatabase), "_sqlServer s_tableName"}, {NAMED_HANDLER(fDatabase), "D_database"}});
      // Tmpl is borrowed as a pair here: its text holds the name of the method, not a template.
      // The three methods take no arguments, so the loop gives each the empty template.
      for (Tmpl const& m : {Tmpl{NAMED_HANDLER(fDatabaseStartTrans), "StartTransaction"}, Tmpl{NAMED_HANDLER(fDatabaseCommitTrans), "CommitTransaction"},
                            Tmpl{NAMED_HANDLER(fDatabaseRollbackTrans), "RollbackTransaction"}})
        cls->addMethod(m.text, new BuildFunctionValue(KivString(), m.handler, "", shell->classes, nullptr, VF_DEFAULT));
      // Stands outside the loop because it takes an argument, the logical l_on.
      cls->addMethod("SetAutoCommit", new BuildFunctionValue(KivString(), NAMED_HANDLER(fDatabaseSetAutoCommit), "l_on",
                                                             shell->classes, nullptr, VF_DEFAULT));
      break;
    default:
      break;
  }
}

// An item-change function: unnamed, on the empty template, held by its owner.
void setItemChange(Value*& slot, KIVShell* shell, NamedHandler handler) {
  Value* f = new BuildFunctionValue(KivString(), handler, "", shell->classes, nullptr, VF_DEFAULT);
  // The slot owns one counted reference. The old handler's reference is given up before the slot
  // is overwritten, and the new function is counted for its new owner.
  releaseValue(slot);
  slot = f->incRef();
}

// The section of a scalar or object class, right after the class is made.
void classSection(KIVShell* shell, ClassValue* cls, LaterTemplates& later) {
  NamedHandler handler = nullptr;
  // The first switch only picks a handler for the plain classes; the second builds the
  // constructors. A plain class needs its code in both, or its constructor is made with a null
  // handler or not at all.
  switch (cls->code) {
    case '&': handler = NAMED_HANDLER(fGlobalVariable); break;
    case '%': handler = NAMED_HANDLER(fLocalVariable); break;
    case 'k': handler = NAMED_HANDLER(fLink); break;
    case ':': handler = NAMED_HANDLER(fRange); break;
    case 'F': handler = NAMED_HANDLER(fFolder); break;
    case 0: handler = NAMED_HANDLER(fValue); break;
    case '0': handler = NAMED_HANDLER(fNull); break;
    case 'w': handler = NAMED_HANDLER(fRWord); break;
    case 'e': handler = NAMED_HANDLER(fBigInteger); break;
    case 'f': handler = NAMED_HANDLER(fUserFunction); break;
    case 'j': handler = NAMED_HANDLER(fInfInt); break;
    default: break;
  }
  switch (cls->code) {
    case '&': case '%': case ':': case 'k': case 'F': case 0: case '0': case 'w': case 'e':
    case 'f': case 'j':
      // These constructors start on the empty template, except that of infint, which wants a
      // number.
      constructor(shell, cls, handler, cls->code == 'j' ? "i_num" : "");
      break;
    case 'r':
      constructor(shell, cls, NAMED_HANDLER(fReal), "");
      cls->addOption("format", new StringValue(DefaultRealFormat));
      break;
    case 'h':
      addTemplates(constructor(shell, cls, nullptr, nullptr), shell, {{NAMED_HANDLER(fChar), ""}});
      break;
    case 'o':
      addTemplates(constructor(shell, cls, nullptr, nullptr), shell, {{NAMED_HANDLER(fBlob), ""}});
      break;
    case 'i':
      // Remembered because one template is still missing: "s_ i_base" names the class string,
      // whose row comes later. The section of string adds it.
      later.integer = constructor(shell, cls, nullptr, nullptr);
      addTemplates(later.integer, shell, {{NAMED_HANDLER(fInteger), ""}, {NAMED_HANDLER(fInteger), "i_"}});
      cls->addOption("format", new StringValue("%d"));
      break;
    case 's': {
      BuildFunctionValue* f = constructor(shell, cls, NAMED_HANDLER(fString_), "");
      f->_addLocalRwords_("url", {455});
      addTemplates(f, shell,
                   {{NAMED_HANDLER(fString_si), "s_ i_repeat"},
                    {NAMED_HANDLER(fString_ss), "s_ s_default"},
                    {NAMED_HANDLER(fString_sii), "s_ i_offset i_length"},
                    {NAMED_HANDLER(fString_iis), "i_from i_to s_"}});
      // Search paths are given as text. The class date is made only some rows later, so
      // date.options names something that does not exist yet at this point.
      f->addSearchPath("date.options", nullptr);
      f->addSearchPath("integer.options", nullptr);
      f->addSearchPath("real.options", nullptr);
      later.string = f;
      // The class named class was made many rows earlier, but its constructor takes "[s_name='']"
      // and so had to wait for string. Its own row adds nothing.
      ClassValue* classClass = shell->classes['x'];
      RegisterDefaultConstructor('x', emptyScriptClass);
      if (classClass) {
        BuildFunctionValue* c = constructor(shell, classClass, NAMED_HANDLER(fClass), "[s_name='']");
        addTemplates(c, shell, {{NAMED_HANDLER(fClass), "x_class"}});
      }
      if (later.integer) addTemplates(later.integer, shell, {{NAMED_HANDLER(fInteger_s_i), "s_ i_base"}});
      break;
    }
    case 'p': {
      BuildFunctionValue* f = constructor(shell, cls, NAMED_HANDLER(fPreference), "");
      addTemplates(f, shell, {{NAMED_HANDLER(fPreference_pi), "p_ i_"}, {NAMED_HANDLER(fPreference_si), "s_ i_default"}, {NAMED_HANDLER(fPreference_ss), "s_ s_"}});
      break;
    }
    case 'l': {
      BuildFunctionValue* f = constructor(shell, cls, NAMED_HANDLER(fLogical), "");
      // Called directly because addTemplates cannot express this pair of switches: a fixed count
      // of arguments while integers and reals may still stand for each other. These templates also
      // get the root list, where the others pass null.
      f->addTemplate(NAMED_HANDLER(fLogical_rrri), "r_ r_min r_max i_n", shell->classes, shell->rootList, true, true);
      f->addTemplate(NAMED_HANDLER(fLogical_Rrri), "R_ r_min r_max i_n", shell->classes, shell->rootList, true, true);
      // Here the count is fixed and integers and reals are not interchanged, so a call with two
      // reals is not taken for this form.
      f->addTemplate(NAMED_HANDLER(fLogical_ii), "i_ i_n", shell->classes, nullptr, true, false);
      addTemplates(f, shell, {{NAMED_HANDLER(fLogical_s), "s_"}});
      break;
    }
    case 'd': {
      cls->addOption("format", new StringValue("%MM/%DD/%Y"));
      // Two handlers are set in this section: this one on the array that holds the options, the
      // other on the class value itself. The options are read after the first addOption, and the
      // test skips the step when they are no array.
      if (auto* options = baseArrayOf(cls->options)) setItemChange(options->itemChangeHandler, shell, NAMED_HANDLER(fDateOptionsItemChange));
      // Choices count from 0, so 2 selects day: year is 0, month 1, day 2.
      cls->addOption("part", new PreferenceValue("year|month|day|hour|min|sec", 2, VF_DEFAULT));
      setItemChange(cls->itemChangeHandler, shell, NAMED_HANDLER(fDateClassItemChange));
      BuildFunctionValue* f = constructor(shell, cls, NAMED_HANDLER(fDate), "");
      f->addSearchPath("date.options", nullptr);
      f->addSearchPath("date.options.part", nullptr);
      addTemplates(f, shell, {{NAMED_HANDLER(fDate), "s_"}});
      // The same text as the format option above, and addDefObjects passes it once more. A new
      // default format has to be changed in all three places.
      shell->setDateFormat("%MM/%DD/%Y");
      break;
    }
    case 'y': {
      BuildFunctionValue* f = constructor(shell, cls, NAMED_HANDLER(fSelection), "");
      shell->selectionConstructor = f;
      // The flag is added to those the constructor already has, not put in their place.
      f->flags |= VF_RAW_ARGS;
      break;
    }
    default:
      arraySection(shell, cls, later);
      break;
  }
}

}  // namespace

// Makes every class of the table in one pass and completes each before the next. The state carried
// from row to row is the base class for arrays and the constructors that still expect templates.
void registerClasses(KIVShell* shell) {
  ClassValue* base = nullptr;
  LaterTemplates later;
  for (ClassRow const& row : classRows) {
    // The class preference is the exception: it is made with the default flags, not with the
    // registration flags the other classes get.
    unsigned int flags = row.code == 'p' ? VF_DEFAULT : REGISTERING;
    auto* cls = new ClassValue(KivString(row.name), row.prefix, row.code, shell->classes, flags,
                               row.arrayBase ? base : nullptr);
    // Rows marked arrayBase must come after basearray; an earlier one would be made with a null
    // base.
    if (row.code == 'N') base = cls;
    if (row.inRegistry) shell->rootList->Insert(cls);
    classSection(shell, cls, later);
  }
}

void registerSettings(KIVShell* shell, StringArray* programArgs, StringArray* scriptArgs) {
  // A web session counts as silent even without SH_SILENT: more, info and warn start off, and the
  // error action becomes quit.
  bool silent = (shell->flags & (SH_SILENT | SH_WEB)) != 0;
  bool web = (shell->flags & SH_WEB) != 0;
  bool echo = (shell->flags & SH_COMMANDS) != 0;

  shell->miscFolder = addFolder(shell, "misc");
  IndexedKivObjects* misc = shell->miscFolder->objects;
  addVariable(misc, "tcp_transfer_timeout", new IntValue(30, 8), REGISTERING);
  addVariable(misc, "mail_transfer_timeout", new IntValue(30, 8), REGISTERING);

  // The folder must be stored in the shell before the first addSwitch, which finds it there and
  // not through an argument.
  shell->shellFolder = addFolder(shell, "shell");
  IndexedKivObjects* sh = shell->shellFolder->objects;
  shell->promptVar = addVariable(sh, "prompt", new StringValue("%p/%c> ", 8), REGISTERING);
  shell->editorVar = addVariable(sh, "editor", new StringValue("vi", 8), REGISTERING);
  shell->browserVar = addVariable(sh, "browser", new StringValue("/var/netscape", 8), REGISTERING);
  sh->Insert(new BuildFunctionValue(KivString("ParseArgs"), NAMED_HANDLER(fParseArgs), "s_shortOptions S_longOptions",
                                    shell->classes, nullptr, VF_DEFAULT));
  // error starts on and bug off in every session; commands follows SH_COMMANDS, and the other
  // three are on unless the session is silent.
  shell->errorSlot = addSwitch(shell, "error", true);
  shell->moreSlot = addSwitch(shell, "more", !silent);
  shell->commandsSlot = addSwitch(shell, "commands", echo);
  shell->infoSlot = addSwitch(shell, "info", !silent);
  shell->warnSlot = addSwitch(shell, "warn", !silent);
  shell->bugSlot = addSwitch(shell, "bug", false);
  addVariable(sh, "kivArgs", argumentArray(programArgs), VF_DEFAULT);
  addVariable(sh, "scriptArgs", argumentArray(scriptArgs), VF_DEFAULT);

  shell->errorFolder = addFolder(shell, "error");
  IndexedKivObjects* err = shell->errorFolder->objects;
  // The web form begins with an HTTP header and the blank line that ends it, so that an error can
  // be the first thing sent and still reach the browser as a page.
  char const* format = web ? "Content-type: text/html\n\n<br><font color=red> Error> %s (%F:%L) </font>"
                           : " Error> %s (%F:%L)";
  // In this folder the value carries the registration flags and the variable the default ones, the
  // reverse of the variables in the folder shell.
  shell->errorFormatVar = addVariable(err, "format", new StringValue(format, REGISTERING), VF_DEFAULT);
  // Counted from 0: a silent session gets 3, quit, as nobody is there to answer a prompt;
  // otherwise 1, break.
  auto* action = new PreferenceValue("none|break|exit|quit", silent ? 3 : 1, REGISTERING);
  GlobalVariableValue* actionVar = addVariable(err, "action", action, VF_DEFAULT);
  // The preference is told which variable holds it, so this can be done only after the variable
  // has been made.
  action->setClassHolder(actionVar);
  shell->errorActionVar = actionVar;
  shell->errorMessageVar = addVariable(err, "message", new StringValue("", REGISTERING), VF_DEFAULT);
  shell->varStringLengthVar = addVariable(err, "varStringLength", new IntValue(30, REGISTERING), VF_DEFAULT);

  shell->outFolder = addFolder(shell, "out");
  IndexedKivObjects* root = shell->rootList;
  addVariable(root, "s_out", new StringValue("", VF_DEFAULT), REGISTERING);
  GlobalVariableValue* seed = addVariable(root, "randomSeed", new IntValue(0, REGISTERING), VF_DEFAULT);
  // Attached after the variable got its first value, so the initial 0 does not call the handler.
  // The variable holds a counted reference to it.
  seed->changeHandler =
      (new BuildFunctionValue(KivString(), NAMED_HANDLER(InitRandomSeedOnChange), "", shell->classes, nullptr, VF_DEFAULT))->incRef();
  shell->randomSeedVar = seed;
  // The hook is one for the whole program. The reader looks up Current_Shell at each call and is
  // not tied to the shell being filled here.
  linkSettingReader = readSessionSetting;
  shell->delimiterVar = addVariable(root, "delimiter", new StringValue(" \t", VF_DEFAULT), VF_DEFAULT);
  shell->translateStringVar =
      addVariable(root, "translateString", new StringValue(".:*#", VF_DEFAULT), VF_DEFAULT);
}

namespace {

// Handlers registered under their own names: the commands that accept
// their words and do nothing, and the function form of sprintf.
const BuildFunction cmdMakeLink = cmdAccepted;
const BuildFunction cmdDisable = cmdAccepted;
const BuildFunction cmdEnable = cmdAccepted;
const BuildFunction cmdRegister = cmdAccepted;
const BuildFunction fSprintf = fnSprintf;

// The declaration is the name, followed in braces by the options and their defaults: "list
// {output=null}" makes the command list with one option, output. The command is both entered in
// the root list and given that list.
BuildFunctionValue* command(KIVShell* shell, char const* declaration, bool anyOrder = false) {
  return addCommand(shell->rootList, declaration, anyOrder, shell->rootList);
}

// A command made from its name alone; its templates follow.
BuildFunctionValue* bareCommand(KIVShell* shell, char const* name) {
  auto* c = new CommandValue(KivString(name), VF_DEFAULT);
  shell->rootList->Insert(c);
  return c;
}

// A command made with its first template.
BuildFunctionValue* templCommand(KIVShell* shell, char const* name, NamedHandler handler,
                                 char const* templ) {
  auto* c = new CommandValue(KivString(name), handler, templ, shell->classes, nullptr, VF_DEFAULT);
  shell->rootList->Insert(c);
  return c;
}

// Unlike addTemplates, this keeps integers and reals interchangeable even when the count of
// arguments is fixed.
void templ(BuildFunctionValue* f, KIVShell* shell, NamedHandler handler, char const* text,
           bool fixedCount = false) {
  f->addTemplate(handler, text, shell->classes, nullptr, fixedCount, true);
}

}  // namespace

// Commands without a handler yet answer every call with "can not find
// suitable function template"; their templates stand in their final
// order, which decides which template answers a call.
void registerCommands(KIVShell* shell) {
  BuildFunctionValue* c = command(shell, "show {format='' delimiter='' header=no all=no names='' output=null}");
  shell->showCommand = c;
  c->flags |= VF_NULL_FIRST;  // a null is shown, as any value is
  // Words and numbers pair up by position: stack is 405, version 406, and so on to directory, 460.
  // A word keeps its number in other commands too, as history, 407, in write and index, 408, in
  // delete and make. The words are added before the templates that name them.
  c->_addLocalRwords_("stack version history index object class directory", {405, 406, 407, 408, 411, 435, 460});
  templ(c, shell, NAMED_HANDLER(cmdShow), "");
  templ(c, shell, NAMED_HANDLER(cmdShow_stk), "w_=stack");
  templ(c, shell, NAMED_HANDLER(cmdShow_ver), "w_=version");
  templ(c, shell, NAMED_HANDLER(cmdShowHistory), "w_=history");
  templ(c, shell, NAMED_HANDLER(cmdShow_ind), "w_=index");
  templ(c, shell, NAMED_HANDLER(cmdListObjects), "w_=object s_file");
  templ(c, shell, NAMED_HANDLER(cmdShowClass), "w_=class");
  templ(c, shell, NAMED_HANDLER(cmdShowDir), "w_=directory");
  c->addSearchPath("shell", "more");
  // Needs registerClasses to have run. Without a table class that has options, show simply goes
  // without the option style.
  if (ClassValue* table = shell->classAt('T'); table && table->options) {
    if (Value* style = table->options->at("style")) {  // shared with the table class
      c->addOptionalArg("style", style);
      // The lookup returned a counted reference; it is given back once the option has been handed
      // to the command.
      style->release();
    }
  }
  c->addSearchPath("table.options.style", nullptr);
  c->addSearchPath("table.options", nullptr);

  c = command(shell, "print");
  c->addSearchPath("shell", "more");
  templ(c, shell, NAMED_HANDLER(cmdPrint), "");
  c->flags |= VF_HERE_TEXT | VF_NULL_FIRST;  // a null is printed, as any value is

  c = command(shell, "printf");
  templ(c, shell, NAMED_HANDLER(cmdPrintf), "s_format");
  c = command(shell, "fprintf {append=no file=''}");
  templ(c, shell, NAMED_HANDLER(cmdfPrintf), "s_file s_format");
  c = command(shell, "sprintf {append=no}");
  templ(c, shell, NAMED_HANDLER(cmdsPrintf), "s_format");
  // The function differs from the command sprintf only by its capital letter in the name, and
  // takes the same template.
  BuildFunctionValue* f = addFunction(shell->rootList, "Sprintf", shell->rootList);
  templ(f, shell, NAMED_HANDLER(fSprintf), "s_format");

  c = command(shell,
              "write {name='' file='' format='' delimiter='' output='' append=no confirm=no all=no "
              "header=no recursive=no only=no names='' gzip=no}",
              true);
  c->_addLocalRwords_("session history", {409, 407});
  c->flags |= VF_NULL_FIRST;  // a null is written, as any value is
  // The declaration gave output an empty string; this replaces it with a value of no particular
  // type.
  c->options->set_at("output", new Value(VF_DEFAULT));  // null: a text, or an object with Write
  templ(c, shell, NAMED_HANDLER(cmdWriteBinary), "");
  // The words history and session lead to the same handler, which is also the reason why both must
  // be local words of this command.
  templ(c, shell, NAMED_HANDLER(cmdWriteHistory), "w_=history");
  templ(c, shell, NAMED_HANDLER(cmdWriteHistory), "w_=session");
  c->addSearchPath("table.options.style", nullptr);
  templ(c, shell, NAMED_HANDLER(cmdWriteText), "x_ _obj [p_style] [s_]");
  templ(c, shell, NAMED_HANDLER(cmdWriteText), "_obj p_style [s_]", true);
  c->addSearchPath("table.options", nullptr);

  c = command(shell, "web {name='' format='' names=''}");
  templ(c, shell, NAMED_HANDLER(cmdViewInBrowser), "T_");
  // web has its own short list of styles and does not share that of the table class; entry 0,
  // html, is chosen at the start.
  c->addOptionalArg("style", new PreferenceValue("html|xml", 0, 13));
  c->addSearchPath("web.options.style", nullptr);

  c = command(shell,
              "read {name='' object='' input=null delimiter=\"\" format='' types=null all=no "
              "confirm=no header=no unzip=yes}",
              true);
  // Must be the name of an option in the declaration above; renaming input there means renaming it
  // here.
  c->hereDocOption = "input";
  c->flags |= VF_HERE_TEXT;
  shell->readCommand = c;
  templ(c, shell, NAMED_HANDLER(cmdReadBinary), "");
  c->addSearchPath("table.options.style", nullptr);
  c->addSearchPath("table.options", nullptr);
  templ(c, shell, NAMED_HANDLER(cmdReadText), "x_ [p_style] [s_file]");
  templ(c, shell, NAMED_HANDLER(cmdReadText), "p_style s_file", true);

  c = command(shell, "list {output=null}");
  c->_addLocalRwords_("mute object classtree", {410, 411, 487});
  templ(c, shell, NAMED_HANDLER(cmdList), "");
  templ(c, shell, NAMED_HANDLER(cmdListObjects), "w_=object s_file");
  templ(c, shell, NAMED_HANDLER(cmdListClassTree), "w_=classtree");
  c->addSearchPath("shell", "more");

  // Made without a declaration, so it has no options, and its one template covers just the form
  // "delete index". The shell keeps the command at hand.
  c = bareCommand(shell, "delete");
  shell->deleteCommand = c;
  c->_addLocalRwords_("index", {408});
  templ(c, shell, NAMED_HANDLER(cmdDelete_ind), "w_=index");

  templCommand(shell, "quit", NAMED_HANDLER(cmdQuit), "[s_message=''] [i_returnValue=0]");

  c = bareCommand(shell, "unix");
  shell->unixCommand = c;
  templ(c, shell, NAMED_HANDLER(cmdUnix), "s_cmd");

  templCommand(shell, "rename", NAMED_HANDLER(cmdRename), "");
  templCommand(shell, "edit", NAMED_HANDLER(cmdEdit), "");

  c = templCommand(shell, "sort", NAMED_HANDLER(cmdSort), "_array");
  c->flags |= VF_TARGET_ARGS;
  c->changedArguments = 1;  // sorts its array (or its table) in place
  // A null that carries the type of a function: the option exists from the start and shows what it
  // expects, but no comparison is chosen.
  c->addOptionalArg("compare", new NULLValue('f', VF_DEFAULT));
  c->_addLocalRwords_("number unique reverse icase", {412, 413, 414, 486});
  templ(c, shell, NAMED_HANDLER(cmdSortKey), "T_ _key");

  c = command(shell, "history {number=no}");
  templ(c, shell, NAMED_HANDLER(cmdHistory), "");
  c->_addLocalRwords_("unique reverse", {413, 414});

  c = command(shell, "help");
  shell->helpCommand = c;
  // The argument may be left out, and the handler then gets an empty string as the topic.
  templ(c, shell, NAMED_HANDLER(cmdHelp), "[s_='']");

  c = bareCommand(shell, "set");
  shell->setCommand = c;
  c->_addLocalRwords_("path directory", {432, 460});
  templ(c, shell, NAMED_HANDLER(cmdSetDir), "w_=directory s_path");

  c = command(shell, "pause", true);
  templ(c, shell, NAMED_HANDLER(cmdPause), "[s_message] [i_nSeconds]");

  c = bareCommand(shell, "make");
  c->_addLocalRwords_("link index", {415, 408});
  templ(c, shell, NAMED_HANDLER(cmdMakeLink), "w_=link");
  // Shares the word link with the template above and differs by its two arguments, which b_ makes
  // fields of a database table.
  templ(c, shell, NAMED_HANDLER(cmdMakeLink_db), "w_=link b_left b_right");
  templ(c, shell, NAMED_HANDLER(cmdMakeIndex), "w_=index");

  shell->mkdirCommand = templCommand(shell, "mkdir", NAMED_HANDLER(cmdMkdir), "");
  templCommand(shell, "connect", NAMED_HANDLER(cmdConnect), "");
  templCommand(shell, "disconnect", NAMED_HANDLER(cmdDisconnect), "");

  // The two commands differ only in name and handler. After remote up to four words may follow, as
  // many as the other local words: command, get, put and func.
  for (auto const& remote : {std::make_pair("disable", NAMED_HANDLER(cmdDisable)),
                              std::make_pair("enable", NAMED_HANDLER(cmdEnable))}) {
    c = bareCommand(shell, remote.first);
    c->_addLocalRwords_("remote command get put func", {416, 417, 418, 419, 436});
    templ(c, shell, remote.second, "w_=remote [w_] [w_] [w_] [w_]");
  }
  c = bareCommand(shell, "register");
  c->_addLocalRwords_("for read write", {437, 422, 423});
  templ(c, shell, NAMED_HANDLER(cmdRegister), "");

  templCommand(shell, "clear", NAMED_HANDLER(cmdClear), "");
}

// The order of the steps is part of the contract: classes before everything whose templates name
// them, and settings, functions and commands before the modules that build on the session.
void addDefObjects(KIVShell* shell, StringArray* programArgs, StringArray* scriptArgs) {
  // Compressed input of KivIn is unpacked by io/, which the foundation
  // cannot call: every session program has the unpacker linked and set.
  checkUnzipRoutine = checkUnzip;
  // Opens the span in which inserted objects are treated as built in; it ends below, where the
  // mark goes back to 0. A registration step added outside this span would insert its objects
  // without that protection.
  shell->insertMark = REGISTERING;
  registerReservedWords(shell);
  registerClasses(shell);
  shell->setDateFormat("%MM/%DD/%Y");
  registerSettings(shell, programArgs, scriptArgs);
  registerFunctions(shell);
  registerCommands(shell);
  registerFileClasses(shell);
  registerSocketClasses(shell);
  // The module starts, still under the registration flags.
  InitClusterModule(shell);
  // Each module enters its own objects through the shell, so a further module belongs here, before
  // the mark is cleared.
  InitMySqlModule(shell);
  InitOracleModule(shell);
  InitXmlModule(shell);
  shell->insertMark = 0;
  // Comes last, so that the session is not declared ready while parts of its vocabulary are still
  // absent.
  shell->setShellState(SHELL_READY);
}
