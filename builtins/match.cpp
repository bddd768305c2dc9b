/*
 * Runs regular expressions over a text or the items of a string array, to find, extract or replace
 * what they match. Each built-in unpacks its arguments, obtains a KivRegex that is either borrowed
 * from the pattern's value or owned by the call, and then searches or replaces. Searches go
 * through new_n_match, which yields 1-based spans that become views of the text or copies of its
 * parts. Replacements go through replaceIn, which leaves the search to the expression itself.
 * Group positions are kept inside the KivRegex, so they have to be copied out after one match and
 * before the next.
 */
#include "builtins/match.h"

#include <memory>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "arrays/tablevalues.h"
#include "builtins/kdfu.h"
#include "foundation/interruptible.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/miscobjects.h"
#include "values/nullvalues.h"
#include "arrays/stringvalues.h"

namespace {

// The pattern of a call: a regular-expression string's own expression, or
// a new one that the holder frees.
struct Pattern {
  // The expression to search with. `owned` holds the same pointer when the call has to free it and
  // stays empty for a borrowed one.
  KivRegex* regex = nullptr;
  std::unique_ptr<KivRegex> owned;
};

// False means that no expression was obtained; the callers then return null without adding a
// message.
bool patternOf(StringValue* s, bool exact, Pattern& p) {
  bool owns = false;
  int error = 0;
  KivRegex* r = getPattern(s, owns, error, exact);
  if (!r) return false;
  p.regex = r;
  if (owns) p.owned.reset(r);
  return true;
}

// Null stands for a missing value as well as for one of another type, so callers need a single
// test.
StringValue* stringArg(Value* a, Interpreter* in) {
  Value* v = argValue(a, in);
  return v && v->type == 's' ? static_cast<StringValue*>(v) : nullptr;
}

KivString spanText(char const* text, MatchSpan const& s) {
  // Has to come before the pointer arithmetic: the "no such group" span {0, -1} would otherwise
  // start one character before the text. A span {3, 5} of "abcdefg" gives "cde".
  if (s.to < s.from) return KivString("");
  return KivString(text + s.from - 1, s.to - s.from + 1);
}

}  // namespace

bool new_n_match(char const* text, int length, KivRegex* expression, std::vector<MatchSpan>& matches,
                 std::vector<MatchSpan>* groups, bool global, int field,
                 std::vector<int> const* fieldList) {
  if (length < 0) return true;
  int pos = 0;
  bool lastWasEmpty = false;
  // The bound is inclusive so that an empty text is still searched once, which lets an expression
  // that can match nothing succeed on it.
  while (pos <= length) {
    int start, len, wholeStart, wholeLength, error = 0;
    // The search sees only the rest of the text, so start and wholeStart count from pos. With a
    // field list the whole match is asked for, and the groups are delivered through `groups`.
    bool found = expression->match(text + pos, start, len, wholeStart, wholeLength, error, length - pos,
                                   fieldList ? 0 : field);
    if (error) return KivRegex::RegError(error);
    if (!found) break;
    // An empty match found after a real one ends the search unrecorded: "a*" on "aab" reports "aa"
    // and not the empty match before "b".
    if (wholeLength == 0 && !matches.empty() && !lastWasEmpty) break;
    int nGroups = expression->groupCount();
    if (groups && nGroups > 0) {
      // Without a field list only the groups of the latest match are kept. With one they pile up,
      // groupCount entries per match, which is the layout groupOf indexes.
      if (!fieldList) groups->clear();
      for (int g = 1; g <= nGroups; ++g) {
        RegexNode* node = expression->group(g);
        // lastPos points into the text, so the difference already counts from its start and pos
        // must not be added. A group that took no part gives the empty span {1, 0}; it is still
        // pushed, because skipping it would shift the entries of later groups.
        int gs = node && node->lastLength >= 0 && node->lastPos ? int(node->lastPos - text) : 0;
        int gl = node && node->lastLength >= 0 ? node->lastLength : 0;
        groups->push_back({gs + 1, gs + gl});
      }
    }
    // Turns a 0-based start and a length into 1-based ends: pos 4, start 2 and length 3 give {7,
    // 9}. A length of 0 gives {7, 6}.
    matches.push_back({pos + start + 1, pos + start + len});
    lastWasEmpty = wholeLength == 0;
    // An empty match may leave pos where it is, and the loop would then find it again without end.
    if (!global || wholeLength == 0) break;
    // Moves past the whole match, not past the reported field, which may end earlier and leave
    // part of the same match to be searched again.
    pos += wholeStart + wholeLength;
    if (pos >= length) break;
  }
  return true;
}

namespace {

// A view of text positions from..to of the searched value.
Value* selectionOf(Value* text, MatchSpan const& s) {
  return new SelectionValue(text, SLICE_INDEX, new RangeValue(s.from, s.to), VF_DEFAULT);
}

// The reference taken here keeps a new item alive during Insert. Dropping it afterwards leaves the
// item to whatever reference the list holds.
void append(Value* list, Value* item) {
  item->incRef();
  list->Insert(item, "", -1, false);
  item->release();
}

// Group k (1-based) of match m (from 0) when the groups of every match
// were kept; an empty span when the expression has no such group.
MatchSpan groupOf(std::vector<MatchSpan> const& groups, int groupCount, int m, int k) {
  // With 3 groups, group 1 of match 2 is entry 2 * 3 + 0 = 6. A k below 1 may wrap around here,
  // but the next test refuses it before the index is used.
  size_t at = size_t(m) * size_t(groupCount) + size_t(k - 1);
  if (k < 1 || k > groupCount || at >= groups.size()) return {0, -1};
  return groups[at];
}

// Match (selections of the text, secondary results) and Find (texts): one
// search over the text from the offset; positions count in the whole text.
Value* matchText(int argc, Value** argv, Interpreter* in, bool isMatch, bool global) {
  Value* t = nullptr;
  Value* p = nullptr;
  Value* list = nullptr;
  int field = 0, offset = 1;
  // The field is either one number or an array of numbers. The second form is tried only when the
  // first does not fit, and `list` stays null for a single number.
  if (!gefuar(0, argv, argc, in, "__ii", &t, &p, &field, &offset) &&
      !gefuar(0, argv, argc, in, "__Ii", &t, &p, &list, &offset))
    return overflowInHandler() ? nullptr : in->kiv_wrer("wrong arguments in Match()\n");
  StringValue* text = stringArg(t, in);
  StringValue* pattern = stringArg(p, in);
  if (!text || !pattern || offset < 1) return in->kiv_wrer("wrong arguments in Match()\n");
  int length = text->text.length();
  // An offset one past the end is allowed and searches an empty rest: a text of length 3 takes
  // offsets 1 to 4, while 5 warns and gives NULL.
  if (offset > length + 1) {
    warn("offset %d out of bound [1:%d]\n", offset, length);
    return new NULLValue(0);
  }
  Pattern pat;
  // A regular-expression string brings its compiled expression, which is borrowed, and its stored
  // compile error is reported here. Another string is compiled for this call and freed with `pat`.
  if (pattern->isRegexp()) {
    auto* r = static_cast<RegexpStringValue*>(pattern);
    if (r->compileResult) {
      KivRegex::RegError(r->compileResult);
      return nullptr;
    }
    pat.regex = r->regex;
  } else {
    pat.owned.reset(new KivRegex(pattern->text.c_str(), pattern->text.length(), false));
    int error = pat.owned->compile(0);
    if (error) {
      KivRegex::RegError(error);
      return nullptr;
    }
    pat.regex = pat.owned.get();
  }
  std::vector<MatchSpan> matches, groups;
  std::vector<int> fields;
  if (list) {
    auto* numbers = static_cast<IarrayValue*>(argValue(list, in));
    for (int i = 0; i < numbers->count(); ++i) fields.push_back(numbers->item(i));
  }
  char const* all = text->text.c_str();
  // Only the part from the offset on is passed, so the spans come back relative to it. An
  // interrupted search drops what it has found.
  if (!new_n_match(all + offset - 1, length - offset + 1, pat.regex, matches, &groups, global, field,
                   list ? &fields : nullptr) || sigQuit)
    return nullptr;
  // Moves the spans back to positions in the whole text: with offset 3, {2, 4} becomes {4, 6}.
  // Empty spans stay empty, since both ends move alike.
  for (MatchSpan& m : matches) m.from += offset - 1, m.to += offset - 1;
  for (MatchSpan& g : groups) g.from += offset - 1, g.to += offset - 1;
  int groupCount = pat.regex->groupCount();
  if (isMatch && !groups.empty()) {
    auto* found = new CollectionValue();
    // The views are made on the argument as passed, not on the string found behind it.
    for (MatchSpan const& g : groups) append(found, selectionOf(t, g));
    setOutResult(in, "match", found);
  }
  // With several fields and every match, Match gives one inner collection per match. Find turns
  // this round and builds one column per field, with a row for each match.
  if (global && list) {
    if (isMatch) {
      auto* out = new CollectionValue();
      for (int m = 0; m < int(matches.size()) && !sigQuit; ++m) {
        auto* one = new CollectionValue();
        for (int k : fields) append(one, selectionOf(t, groupOf(groups, groupCount, m, k)));
        append(out, one);
      }
      return out;
    }
    auto* table = new TableValue();
    for (int k : fields) {
      StringArray column;
      for (int m = 0; m < int(matches.size()) && !sigQuit; ++m)
        column.insertAt(column.count, spanText(all, groupOf(groups, groupCount, m, k)));
      auto* c = new SarrayValue(column, nullptr);
      c->incRef();
      bool added = table->addColumn(c, table->getDefColumnName(1, true).c_str(), -1);
      c->release();
      if (!added) {
        // Nothing refers to the new table yet, so it takes one reference and drops it again in
        // order to be freed.
        releaseValue(table->incRef());
        return nullptr;
      }
    }
    return table;
  }
  if (global) {
    if (isMatch) {
      auto* out = new CollectionValue();
      for (size_t m = 0; m < matches.size() && !sigQuit; ++m) append(out, selectionOf(t, matches[m]));
      return out;
    }
    StringArray out;
    for (size_t m = 0; m < matches.size() && !sigQuit; ++m) out.insertAt(out.count, spanText(all, matches[m]));
    return sigQuit ? nullptr : new SarrayValue(out, nullptr);
  }
  // The global forms have returned by now, with an empty list when nothing matched. A single Match
  // gives an empty selection and a single Find gives NULL. The code below relies on there being a
  // first match.
  if (matches.empty()) return isMatch ? selectionOf(t, {0, -1}) : new NULLValue(0);
  if (list) {
    // Not global: the groups of the one match.
    if (isMatch) {
      auto* out = new ArrayValue();
      for (int k : fields) append(out, selectionOf(t, groupOf(groups, groupCount, 0, k)));
      return out;
    }
    StringArray out;
    for (int k : fields) out.insertAt(out.count, spanText(all, groupOf(groups, groupCount, 0, k)));
    return new SarrayValue(out, nullptr);
  }
  MatchSpan m = matches.front();
  // Reported only for a single match without a field list. When a field was asked for, these are
  // the ends of that group and not of the whole match.
  setOutResult(in, "from", newInt(in, m.from));
  setOutResult(in, "to", newInt(in, m.to));
  return isMatch ? selectionOf(t, m) : newString(in, spanText(all, m));
}

}  // namespace

// An interrupted search gives no result.
Value* fMatch(int argc, Value** argv, Interpreter* in) {
  return unlessInterrupted(matchText(argc, argv, in, true, geoptlar("global", in)));
}

// The default is the reverse of Match: Find takes every match unless `local` is given, while Match
// takes the first unless `global` is.
Value* fFind_ss(int argc, Value** argv, Interpreter* in) {
  return unlessInterrupted(matchText(argc, argv, in, false, !geoptlar("local", in)));
}

// Gives the first match of each string. Strings without one are dropped, so the result can be
// shorter than the input, unless `all` keeps an empty text in their place: "b" in ("ab", "cd")
// gives ("b"), or ("b", "") with `all`.
Value* fMatch_S(int argc, Value** argv, Interpreter* in) {
  bool all = geoptlar("all", in);
  Value* a = nullptr;
  Value* p = nullptr;
  int field = 0, offset = 1;
  // A list of fields is refused: each string gives one text.
  if (!gefuar(0, argv, argc, in, "S_ii", &a, &p, &field, &offset)) return wrarer("");
  StringValue* pattern = stringArg(p, in);
  if (!pattern) return wrarer("");
  if (offset < 1) return in->kiv_wrer("offset should be greater than zero\n");
  Pattern pat;
  if (!patternOf(pattern, false, pat)) return nullptr;
  auto* strings = static_cast<SarrayValue*>(a);
  StringArray out;
  std::vector<int> nulls;
  for (int i = 0, n = strings->count(); i < n; ++i) {
    // A null item is no text: it never matches, and `all` keeps it null.
    if (strings->isNull(i)) {
      if (all) {
        // The index is noted before the insertion, when out.count is still the place the item will
        // get. The null marks are set once the result array exists.
        nulls.push_back(out.count);
        out.insertAt(out.count, KivString(""));
      }
      continue;
    }
    KivString const& s = strings->item(i);
    std::vector<MatchSpan> matches;
    bool found = false;
    // An offset beyond the end counts as no match here, not as an error. An empty string is
    // therefore not searched, whatever the pattern.
    if (s.length() >= offset) {
      char const* part = s.c_str() + offset - 1;
      if (!new_n_match(part, s.length() - offset + 1, pat.regex, matches, nullptr, false, field, nullptr))
        return nullptr;
      if (!matches.empty()) {
        // The span counts from `part`, so the text is cut from there and needs no shift by the
        // offset.
        out.insertAt(out.count, spanText(part, matches.front()));
        found = true;
      }
    }
    if (!found && all) out.insertAt(out.count, KivString(""));
  }
  auto* result = new SarrayValue(out, nullptr);
  for (int k : nulls) result->setNull(k);
  return result;
}

namespace {

// One text with the pattern replaced: by a text (group references "\1" to
// "\9") or by a function's result for each match.
bool replaceIn(KivString& text, KivRegex* regex, Value* replacement, bool global, int field,
               std::vector<int> const* fields, Interpreter* in, KivString& out) {
  int error = 0;
  if (replacement->type == 's') {
    KivString with = replacement->asString(nullptr, nullptr);
    out = regex->replace(text, with.c_str(), error, global, field);
  } else {
    FunctionRegexReplace function(replacement, in);
    Array<int> list;
    if (fields)
      for (int k : *fields) list.insertAt(list.count, k);
    // With a field list the single field is passed as 0 and the list decides. It is copied because
    // the expression takes an Array<int>, not a std::vector.
    out = regex->replace(text, function, error, global, fields ? 0 : field, fields ? &list : nullptr);
  }
  if (error) return KivRegex::RegError(error);
  return true;
}

}  // namespace

Value* fReplace(int argc, Value** argv, Interpreter* in) {
  bool global = geoptlar("global", in), exact = geoptlar("exact", in);
  Value* t = nullptr;
  Value* p = nullptr;
  Value* r = nullptr;
  Value* list = nullptr;
  int field = 0, offset = 1, returnField = 0;
  if (!gefuar(0, argv, argc, in, "___iii", &t, &p, &r, &field, &offset, &returnField) &&
      !gefuar(0, argv, argc, in, "___Iii", &t, &p, &r, &list, &offset, &returnField))
    return wrarer("");
  StringValue* text = stringArg(t, in);
  StringValue* pattern = stringArg(p, in);
  r = argValue(r, in);
  if (!text || !pattern || !r || (r->type != 's' && r->type != 'f')) return wrarer("");
  KivString whole = text->text;
  // Has to come before the offset test, which would refuse even the default offset 1 for a text of
  // length 0.
  if (whole.length() == 0) return newString(in, whole);
  if (offset < 1 || offset > whole.length()) return in->kiv_wrer("offset out of bound\n");
  Pattern pat;
  if (!patternOf(pattern, exact, pat)) return nullptr;
  std::vector<int> fields;
  if (list) {
    auto* numbers = static_cast<IarrayValue*>(list);
    for (int i = 0; i < numbers->count(); ++i) fields.push_back(numbers->item(i));
  }
  // What precedes the offset is not searched and is put back unchanged at the end: offset 3 in
  // "abcdef" works on "cdef" and keeps "ab".
  KivString rest(whole.c_str() + offset - 1, whole.length() - offset + 1);
  KivString replaced;
  // A replacement function may reassign the variables that hold the
  // pattern (its compiled expression is read on) and the function itself.
  ValueHold heldPattern(pattern), heldFunction(r);
  if (!replaceIn(rest, pat.regex, r, global, field, list ? &fields : nullptr, in, replaced)) return nullptr;
  return newString(in, KivString(whole.c_str(), offset - 1) + replaced);
}

Value* fReplace_Sss(int argc, Value** argv, Interpreter* in) {
  bool global = geoptlar("global", in), exact = geoptlar("exact", in);
  Value* a = nullptr;
  Value* p = nullptr;
  Value* r = nullptr;
  int field = 0, offset = 1, returnField = 0;
  if (!gefuar(0, argv, argc, in, "S__iii", &a, &p, &r, &field, &offset, &returnField))
    return wrarer("Replace");
  StringValue* pattern = stringArg(p, in);
  r = argValue(r, in);
  if (!pattern || !r || (r->type != 's' && r->type != 'f')) return wrarer("");
  Pattern pat;
  if (!patternOf(pattern, exact, pat)) return nullptr;
  ValueHold heldArray(a), heldPattern(pattern), heldFunction(r);  // as in fReplace
  return static_cast<SarrayValue*>(a)->mapped([&](KivString const& s, KivString& out) {
    KivString text = s;
    // An empty item succeeds without a search and leaves `out` as it was passed in. A failed
    // replacement returns false to mapped.
    return !text.length() || replaceIn(text, pat.regex, r, global, field, nullptr, in, out);
  });
}

// Applies the pairs in order, each to the result of the one before, so the order matters: "a" with
// patterns ("a", "b") and replacements ("b", "c") ends as "c".
Value* fReplace_sSS(int argc, Value** argv, Interpreter* in) {
  bool global = geoptlar("global", in), exact = geoptlar("exact", in);
  KivString text;
  Value* patterns = nullptr;
  Value* replacements = nullptr;
  int field = 0, offset = 1, returnField = 0;
  if (!gefuar(0, argv, argc, in, "sSSiii", &text, &patterns, &replacements, &field, &offset, &returnField))
    return wrarer("");
  int n = patterns->size(0, 0), m = replacements->size(0, 0);
  if (n != m) return in->kiv_wrer("wrong pattern vs target dimensions [%d vs %d]\n", n, m);
  ValueHold heldPatterns(patterns), heldReplacements(replacements);  // as in fReplace
  auto* patternTexts = static_cast<SarrayValue*>(patterns);
  auto* replacementTexts = static_cast<SarrayValue*>(replacements);
  // Stops early once the text has become empty, so the remaining pairs are not even compiled.
  for (int i = 0; i < n && text.length(); ++i) {
    // A null pattern is no text: it never matches. A null replacement has
    // no text to put in.
    if (patternTexts->isNull(i)) continue;
    if (replacementTexts->isNull(i)) return wrarer("Replace");
    // at() counts from 1 while isNull above counts from 0. Both values obtained here have to be
    // released on every path, which is why the errors are acted on only after the second release.
    Value* p = patterns->at(i + 1, in);
    Value* r = replacements->at(i + 1, in);
    KivString patternText = p ? p->asString(nullptr, nullptr) : KivString("");
    releaseValue(p);
    std::unique_ptr<KivRegex> regex(new KivRegex(patternText, false));
    // `exact` takes the pattern literally; otherwise the flags carried by the pattern's own text
    // apply.
    int error = regex->compile(exact ? int(RegexLiteral) : int(patternText.flags()));
    KivString replaced;
    bool ok = !error && r && replaceIn(text, regex.get(), r, global, field, nullptr, in, replaced);
    releaseValue(r);
    if (error) {
      KivRegex::RegError(error);
      return nullptr;
    }
    if (!ok) return nullptr;
    text = replaced;
  }
  return newString(in, text);
}
