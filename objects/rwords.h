// How names are classified, for the scanner and the registry alike: the
// plurals of class names and the option words of built-in functions.
#ifndef KIV_OBJECTS_RWORDS_H
#define KIV_OBJECTS_RWORDS_H

#include "foundation/collect.h"
#include "foundation/kivstring.h"

// English plural of a class name.
KivString plural(KivString const& word);

class ClassValue;
// The first class of the class table (the current session's when null)
// whose name's plural is the text; false when none is.
bool isClassPlural(KivString const& text, ClassValue** table, ClassValue*& found);

class RWordValue;

// The option words of built-in functions, sorted by id (ids compare as
// unsigned numbers; a plural shares its singular's id). Does not own them.
class RwordsByID : public TCollection {
public:
    RwordsByID();
    void* KeyOf(void* item) override;
    int Compare(void* a, void* b) override;
};

// The process-wide collection of option words, in descending byte order of
// their texts. It holds one reference to each entry.
class Rwords : public TStringCollection {
public:
    RwordsByID byID;

    Rwords();
    ~Rwords() override;

    int Insert(void* entry) override;
    // Takes the entry at `index` out of both lists without destroying it;
    // the list's reference passes to the caller.
    void Delete(int index) override;
    void* KeyOf(void* item) override;
    void FreeItem(void* item) override;

    // Adds a word (id -1: the next free id, 400 for the first) and, with
    // `withPlural`, its plural under the same id. Gives the word's id, or
    // -1 when a given id is taken and a plural was asked for.
    int addRword(char const* text, int id, bool withPlural);
    RWordValue* getRWord(char const* text);
    int getRWordID(char const* text);
};

// Made once per process at start-up, before the first session.
extern Rwords* rwords;

// First id given to an option word.
const int FIRST_OPTION_WORD_ID = 400;

#endif  // KIV_OBJECTS_RWORDS_H
