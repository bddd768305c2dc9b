/*
 * Forms plurals, finds classes by their plural, and keeps the option words in two lists over the
 * same entries: one searched by text, one by id. Insert and Delete keep both lists in step, and
 * addRword picks the ids. The text list holds the references; the id list just points.
 */
#include "objects/rwords.h"

#include <cstdint>
#include <cstring>

#include "objects/classvalues.h"
#include "objects/miscobjects.h"

// The last letter decides: "matrix" gives "matrices", "entry" "entries", "array" "arrays" and
// "class" "classes".
KivString plural(KivString const& word) {
    int n = word.length();
    char last = word[n - 1];
    if (last == 'x') return KivString(word.c_str(), n - 1) + "ces";
    if (last == 'y') {
        if (n > 1 && !std::strchr("aouei", word[n - 2]))
            return KivString(word.c_str(), n - 1) + "ies";
        return word + "s";
    }
    if (last == 's') return word + "es";
    return word + "s";
}

bool isClassPlural(KivString const& text, ClassValue** table, ClassValue*& found) {
    if (!table) table = currentClassTable();
    if (!table) return false;
    for (int code = 0; code < MAX_CLASSES; ++code) {
        ClassValue* c = table[code];
        if (c && plural(c->name) == text) {
            found = c;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- Rwords

Rwords* rwords = nullptr;

RwordsByID::RwordsByID() : TCollection(10, 5) {
    // A plural is stored under its singular's id, so this list has to accept equal keys.
    sorted = 1;
    duplicates = 1;
}

void* RwordsByID::KeyOf(void* item) {
    return reinterpret_cast<void*>(uintptr_t(uint32_t(static_cast<RWordValue*>(item)->id)));
}

int RwordsByID::Compare(void* a, void* b) {
    uint32_t x = uint32_t(reinterpret_cast<uintptr_t>(a));
    uint32_t y = uint32_t(reinterpret_cast<uintptr_t>(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

Rwords::Rwords() : TStringCollection(10, 5) {}

Rwords::~Rwords() {
    byID.DeleteAll();
    for (int i = 0; i < count; ++i) FreeItem(items[i]);
    count = 0;
}

int Rwords::Insert(void* entry) {
    int index = TStringCollection::Insert(entry);
    // A refused word returns before its count or the id list changes.
    if (index < 0) return index;
    static_cast<RWordValue*>(entry)->incRef();
    byID.Insert(entry);
    return index;
}

// The very entry leaves the id list: a plural sharing its id stays.
void Rwords::Delete(int index) {
    if (index < 0 || index >= count) return;
    int slot = byID.IndexOf(items[index]);
    if (slot >= 0) byID.Delete(slot);
    TStringCollection::Delete(index);
}

void* Rwords::KeyOf(void* item) {
    return const_cast<char*>(static_cast<RWordValue*>(item)->name.c_str());
}

void Rwords::FreeItem(void* item) {
    if (item) static_cast<RWordValue*>(item)->release();
}

RWordValue* Rwords::getRWord(char const* text) {
    int index;
    if (!Search(const_cast<char*>(text), index)) return nullptr;
    return static_cast<RWordValue*>(items[index]);
}

int Rwords::getRWordID(char const* text) {
    RWordValue* word = getRWord(text);
    return word ? word->id : -1;
}

int Rwords::addRword(char const* text, int id, bool withPlural) {
    // A known word keeps its id whatever id was passed, and its plural still joins that id.
    if (RWordValue* existing = getRWord(text)) {
        id = existing->id;
    } else if (id == -1) {
        // The last entry has the highest id, so after 400 and 401 the next word gets 402.
        id = byID.count == 0
                 ? FIRST_OPTION_WORD_ID
                 : static_cast<RWordValue*>(byID.items[byID.count - 1])->id + 1;
        Insert(new RWordValue(text, id));
    } else {
        int index;
        // A taken id is refused just when a plural is wanted. The recursive call below passes
        // false, which lets the plural share its singular's id.
        if (withPlural && byID.Search(reinterpret_cast<void*>(uintptr_t(uint32_t(id))), index))
            return -1;
        Insert(new RWordValue(text, id));
    }
    if (withPlural) addRword(plural(text).c_str(), id, false);
    return id;
}
