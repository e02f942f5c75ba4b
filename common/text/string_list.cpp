/*
 * Carries out the whole-list operations that StringList forwards to. Searches by text go through
 * one StringMatcher or a direct compare, while index searches by regular expression first wrap the
 * pattern so that it must cover the whole element. Operations that change the list write through
 * its non-const operator[], which gives the list its own copy of shared data, so reads and writes
 * are kept apart where sharing should survive.
 */
#include "common/text/string_list.h"

#include <algorithm>
#include <vector>

#include "common/text/hash.h"
#include "common/text/regular_expression.h"
#include "common/text/regular_expression_match.h"
#include "common/text/regular_expression_p.h"
#include "common/text/string_conversion.h"
#include "common/text/string_matcher.h"

namespace VKX {

bool caseInsensitiveLessThan(const String& a, const String& b) {
  return a.compare(b, CaseInsensitive) < 0;
}

namespace privt {

// Sorts a copy of the strings in a vector and moves them back by position. std::sort is not
// stable, so with CaseInsensitive the order of "a" and "A" relative to each other is not fixed.
void StringList_sort(StringList* list, CaseSensitivity cs) {
  list->detach();
  if (list->isEmpty()) return;
  std::vector<String> items;
  items.reserve(static_cast<size_t>(list->size()));
  for (const String& s : *list) items.push_back(s);
  if (cs == CaseSensitive) {
    std::sort(items.begin(), items.end(), [](const String& a, const String& b) { return a < b; });
  } else {
    std::sort(items.begin(), items.end(), caseInsensitiveLessThan);
  }
  for (size_t i = 0; i < items.size(); ++i) (*list)[static_cast<ssize>(i)] = std::move(items[i]);
}

StringList StringList_filter(const StringList* list, const String& str, CaseSensitivity cs) {
  // Built once before the loop, so that the skip table is computed a single time for all elements.
  const StringMatcher matcher(str, cs);
  StringList result;
  for (const String& s : *list) {
    if (matcher.indexIn(s) != -1) result.append(s);
  }
  return result;
}

bool StringList_contains(const StringList* list, const String& str, CaseSensitivity cs) {
  for (const String& s : *list) {
    // The size test spares the compare for most mismatches and also means that texts of different
    // length do not count as equal, whatever case folding would make of them.
    if (s.size() == str.size() && s.compare(str, cs) == 0) return true;
  }
  return false;
}

void StringList_replaceInStrings(StringList* list, const String& before, const String& after, CaseSensitivity cs) {
  for (ssize i = 0; i < list->size(); ++i) (*list)[i].replace(before, after, cs);
}

// Adds up the final length first, then appends into one reserved block. For {"ab", "cd"} and "+"
// the total is 1 * 1 + 4 = 5. An empty list, or a total of 0, gives the null string.
String StringList_join(const StringList* list, const UnicodeChar* sep, ssize sepLength) {
  const ssize count = list->size();
  if (count == 0) return String();
  const bool withSep = sep != nullptr && sepLength > 0;
  // The separator's length counts even when there are no units to put in
  // (a null pointer): such a join of empty strings is empty, not null.
  ssize total = sepLength > 0 ? (count - 1) * sepLength : 0;
  for (const String& s : *list) total += s.size();
  if (total == 0) return String();
  String result;
  // One unit more than the text is requested; the resulting capacity is total itself, as the join
  // test checks.
  result.reallocData(total + 1, false);
  result.data_ptr()->keepCapacity = 1;
  for (ssize i = 0; i < count; ++i) {
    if (i > 0 && withSep) result.append(sep, sepLength);
    result.append(list->at(i));
  }
  return result;
}

// Moves first occurrences forward and cuts off the rest. For a, b, a, c, b the index j ends at 3,
// elements 3 and 4 are erased and 2 is returned.
ssize StringList_removeDuplicates(StringList* list) {
  const ssize n = list->size();
  Hash<String, HashDummyValue> seen;
  seen.reserve(n > 0 ? n : 1);
  ssize j = 0;
  for (ssize i = 0; i < n; ++i) {
    // A copy and not a reference, because the write to (*list)[j] below may detach the list and
    // move its elements.
    const String s = list->at(i);
    if (seen.contains(s)) continue;
    seen.insert(s);
    // Skipping the write while nothing has been dropped keeps a list without duplicates shared
    // with its copies.
    if (i != j) (*list)[j] = s;
    ++j;
  }
  if (j < n) list->erase(j, n);
  return n - j;
}

StringList StringList_filter(const StringList* list, const RegularExpression& re) {
  StringList result;
  for (const String& s : *list) {
    if (s.contains(re)) result.append(s);
  }
  return result;
}

void StringList_replaceInStrings(StringList* list, const RegularExpression& re, const String& after) {
  for (ssize i = 0; i < list->size(); ++i) (*list)[i].replace(re, after);
}

namespace {

// The expression anchored at both ends of the subject, compiled.
RegularExpression wholeStringExpression(const RegularExpression& re) {
  // The group makes the anchors hold for the whole pattern: "a|b" becomes "\A(?:a|b)\z", whereas
  // "\Aa|b\z" would accept "ax". \z also refuses a trailing newline, which $ could let pass.
  String pattern = String::fromLatin1_helper("\\A(?:");
  pattern.append(re.pattern());
  pattern.append(Latin1String(")\\z"));
  RegularExpression whole(pattern, re.patternOptions());
  whole.privateData()->compilePattern();
  return whole;
}

// Expects an expression made by wholeStringExpression; with a plain one it would report a match
// anywhere in s.
bool matchesWhole(const RegularExpression& whole, const String& s) {
  const RegularExpressionMatch m(*whole.privateData()->doMatch(s, 0, RegularExpression::MatchTypeNormal,
                                                               RegularExpression::MatchOptionNone, true));
  return m.hasMatch();
}

}  // namespace

ssize StringList_indexOf(const StringList* list, const RegularExpression& re, ssize from) {
  const ssize n = list->size();
  // With n = 3, -1 starts at 2 and -5 starts at 0. An empty list leaves at the next check, before
  // any pattern is compiled.
  if (from < 0) from = std::max<ssize>(from + n, 0);
  if (from >= n) return -1;
  const RegularExpression whole = wholeStringExpression(re);
  for (ssize i = from; i < n; ++i) {
    if (matchesWhole(whole, list->at(i))) return i;
  }
  return -1;
}

ssize StringList_lastIndexOf(const StringList* list, const RegularExpression& re, ssize from) {
  const ssize n = list->size();
  // With n = 3, -1 starts at 2, 10 is lowered to 2, and -5 becomes -2 and finds nothing. For an
  // empty list the clamp yields -1, which the last check catches.
  if (from < 0) from += n;
  if (from >= n) from = n - 1;
  if (from < 0) return -1;
  const RegularExpression whole = wholeStringExpression(re);
  for (ssize i = from; i >= 0; --i) {
    if (matchesWhole(whole, list->at(i))) return i;
  }
  return -1;
}

}  // namespace privt
}  // namespace VKX
