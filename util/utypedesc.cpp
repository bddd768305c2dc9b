/*
 * Parses compact text descriptions of argument and result types into bit flags and parallel lists,
 * writes them back as text, and uses them to select functions from a catalogue. A signature text
 * is cut into tokens, and the part of each token before its count, name or default becomes one
 * type descriptor. A function puts its own signature and those of its alternatives into one list,
 * and the position in that list is the bit number used when signatures are filtered by argument.
 * The catalogue filters take a bit set with one bit per function and return a narrowed copy, so
 * they can be chained. Folders are stored in tree order, which lets a subtree be handled as a run
 * of consecutive entries.
 */
#include "util/utypedesc.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Expects a lower-case letter, so the caller folds the case first and takes the shape from the
// original letter. An unknown letter yields 0 and so adds no kind.
uint32_t kindOfLetter(char lower) {
    switch (lower) {
        case 'i': return TypeDesc::INTEGER;
        case 'r': return TypeDesc::REAL;
        case 'l': return TypeDesc::LOGICAL;
        case 's': return TypeDesc::STRING;
        case 'w': return TypeDesc::KIND_W;
        case 'x': return TypeDesc::KIND_X;
        case 'e': return TypeDesc::KIND_E;
        case 'y': return TypeDesc::KIND_Y;
        default: return 0;
    }
}

bool isUpperLetter(char c) { return isupper((unsigned char)c) != 0; }

// Position of the first of the characters of set in text from `from`, or -1.
int findAny(const KivString& text, int from, const char* set) {
    // strchr also finds the terminating zero of the set, so a zero character in the text has to be
    // excluded separately or it would count as a match.
    for (int p = from; p < text.length(); ++p)
        if (strchr(set, text[p]) && text[p]) return p;
    return -1;
}

int findText(const KivString& text, int from, const char* what) { return text.index(what, from); }

void skipChars(const KivString& text, int* pos, const char* set) {
    KivCharStream::eatChars(text.c_str(), text.length(), pos, set);
}

// Grows a list to n entries and leaves a longer one alone. It keeps the optional lists aligned
// with the types before an entry is stored at a later index.
template <class T>
void padTo(GVector<T>& v, int n, const T& fill) {
    if (v.nof() < n) v.resizeDataSafe(n, fill);
}

}  // namespace

// ---- TypeDesc

TypeDesc::TypeDesc(const char* text, int length) : flags_(0) {
    // A negative length means the text is zero-terminated. Otherwise only the given prefix is
    // read, which is how a signature token passes just its type letters.
    if (length < 0) length = int(strlen(text));
    bool array = false;
    for (int p = 0; p < length;) {
        char c = text[p];
        if (c == '1') {
            // The mark stays set for the rest of the text, so one leading '1' covers each letter
            // and group after it.
            array = true;
            ++p;
        } else if (c == '{') {
            int pos = p + 1;
            KivString group;
            // An unclosed brace ends the parse, and the flags gathered so far are kept.
            if (KivCharStream::readUntilChars(text, length, &pos, group, "}", 1) < 0) break;
            flags_ |= specStringToType(group, array);
            p = pos + 1;
        } else {
            // The '1' mark wins over the letter case. Shapes of several letters are combined by
            // OR, so "ir" keeps shape 1, while "iR" gives 1 | 3 = 3.
            uint32_t shape = array ? 2 : (isUpperLetter(c) ? 3 : 1);
            flags_ |= shape << SHAPE_SHIFT | kindOfLetter(char(tolower((unsigned char)c)));
            ++p;
        }
    }
}

// Recognises a single group name in any letter case; an empty or other name returns 0, without
// even a shape. The comparison uses a lowered copy because the case of the original first letter
// still decides between shapes 1 and 3.
uint32_t TypeDesc::specStringToType(const KivString& group, int array) {
    if (group.length() == 0) return 0;
    KivString lower(group);
    KivString::makeLower(lower.data(), lower.length());
    if (!(lower == "smiles")) return 0;
    uint32_t shape = array ? 2 : (isUpperLetter(group[0]) ? 3 : 1);
    return SMILES | shape << SHAPE_SHIFT;
}

KivString TypeDesc::toString() const {
    KivString text("");
    if (shape() == 2) text += "1";
    if (flags_ & INTEGER) text += "i";
    if (flags_ & REAL) text += "r";
    if (flags_ & LOGICAL) text += "l";
    // The full mask is compared because a kind may span several bits. When all of them are set,
    // "s" is written and the group name is left out.
    if ((flags_ & STRING) == STRING) text += "s";
    else if (flags_ & SMILES) text += "{smiles}";
    if (flags_ & KIND_X) text += "x";
    if (flags_ & KIND_Y) text += "y";
    if (flags_ & KIND_E) text += "e";
    if (flags_ & KIND_W) text += "w";
    // Shape 2 gives upper-case letters as well, for example "1I". Reading that back still yields
    // shape 2, since the constructor tests the '1' mark before the case.
    if (shape() != 1) KivString::makeUpper(text.data(), text.length());
    return text;
}

// ---- TypeSignature

bool TypeSignature::addType(const TypeDesc& type, const KivString& name, int count) {
    // The index of the new type. Names and counts are stored only when they differ from the
    // default, so their lists may be shorter than the types and are first padded up to this index.
    // If only the third type has a name, two empty names go in before it.
    int k = types.nof();
    types.resizeDataSafe(k + 1, type);
    if (name.length()) {
        padTo(names, k, KivString(""));
        names.resizeDataSafe(k + 1, name);
    }
    // A count of 1 or less is not stored. A bracket without a leading number gives 0 from atoi and
    // so ends up like no count at all.
    if (count > 1) {
        padTo(counts, k, 1);
        counts.resizeDataSafe(k + 1, count);
    }
    return true;
}

// type[count]:name=default
bool TypeSignature::addToken(const KivString& token) {
    // Traced for "s[3]:name='a b'": the brackets are at 1 and 3, the count is 3, the colon is at 4
    // and the equals sign at 9. The name is the 4 characters from 5, the default becomes a b
    // without its quotes, and the type is the single letter before the bracket.
    int open = token.index('['), close = token.index(']');
    int count = 1, after = 0;
    if (open >= 0) {
        if (close < 0 || close < open) return false;
        count = atoi(KivString(token.c_str() + open + 1, close - open - 1).c_str());
        after = close + 1;
    }
    // The search starts behind the brackets, and the one for the equals sign starts at the colon
    // if there is one, so the parts are expected in the order count, name, default.
    int colon = token.index(':', after);
    int defaultFrom = colon >= 0 ? colon : after;
    int equals = token.index('=', defaultFrom);
    KivString name("");
    if (colon >= 0) {
        int end = equals >= 0 ? equals : token.length();
        name = KivString(token.c_str() + colon + 1, end - colon - 1);
    }
    KivString value;
    if (equals > 0) {
        value = KivString(token.c_str() + equals + 1, token.length() - equals - 1);
        if (value.length() >= 2 && value[0] == '\'' && value[value.length() - 1] == '\'')
            value = KivString(value.c_str() + 1, value.length() - 2);
    }
    int typeEnd = open >= 0 ? open : (token.index(':') >= 0 ? token.index(':') : token.index('='));
    if (typeEnd < 0) typeEnd = token.length();
    // Taken before the type is added, so that the default below lands at the index of this same
    // type.
    int k = types.nof();
    addType(TypeDesc(token.c_str(), typeEnd), name, count);
    // An empty default, as in s='', is not stored and cannot be told apart from having none.
    if (value.length()) {
        padTo(defaults, k, KivString::null);
        defaults.resizeDataSafe(k + 1, value);
    }
    return true;
}

// Without a position the whole text must be one signature. With one, parsing starts there, text
// may follow the closing parenthesis, and on success the position is moved to where reading
// stopped. On failure the position is unchanged, but the types read so far stay in the object.
bool TypeSignature::fromString(const KivString& text, int* position) {
    // All four lists are emptied together, since leftovers from an earlier parse would attach to
    // the new types by index.
    types = GVector<TypeDesc>();
    names = GVector<KivString>();
    counts = GVector<int>();
    defaults = GVector<KivString>();
    int pos = position ? *position : 0;
    // Blank text is a valid signature without types.
    if (!KivCharStream::eatWhite(text.c_str(), text.length(), &pos)) {
        if (position) *position = pos;
        return true;
    }
    bool open = text[pos] == '(';
    if (open) ++pos;
    for (;;) {
        int sep = findAny(text, pos, " ,)");
        int quoted = findText(text, pos, "='");
        KivString token;
        bool last = false;
        // When a quoted default starts before the next separator, the token runs to its closing
        // quote. In "(s:a='x, y' i)" the comma at 7 is thus passed over, the first token ends at
        // the quote at 10, and the second token is "i".
        if (quoted >= 0 && (sep < 0 || quoted < sep)) {
            int end = text.index('\'', quoted + 2);
            if (end < 0) return false;
            token = KivString(text.c_str() + pos, end + 1 - pos);
            pos = end + 1;
        } else if (sep < 0) {
            if (open) return false;  // unclosed
            token = KivString(text.c_str() + pos, text.length() - pos);
            pos = text.length();
            last = true;
        } else {
            token = KivString(text.c_str() + pos, sep - pos);
            pos = sep;
            if (text[sep] == ')') {
                // A closing parenthesis is accepted only if the list began with an opening one.
                if (!open) return false;
                pos = sep + 1;
                // White space after the parenthesis is consumed, so a caller that continues from
                // the position finds the next symbol directly, as the arrow test in FuncSignature
                // does.
                skipChars(text, &pos, " \t\r\n");
                if (pos < text.length() && !position) return false;
                last = true;
            }
        }
        // Empty tokens are ignored. They arise from "()", from a blank before the closing
        // parenthesis, and when text without parentheses ends in a quoted default.
        if (token.length() && !addToken(token)) return false;
        if (last) break;
        skipChars(text, &pos, " ,");
    }
    if (position) *position = pos;
    return true;
}

// The flags must match exactly, so a string combined with another kind or shape does not qualify.
// There is no lower bound check here; both callers reject a negative index first.
bool TypeSignature::isPlainString(int k) const {
    return k < types.nof() && types[k].flags() == (TypeDesc::SCALAR | TypeDesc::STRING);
}

// Only defaults of plain strings are quoted; those of other types are returned as they were read.
// An index without a stored default gives the null string.
KivString TypeSignature::defaultAsSingleQuoteString(int k) const {
    if (k < 0 || k >= defaults.nof()) return KivString::null;
    return isPlainString(k) ? KivString::dressSingleQuote(defaults[k]) : defaults[k];
}

KivString TypeSignature::defaultAsDoubleQuoteString(int k) const {
    if (k < 0 || k >= defaults.nof()) return KivString::null;
    return isPlainString(k) ? KivString::dress(defaults[k].c_str(), true) : defaults[k];
}

KivString TypeSignature::toString() const {
    KivString text("(");
    for (int k = 0; k < types.nof(); ++k) {
        if (k) text += " ";
        text += types[k].toString();
        if (countOf(k) != 1) text.appendf(32, "[%d]", countOf(k));
        if (nameOf(k).length()) {
            text += ":";
            text += nameOf(k);
        }
        if (k < defaults.nof()) {
            text += "=";
            text += defaultAsSingleQuoteString(k);
        }
    }
    text += ")";
    return text;
}

// The selection must have exactly one bit per type, otherwise the result is null, whereas a valid
// selection with no bit set gives an empty string. With the pattern ":%1", the separator ", " and
// the names a and b, the result is ":a, :b".
KivString TypeSignature::nameList(const KivBitSet& selected, const KivString& pattern,
                                  const KivString& separator) const {
    if (selected.size() != types.nof()) return KivString::null;
    KivString list("");
    bool first = true;
    for (int k = 0; k < types.nof(); ++k) {
        if (!selected.intAt(k, 1)) continue;
        KivString item(pattern);
        item.replace("%1", nameOf(k).c_str(), true, false);
        if (!first) list += separator;
        list += item;
        first = false;
    }
    return list;
}

TypeSignature TypeSignature::subset(const KivBitSet& selected) const {
    // A selection of the wrong size is not applied, and the caller gets a full copy.
    if (selected.size() != types.nof()) return *this;
    int n = types.nof();
    GVector<KivString> allNames(names), allDefaults(defaults);
    GVector<int> allCounts(counts);
    // The copies are padded to one entry per type before the selection is applied. With three
    // types and one name, the name list would otherwise be too short for the selection's bits.
    padTo(allNames, n, KivString(""));
    padTo(allCounts, n, 1);
    padTo(allDefaults, n, KivString::null);
    TypeSignature s;
    s.types = subVector(types, selected);
    s.names = subVector(allNames, selected);
    s.counts = subVector(allCounts, selected);
    s.defaults = subVector(allDefaults, selected);
    return s;
}

KivBitSet TypeSignature::descThatAre(const TypeDesc& type) const {
    KivBitSet bits(types.nof(), 0);
    for (int k = 0; k < types.nof(); ++k)
        if (types[k].fits(type)) bits.setIntAt(k, 1, 1);
    return bits;
}

// The result has one entry per type of the other signature, holding the index of the first type
// here with the same name and a fitting type, or -1. The same index may appear more than once.
GVector<int> TypeSignature::matchNamesAndTypesIn(const TypeSignature& other) const {
    GVector<int> match(other.types.nof(), -1);
    // A name list shorter than the types means that the other signature ends in unnamed types, and
    // then nothing is matched.
    if (other.names.nof() != other.types.nof()) return match;
    for (int k = 0; k < other.types.nof(); ++k)
        for (int j = 0; j < types.nof(); ++j)
            if (nameOf(j) == other.nameOf(k) && types[j].fits(other.types[k])) {
                match.qSetAt(k, j);
                break;
            }
    return match;
}

// ---- FuncSignature

bool FuncSignature::fromString(const KivString& text) {
    args = TypeSignature();
    results = TypeSignature();
    int arrow = text.index("->");
    if (arrow < 0) return false;
    // With a single arrow the text can be cut there, and each half must be a complete signature by
    // itself.
    if (text.index("->", arrow + 2) < 0)
        return args.fromString(KivString(text.c_str(), arrow)) &&
               results.fromString(KivString(text.c_str() + arrow + 2, text.length() - arrow - 2));
    // A quoted default may hold an arrow: read the arguments up to where they end.
    int pos = 0;
    // The arguments need parentheses on this path. Without them the parser would read on past the
    // arrow to the end of the text, and the arrow test below would fail.
    if (!args.fromString(text, &pos)) return false;
    if (pos + 2 > text.length() || text[pos] != '-' || text[pos + 1] != '>') return false;
    pos += 2;
    return results.fromString(text, &pos);
}

KivString FuncSignature::toString() const { return args.toString() + ":" + results.toString(); }

// ---- LocalPreference

KivString LocalPreference::getSyntaxByName(const KivString& value) const {
    // The two lists are parallel, but the syntaxes may be shorter or hold nulls. A known value
    // without a syntax stands for itself, while an unknown value gives null.
    int k = values.find(value);
    if (k < 0) return KivString::null;
    if (k < syntaxes.nof() && !syntaxes[k].isNull()) return syntaxes[k];
    return value;
}

// ---- FuncDesc

bool FuncDesc::setSignature(const KivString& text, const KivString& a, const KivString& b) {
    // Both texts are stored unchanged, even when parsing the signature then fails.
    signatureTextA = a;
    signatureTextB = b;
    return signature.fromString(text);
}

// The own signature comes first if it has types, then one per alternative. Without own types the
// first alternative takes position 0, so bit sets built for this list depend on that order. The
// pointers refer to signatures held by this object and its alternatives and must not outlive them.
GVector<const FuncSignature*> FuncDesc::signatureList() const {
    GVector<const FuncSignature*> list;
    if (signature.hasTypes()) list.resizeDataSafe(1, &signature);
    for (int k = 0; k < alternatives.nof(); ++k) list.resizeDataSafe(list.nof() + 1, &alternatives[k]->signature);
    return list;
}

KivString FuncDesc::stdCall(bool withNames, const char* separator, const char* before, const char* after) const {
    KivString call(name);
    GVector<const FuncSignature*> list = signatureList();
    if (list.isEmpty()) return call;
    // The list is not empty here, so if the own signature has no types there is at least one
    // alternative to use.
    const FuncSignature* s = signature.hasTypes() ? &signature : &alternatives[0]->signature;
    if (before) call += before;
    for (int k = 0; k < s->args.nofArgs(); ++k) {
        if (k && separator) call += separator;
        if (withNames && s->args.nameOf(k).length()) {
            call += s->args.nameOf(k);
            call += "=";
        }
        // Placeholders count from 1. With "(", "," and ")" as before, separator and after, a
        // two-argument function f gives "f(%1,%2)", or "f(a=%1,b=%2)" with names a and b.
        call.appendf(16, "%%%d", k + 1);
    }
    if (after) call += after;
    return call;
}

// A run of blanks becomes one underscore, and other characters that are not alphanumeric or an
// underscore are dropped: "to  text-2" becomes "to_text2". Different names can therefore give the
// same result.
KivString FuncDesc::stdAlnumName() const {
    KivString out("");
    const char* p = name.c_str();
    int n = name.length();
    for (int k = 0; k < n; ++k) {
        if (p[k] == ' ') {
            while (k + 1 < n && p[k + 1] == ' ') ++k;
            out += '_';
        } else if (isalnum((unsigned char)p[k]) || p[k] == '_') {
            out += p[k];
        }
    }
    return out;
}

// The nearest syntax along the chain of base functions wins, so an own syntax hides an inherited
// one. The chain must not contain a cycle.
KivString FuncDesc::syntaxSql() const {
    for (const FuncDesc* d = this; d; d = d->base)
        if (d->sqlSyntax.length()) return d->sqlSyntax;
    return KivString::null;
}

// Joins the types that the selected signatures accept at argument k. Signatures with too few
// arguments add nothing, so the result may be an empty type.
TypeDesc FuncDesc::allowedForArg(int k, const KivBitSet& signatures) const {
    GVector<const FuncSignature*> list = signatureList();
    TypeDesc allowed;
    for (int s = 0; s < list.nof() && s < signatures.size(); ++s)
        if (signatures.intAt(s, 1) && k >= 0 && k < list[s]->args.nofArgs()) allowed |= list[s]->args.types[k];
    return allowed;
}

KivBitSet FuncDesc::filterSignByArg(const KivBitSet& signatures, int k, const TypeDesc& type) const {
    GVector<const FuncSignature*> list = signatureList();
    KivBitSet kept(signatures);
    if (list.isEmpty()) return kept;
    for (int s = 0; s < list.nof() && s < kept.size(); ++s) {
        if (!kept.intAt(s, 1)) continue;
        // A signature is dropped when it has no argument k or when the given type does not fit the
        // declared one.
        bool has = k >= 0 && k < list[s]->args.nofArgs() && type.fits(list[s]->args.types[k]);
        if (!has) kept.setIntAt(s, 0, 1);
    }
    return kept;
}

// ---- FuncFolder

int FuncFolder::countFunc(const KivBitSet& set) const {
    int n = 0;
    for (int k = 0; k < functions.nof(); ++k)
        if (functions[k] >= 0 && functions[k] < set.size() && set.intAt(functions[k], 1)) ++n;
    return n;
}

int FuncFolder::depth() const {
    int d = 0;
    for (const FuncFolder* f = parent; f; f = f->parent) ++d;
    return d;
}

// ---- FuncSearch

FuncSearch::~FuncSearch() {
    for (int k = 0; k < folders.nof(); ++k) delete folders[k];
    for (int k = 0; k < functions.nof(); ++k) delete functions[k];
}

// Relies on a folder being followed directly by all its descendants. For the depths 0, 1, 2, 1 the
// folder at index 1 has length 2: itself and the deeper one after it, ending at the next folder of
// depth 1.
int FuncSearch::folderLength(int f) const {
    int depth = folders[f]->depth(), n = 1;
    while (f + n < folders.nof() && folders[f + n]->depth() > depth) ++n;
    return n;
}

KivString FuncSearch::listFoldersContaining(const FuncDesc* func) const {
    KivString list("");
    for (int k = 0; k < func->folders.nof(); ++k) {
        int f = func->folders[k];
        if (f < 0 || f >= folders.nof()) continue;
        if (list.length()) list += ",";
        list += folders[f]->name;
    }
    return list;
}

// A function stays if one of its signatures has exactly one result and the given type fits it.
// Functions without signatures are removed.
KivBitSet FuncSearch::filterByReturnType(const KivBitSet& selection, const TypeDesc& type) const {
    KivBitSet kept(selection);
    for (int f = 0; f < functions.nof() && f < kept.size(); ++f) {
        if (!kept.intAt(f, 1)) continue;
        GVector<const FuncSignature*> list = functions[f]->signatureList();
        bool found = false;
        for (int s = 0; s < list.nof() && !found; ++s)
            found = list[s]->results.nofArgs() == 1 && type.fits(list[s]->results.types[0]);
        if (!found) kept.setIntAt(f, 0, 1);
    }
    return kept;
}

KivBitSet FuncSearch::filterFuncsByArg0(const KivBitSet& selection, const TypeDesc& type) const {
    KivBitSet kept(selection);
    for (int f = 0; f < functions.nof() && f < kept.size(); ++f) {
        if (!kept.intAt(f, 1)) continue;
        GVector<const FuncSignature*> list = functions[f]->signatureList();
        bool found = false;
        // Further arguments do not matter, but a signature without arguments cannot match.
        for (int s = 0; s < list.nof() && !found; ++s)
            found = list[s]->args.nofArgs() >= 1 && type.fits(list[s]->args.types[0]);
        if (!found) kept.setIntAt(f, 0, 1);
    }
    return kept;
}

// Keeps the selected functions that lie in folder f or below it. The index must be valid, as it is
// used unchecked.
KivBitSet FuncSearch::filterFuncsByFolderRecurrent(const KivBitSet& selection, int f) {
    // Code that changes folders or their functions has to set this flag, or old cached sets would
    // still be used.
    if (cacheDirty) {
        for (int k = 0; k < folders.nof(); ++k) folders[k]->cache = KivBitSet();
        cacheDirty = false;
    }
    KivBitSet result(selection);
    // A set of size 0 marks a folder without a cached result.
    if (folders[f]->cache.size()) {
        result &= folders[f]->cache;
        return result;
    }
    int n = functions.nof();
    KivBitSet all(n, 0);
    int depth = folders[f]->depth();
    for (int g = f; g < folders.nof() && (g == f || folders[g]->depth() > depth); ++g)
        for (int k = 0; k < folders[g]->functions.nof(); ++k) {
            int func = folders[g]->functions[k];
            if (func >= 0 && func < n) all.setIntAt(func, 1, 1);
        }
    // Only large subtrees are cached: with 10 functions the limit is 10 / 3 = 3, so at least 4
    // must be in the subtree. The set is stored before it meets the selection, which makes it
    // valid for later calls with other selections.
    if (all.weight() > n / 3) folders[f]->cache = all;
    result &= all;
    return result;
}

KivBitSet FuncSearch::funcsWithSyntax() const {
    KivBitSet bits(functions.nof(), 0);
    for (int f = 0; f < functions.nof(); ++f)
        if (!(functions[f]->flags & (FuncDesc::NO_SYNTAX | FuncDesc::NO_SQL_SYNTAX))) bits.setIntAt(f, 1, 1);
    return bits;
}

// An inherited syntax counts too, but the flag is tested only on the function itself and excludes
// it even when a base supplies the text.
KivBitSet FuncSearch::funcsWithSqlSyntax() const {
    KivBitSet bits(functions.nof(), 0);
    for (int f = 0; f < functions.nof(); ++f)
        if (functions[f]->syntaxSql().length() && !(functions[f]->flags & FuncDesc::NO_SQL_SYNTAX))
            bits.setIntAt(f, 1, 1);
    return bits;
}

LocalPreference FuncSearch::findGlobalPreference(const KivString&) { return LocalPreference(); }
