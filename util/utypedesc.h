// Catalogue of script types and function signatures as data: type
// descriptors made from the letters of argument templates, typed and named
// argument lists with their text form, function descriptions in folders,
// and searches over them by result type, first argument and folder.
#ifndef KIV_UTIL_UTYPEDESC_H
#define KIV_UTIL_UTYPEDESC_H

#include <cctype>
#include <cstdint>
#include <cstring>

#include "util/kivbitset.h"
#include "foundation/kivstring.h"
#include "util/uvector.h"

// Character scanning over a counted text, from a position.
template <class S, class C>
class UCharStream {
public:
    // Skips white space; true when characters remain.
    static bool eatWhite(const C* data, int length, int* position) {
        while (*position < length && isspace((unsigned char)data[*position])) ++*position;
        return *position < length;
    }
    // Skips the characters of set; true when characters remain.
    static bool eatChars(const C* data, int length, int* position, const char* set) {
        while (*position < length && data[*position] && strchr(set, data[*position])) ++*position;
        return *position < length;
    }
    // out gets the text up to the first of the first count stop characters
    // (count -1: all); the position moves onto it and its index among the
    // stop characters is returned. Without one: the rest, the end, -1.
    static int readUntilChars(const C* data, int length, int* position, S& out, const char* stops, int count) {
        if (count < 0) count = int(strlen(stops));
        int start = *position;
        for (int p = start; p < length; ++p)
            for (int k = 0; k < count; ++k)
                if (data[p] == stops[k]) {
                    out = S(data + start, p - start);
                    *position = p;
                    return k;
                }
        out = S(data + start, length - start);
        *position = length;
        return -1;
    }
};

typedef UCharStream<KivString, char> KivCharStream;

// One type: kind bits in the low word, the shape in the top four bits.
class TypeDesc {
public:
    enum : uint32_t {
        INTEGER = 0x01,
        REAL = 0x02,
        LOGICAL = 0x04,
        STRING_BIT = 0x08,
        KIND_W = 0x10,
        KIND_X = 0x20,
        KIND_E = 0x40,
        KIND_Y = 0x80,
        SMILES = 0x10000,
        STRING = SMILES | STRING_BIT,
        SHAPE_SHIFT = 28,
        SHAPE_MASK = 0xF0000000u,
        SCALAR = 1u << SHAPE_SHIFT,
        ARRAY = 2u << SHAPE_SHIFT,
        UPPER_ARRAY = 3u << SHAPE_SHIFT
    };

    TypeDesc() : flags_(0) {}
    explicit TypeDesc(uint32_t flags) : flags_(flags) {}
    // The descriptor of a type text (length -1: up to the terminating NUL).
    TypeDesc(const char* text, int length);

    static uint32_t specStringToType(const KivString& group, int array);
    KivString toString() const;

    uint32_t flags() const { return flags_; }
    uint32_t shape() const { return flags_ >> SHAPE_SHIFT; }
    // Every bit of this type is set in other.
    bool fits(const TypeDesc& other) const { return (flags_ & ~other.flags_) == 0; }
    bool contains(const TypeDesc& other) const { return other.fits(*this); }
    TypeDesc elementType() const { return TypeDesc((flags_ & ~SHAPE_MASK) | SCALAR); }
    TypeDesc asArray() const { return TypeDesc((flags_ & ~SHAPE_MASK) | ARRAY); }
    TypeDesc& operator|=(const TypeDesc& o) {
        flags_ |= o.flags_;
        return *this;
    }
    bool operator==(const TypeDesc& o) const { return flags_ == o.flags_; }

private:
    uint32_t flags_;
};

// Arguments with types, names, counts and defaults; each list only as
// long as its last meaningful entry.
class TypeSignature {
public:
    bool fromString(const KivString& text, int* position = nullptr);
    bool addType(const TypeDesc& type, const KivString& name, int count);
    KivString toString() const;

    KivString defaultAsSingleQuoteString(int k) const;
    KivString defaultAsDoubleQuoteString(int k) const;
    KivString nameList(const KivBitSet& selected, const KivString& pattern, const KivString& separator) const;
    TypeSignature subset(const KivBitSet& selected) const;
    KivBitSet descThatAre(const TypeDesc& type) const;
    GVector<int> matchNamesAndTypesIn(const TypeSignature& other) const;

    int nofArgs() const { return types.nof(); }
    KivString nameOf(int k) const { return k < names.nof() ? names[k] : KivString(""); }
    int countOf(int k) const { return k < counts.nof() ? counts[k] : 1; }

    GVector<TypeDesc> types;
    GVector<KivString> names;
    GVector<int> counts;
    GVector<KivString> defaults;

private:
    bool addToken(const KivString& token);
    bool isPlainString(int k) const;
};

// Arguments and results.
class FuncSignature {
public:
    bool fromString(const KivString& text);
    KivString toString() const;
    bool hasTypes() const { return args.nofArgs() > 0 || results.nofArgs() > 0; }

    TypeSignature args;
    TypeSignature results;
};

// A named alternative value of an option, with its syntax text.
class LocalPreference {
public:
    KivString getSyntaxByName(const KivString& value) const;

    KivString name;
    GVector<KivString> values;
    GVector<KivString> syntaxes;
};

// A described function.
class FuncDesc {
public:
    enum { NO_SYNTAX = 2, NO_SQL_SYNTAX = 4 };

    FuncDesc() : base(nullptr), flags(0) {}

    bool setSignature(const KivString& signature, const KivString& a, const KivString& b);
    KivString stdCall(bool names, const char* separator, const char* before, const char* after) const;
    KivString stdAlnumName() const;
    KivString syntaxSql() const;
    // The own signature (when it has types), then each alternative's.
    GVector<const FuncSignature*> signatureList() const;
    TypeDesc allowedForArg(int k, const KivBitSet& signatures) const;
    KivBitSet filterSignByArg(const KivBitSet& signatures, int k, const TypeDesc& type) const;

    FuncSignature signature;
    FuncDesc* base;
    unsigned flags;
    GVector<FuncDesc*> alternatives;  // not owned
    GVector<LocalPreference> preferences;
    GVector<int> folders;
    KivString name;
    KivString signatureTextA;
    KivString signatureTextB;
    KivString sqlSyntax;
    KivString text5, text6, text7;
};

class FuncFolder {
public:
    FuncFolder() : parent(nullptr) {}
    int countFunc(const KivBitSet& functions) const;
    int depth() const;

    FuncFolder* parent;
    KivString text1;
    KivString name;
    KivString text3;
    GVector<int> functions;
    KivBitSet cache;  // functions of the subtree; empty when not cached
};

// A catalogue: folders in depth-first order and functions; owns both.
class FuncSearch {
public:
    enum { RESERVED_SLOTS = 20 };

    FuncSearch() : reserved(RESERVED_SLOTS, -1), cacheDirty(true) {}
    virtual ~FuncSearch();
    FuncSearch(const FuncSearch&) = delete;
    FuncSearch& operator=(const FuncSearch&) = delete;

    int folderLength(int f) const;
    KivString listFoldersContaining(const FuncDesc* func) const;
    KivBitSet filterByReturnType(const KivBitSet& functions, const TypeDesc& type) const;
    KivBitSet filterFuncsByArg0(const KivBitSet& functions, const TypeDesc& type) const;
    KivBitSet filterFuncsByFolderRecurrent(const KivBitSet& functions, int f);
    KivBitSet funcsWithSyntax() const;
    KivBitSet funcsWithSqlSyntax() const;
    virtual LocalPreference findGlobalPreference(const KivString& name);

    GVector<FuncFolder*> folders;
    GVector<FuncDesc*> functions;
    GVector<int> reserved;
    bool cacheDirty;
};

class TableSignature {
public:
    TableSignature() {}
    explicit TableSignature(const TypeSignature& s) : signature(s) {}

    TypeSignature signature;
    KivString text;
    KivBitSet bits;
    GVector<int> list1;
    GVector<int> list2;
};

#endif
