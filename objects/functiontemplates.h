// Argument templates of built-ins: their text, expansion of alternative
// groups, and the matching of arguments against them.
#ifndef KIV_OBJECTS_FUNCTIONTEMPLATES_H
#define KIV_OBJECTS_FUNCTIONTEMPLATES_H

#include <vector>

#include "objects/runablevalues.h"

// The handler of one template of a built-in: argument count, arguments in
// template order, the running interpreter; the result or null after a message.
typedef Value* (*BuildFunction)(int argc, Value** argv, Interpreter* in);

// A handler with the identifier it is registered under: listings show the
// name, calls use only the pointer.
struct NamedHandler {
  BuildFunction fn = nullptr;
  char const* name = nullptr;
  NamedHandler(BuildFunction f = nullptr, char const* n = nullptr) : fn(f), name(n) {}
};
#define NAMED_HANDLER(h) NamedHandler(h, #h)

// Limits of the template grammar; texts beyond them are refused.
const int MAX_TEMPLATE_SLOTS = 30;
const int MAX_TEMPLATE_GROUPS = 10;
const int MAX_GROUP_ALTERNATIVES = 10;  // further alternatives are ignored
const int MAX_EXPANDED_TEMPLATES = 10;

// Flags of a template slot.
enum SlotFlag : uint16_t { SLOT_OPTIONAL = 1, SLOT_VALUE = 2, SLOT_DEFAULT = 4 };

// One argument template of a built-in. The slot arrays have room for the
// slots of its text only (one block): a session holds hundreds of templates.
struct FuncTemplate {
  BuildFunction handler = nullptr;
  char const* handlerName = nullptr;  // the identifier it was registered under, if given
  int count = 0;
  int room = 0;                       // slots the arrays hold, count at most
  bool inRegistry = false;            // names in the text were read in an object list
  bool fixedCount = false;
  bool intReal = false;
  Value** values = nullptr;           // class, or default (counted when SLOT_VALUE)
  KivString* names = nullptr;
  KivString* types = nullptr;         // the type as written
  uint16_t* flags = nullptr;
  char const* text = nullptr;         // set on the last template of a text only

  FuncTemplate() = default;
  FuncTemplate(FuncTemplate const&) = delete;
  FuncTemplate& operator=(FuncTemplate const&) = delete;
  ~FuncTemplate();
  // Gives the arrays room for n empty slots; once, before any slot is set.
  void makeRoom(int n);
};

// Expands the alternative groups of a template text into at most `max`
// texts, in odometer order (first group fastest). False when a group is not
// closed or the text is beyond the limits; `error` then names the fault.
// Without a group, `out` holds `text` itself (the header shared).
bool splitTemplate(KivString const& text, std::vector<KivString>& out, KivString& error);
// Steps the group indices; false after the last combination.
bool get_next_alt(int* indices, int const* counts, int groups);

// Whether one argument fits one slot; useDefault is set when the slot's
// default stands in for an omitted argument.
bool argsMatch(Value* slot, Value* argument, uint16_t flags, bool& useDefault, Interpreter* in,
               bool intReal, KivString const& type = KivString());

// Next k-arrangement of the numbers 1..n in lexicographic order.
bool next_disposition(int* positions, int k, int n);

// The lexing of template texts: blanks skipped, the end of a token.
char const* skipBlanks(char const* p);
bool endsToken(char c);
// Moves `p` to the next slot past blanks and closing brackets; `optional`
// tells whether a '[' opened just before it. False at the end of the text.
bool nextSlot(char const*& p, bool& optional);

#endif
