// The registry of a new session against golden listings written from the
// vocabulary's tables: every object of the root list in registration order
// with its type letter and flags word after insertion; classes with their
// prefix, type code, options and methods; functions and commands with each
// template, its handler, its switches and its registry mark, keywords with
// ids, options with defaults, search paths; folders and variables with
// their initial values in a plain, a silent and a web session; the session's
// records, link slots, defines and module list. A failure prints the
// differing lines.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "../session/session_fixture.h"
#include "arrays/collectionvalues.h"
#include "io/filevalues.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/preferences.h"
#include "objects/userclassvalues.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"
#include "values/variablevalues.h"

namespace {

// Templates whose handlers other work still owes: the listing shows "none"
// where the golden names the handler. Each must still be missing, so the
// list shrinks as the handlers arrive.
const std::set<std::string> owedTemplates = {};

std::string hex(uint32_t flags) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", flags);
  return text;
}

std::string quoted(KivString const& s) {
  std::string out = "\"";
  for (char const* p = s.c_str(); p && *p; ++p) {
    if (*p == '\n') out += "\\n";
    else if (*p == '\t') out += "\\t";
    else out += *p;
  }
  return out + "\"";
}

std::string typeLetter(VType t) { return t >= 33 && t < 127 ? std::string(1, char(t)) : std::to_string(int(t)); }

// A value as the tables write it: texts quoted, numbers, yes/no, the
// choices of a preference with the current index, null with its wanted type.
std::string render(Value* v) {
  if (!v) return "empty";
  if (auto* p = dynamic_cast<PreferenceValue*>(v)) {
    std::string words;
    for (int i = 0; i < p->count(); ++i) words += std::string(i ? "|" : "") + p->choiceText(i).c_str();
    return "\"" + words + "\"@" + std::to_string(p->defaultIndex);
  }
  if (auto* n = dynamic_cast<NULLValue*>(v)) return n->wanted ? "null(" + typeLetter(n->wanted) + ")" : "null";
  if (dynamic_cast<FileValue*>(v)) return "fileobject";
  switch (v->type) {
    case 's': return quoted(static_cast<StringValue*>(v)->text);
    case 'i': return std::to_string(int32Of(v));
    case 'l': return int32Of(v) ? "yes" : "no";
    case 'r': {
      char text[32];
      std::snprintf(text, sizeof text, "%g", static_cast<RealValue*>(v)->value);
      return text;
    }
    case 'S': return "sarray[" + std::to_string(v->size(0, 0)) + "]";
    case 0: return "null";  // an empty value of no type
    case 'E': return "property";
    default: return std::string("<") + char(v->type) + ">";
  }
}


void dumpFunction(std::ostringstream& out, BuildFunctionValue* f, std::string const& indent) {
  for (FuncTemplate* t : f->templates) {
    if (!t->text) continue;  // a further alternative of the text after it
    std::string handler = t->handlerName ? t->handlerName : t->handler ? "unnamed" : "none";
    out << indent << "\"" << t->text << "\" " << handler;
    if (t->fixedCount) out << " fixed";
    if (!t->intReal) out << " exact";
    if (t->inRegistry) out << " root";
    out << "\n";
  }
  if (!f->localRwords.empty()) {
    out << indent << "keywords";
    for (RWordValue* w : f->localRwords) out << " " << w->name.c_str() << "=" << w->id;
    out << "\n";
  }
  auto* options = dynamic_cast<CollectionValue*>(f->options);
  for (int i = 0; options && i < options->store->count; ++i)
    out << indent << "option " << options->store->KeyAt(i) << "=" << render(options->store->getAt(i)) << "\n";
  for (size_t i = 0; i < f->searchPaths.size(); ++i) {
    out << indent << "search " << f->searchPaths[i].c_str();
    if (i < f->searchNames.size() && f->searchNames[i].length()) out << "(" << f->searchNames[i].c_str() << ")";
    out << "\n";
  }
  if (f->hereDocOption.length()) out << indent << "heretext " << f->hereDocOption.c_str() << "\n";
}

void dumpObject(std::ostringstream& out, KivObjectValue* o, std::string const& indent);

void dumpMembers(std::ostringstream& out, char const* label, Value* collection, std::string const& indent) {
  auto* c = dynamic_cast<CollectionValue*>(collection);
  for (int i = 0; c && i < c->store->count; ++i) {
    Value* v = c->store->getAt(i);
    out << indent << label << " " << c->store->KeyAt(i);
    if (auto* f = dynamic_cast<BuildFunctionValue*>(v)) {
      out << " " << hex(f->flags) << (f->reorderByType ? " anyorder" : "") << "\n";
      dumpFunction(out, f, indent + "  ");
    } else {
      out << "=" << render(v) << "\n";
    }
  }
}

// The handler of a change function held by a class, its options or a
// variable.
std::string changeHandlerOf(Value* f) {
  auto* b = dynamic_cast<BuildFunctionValue*>(f);
  if (!b || b->templates.empty()) return "none";
  FuncTemplate* t = b->templates[0];
  return t->handlerName ? t->handlerName : t->handler ? "unnamed" : "none";
}

void dumpClass(std::ostringstream& out, ClassValue* c, std::string const& indent) {
  // A script class takes whichever class id is free.
  bool free = dynamic_cast<UserClassValue*>(c) != nullptr;
  out << indent << "prefix " << quoted(c->prefix) << " code " << (free ? "free" : typeLetter(c->code)) << "\n";
  if (c->itemChangeHandler) out << indent << "itemchange " << changeHandlerOf(c->itemChangeHandler) << "\n";
  auto* options = dynamic_cast<BaseArrayValue*>(c->options);
  if (options && options->itemChangeHandler)
    out << indent << "options itemchange " << changeHandlerOf(options->itemChangeHandler) << "\n";
  dumpMembers(out, "option", c->options, indent);
  if (auto* u = dynamic_cast<UserClassValue*>(c)) {
    dumpMembers(out, "field", u->fields, indent);
    dumpMembers(out, "classmethod", u->classMethods, indent);
  }
  dumpMembers(out, "method", c->methods, indent);
}

void dumpObject(std::ostringstream& out, KivObjectValue* o, std::string const& indent) {
  out << indent << typeLetter(o->type) << " " << o->name.c_str() << " " << hex(o->flags);
  if (auto* w = dynamic_cast<RWordValue*>(o)) {
    out << " " << w->id << "\n";
  } else if (auto* f = dynamic_cast<BuildFunctionValue*>(o)) {
    out << (f->reorderByType ? " anyorder" : "") << "\n";
    dumpFunction(out, f, indent + "  ");
  } else if (auto* c = dynamic_cast<ClassValue*>(o)) {
    out << "\n";
    dumpClass(out, c, indent + "  ");
  } else if (auto* folder = dynamic_cast<FolderValue*>(o)) {
    out << "\n";
    for (int i = 0; i < folder->objects->count; ++i)
      dumpObject(out, static_cast<KivObjectValue*>(folder->objects->items[i]), indent + "  ");
  } else if (auto* v = dynamic_cast<GlobalVariableValue*>(o)) {
    out << " = " << render(v->value);
    if (v->changeHandler) out << " onchange " << changeHandlerOf(v->changeHandler);
    out << "\n";
  } else if (auto* a = dynamic_cast<AliasValue*>(o)) {
    out << " = " << quoted(a->text) << "\n";
  } else {
    out << "\n";
  }
}

// The root list in order, cut into its sections at the first object of
// each: reserved words and classes, settings, functions, commands, script
// classes, modules.
std::vector<std::string> dumpSections(KIVShell* shell) {
  char const* starts[] = {"misc", "Ord", "show", "FILE", "_CLUSTER_"};
  std::vector<std::string> sections(1);
  std::ostringstream out;
  size_t next = 0;
  for (int i = 0; i < shell->rootList->count; ++i) {
    auto* o = static_cast<KivObjectValue*>(shell->rootList->items[i]);
    if (o->isPlural()) continue;  // the capitalised entries that stand for the classes
    if (next < std::size(starts) && o->name == starts[next]) {
      sections.back() = out.str();
      sections.emplace_back();
      out.str("");
      ++next;
    }
    dumpObject(out, o, "");
  }
  sections.back() = out.str();
  return sections;
}

// The classes outside the registry, by type code.
std::string dumpHiddenClasses(KIVShell* shell) {
  std::ostringstream out;
  for (VType code : {'&', '%', '.', ':', 'E', 'N'}) {
    ClassValue* c = shell->classAt(code);
    if (c) dumpObject(out, c, "");
  }
  return out.str();
}

std::string nameOf(Value* v) {
  auto* o = dynamic_cast<KivObjectValue*>(v);
  return o ? std::string(o->name.c_str()) + " " + hex(o->flags) : "null";
}

std::string dumpRecords(KIVShell* shell) {
  std::ostringstream out;
  std::pair<char const*, Value*> const records[] = {
      {"showCommand", shell->showCommand},     {"readCommand", shell->readCommand},
      {"deleteCommand", shell->deleteCommand}, {"unixCommand", shell->unixCommand},
      {"setCommand", shell->setCommand},       {"mkdirCommand", shell->mkdirCommand},
      {"helpCommand", shell->helpCommand},     {"selectionConstructor", shell->selectionConstructor},
      {"unixFunction", shell->unixFunction},   {"execSqlFunction", shell->execSqlFunction},
      {"misc", shell->miscFolder},             {"shell", shell->shellFolder},
      {"error", shell->errorFolder},           {"out", shell->outFolder},
      {"prompt", shell->promptVar},            {"editor", shell->editorVar},
      {"browser", shell->browserVar},          {"format", shell->errorFormatVar},
      {"action", shell->errorActionVar},       {"message", shell->errorMessageVar},
      {"varStringLength", shell->varStringLengthVar}, {"randomSeed", shell->randomSeedVar},
      {"delimiter", shell->delimiterVar},      {"translateString", shell->translateStringVar}};
  for (auto const& r : records) out << r.first << " " << nameOf(r.second) << "\n";
  std::pair<char const*, int> const slots[] = {{"error", shell->errorSlot}, {"more", shell->moreSlot},
                                               {"commands", shell->commandsSlot}, {"info", shell->infoSlot},
                                               {"warn", shell->warnSlot}, {"bug", shell->bugSlot}};
  for (auto const& s : slots) {
    VariableValue* v = shell->shellFolder->objects->linkAt(s.second);
    out << "link " << s.first << " " << s.second << " " << (v ? v->name.c_str() : "null") << "\n";
  }
  out << "modules " << shell->moduleNames.c_str() << "\n";
  out << "state " << shell->getShellState() << "\n";
  return out.str();
}

std::string goldenText(std::string const& file) {
  char const* dir = std::getenv("KIV_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : "tests/vocabulary/data") + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The template and handler of a listing line, without indentation and marks.
std::string templateOf(std::string const& line) {
  size_t from = line.find('"');
  size_t close = from == std::string::npos ? from : line.find('"', from + 1);
  if (close == std::string::npos) return "";
  size_t end = line.find(' ', close + 2);
  return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A golden line of an owed template accepts "none" in place of its handler.
bool sameLine(std::string const& golden, std::string const& actual) {
  if (golden == actual) return true;
  std::string t = templateOf(golden);
  if (!owedTemplates.count(t)) return false;
  std::string handler = t.substr(t.rfind(' ') + 1);
  size_t at = golden.find(t) + t.size() - handler.size();
  return golden.substr(0, at) + "none" + golden.substr(at + handler.size()) == actual;
}

// The differing lines of the two texts (a longest common subsequence of
// lines); empty when they agree.
std::string difference(std::string const& golden, std::string const& actual) {
  std::vector<std::string> a = linesOf(golden), b = linesOf(actual);
  size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      common[i][j] = sameLine(a[i], b[j]) ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::ostringstream out;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && sameLine(a[i], b[j])) {
      ++i, ++j;
    } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
      out << "+ " << j + 1 << ": " << b[j] << "\n";
      ++j;
    } else {
      out << "- " << i + 1 << ": " << a[i] << "\n";
      ++i;
    }
  }
  return out.str();
}

void expectGolden(std::string const& actual, std::string const& file) {
  std::string golden = goldenText(file);
  ASSERT_FALSE(golden.empty()) << file;
  std::string diff = difference(golden, actual);
  EXPECT_EQ(diff, "") << file << ": '-' golden only, '+' registry only";
}

class RegistryDump : public SessionTest {
 protected:
  std::vector<std::string> sections;
  void build(std::vector<char const*> args) {
    start(args);
    sections = dumpSections(shell);
    ASSERT_EQ(sections.size(), 6u) << "a section start is missing";
  }
};

TEST_F(RegistryDump, ReservedWordsAndClasses) {
  build({});
  expectGolden(sections[0], "classes.golden");
  expectGolden(dumpHiddenClasses(shell), "hiddenclasses.golden");
}

TEST_F(RegistryDump, SettingsOfAPlainASilentAndAWebSession) {
  for (auto const& run : {std::make_pair("", "settings.golden"), std::make_pair("-s", "settings_silent.golden"),
                          std::make_pair("-w", "settings_web.golden")}) {
    SCOPED_TRACE(run.first);
    build(*run.first ? std::vector<char const*>{run.first} : std::vector<char const*>{});
    expectGolden(sections[1], run.second);
    delete shell;
    shell = nullptr;
  }
}

TEST_F(RegistryDump, GlobalFunctions) {
  build({});
  expectGolden(sections[2], "functions.golden");
  EXPECT_EQ(output(), "") << "the vocabulary registers without messages";
}

TEST_F(RegistryDump, Commands) {
  build({});
  expectGolden(sections[3], "commands.golden");
}

TEST_F(RegistryDump, ScriptClasses) {
  build({});
  expectGolden(sections[4], "scriptclasses.golden");
}

TEST_F(RegistryDump, ModulesAndSessionRecords) {
  build({});
  expectGolden(sections[5], "modules.golden");
  expectGolden(dumpRecords(shell), "records.golden");
}

// Every owed handler is still missing: once it is registered, its entry
// leaves the list and the golden line holds it to its name.
TEST_F(RegistryDump, OwedHandlersAreStillMissing) {
  build({});
  std::set<std::string> listed;
  for (std::string const& s : sections)
    for (std::string const& line : linesOf(s)) listed.insert(templateOf(line));
  for (std::string const& t : owedTemplates) EXPECT_EQ(listed.count(t), 0u) << t;
}

TEST_F(SessionTest, MathFolderIsEmptyAndMinimizeAtTheRoot) {
  start({});
  KivObjectValue* math = shell->rootList->atObj("math", false);
  ASSERT_NE(math, nullptr);
  ASSERT_EQ(math->type, 'F');
  EXPECT_EQ(static_cast<FolderValue*>(math)->objects->count, 0);
  EXPECT_EQ(math->flags, 8u);
  EXPECT_NE(shell->rootList->atObj("Minimize", false), nullptr);
}

}  // namespace
