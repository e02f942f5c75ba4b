// String and StringList members that take a regular expression, and the
// strings over caller-owned units.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/text/hash.h"
#include "common/text/regular_expression.h"
#include "common/text/regular_expression_match.h"
#include "common/text/string_conversion.h"
#include "common/text/string_list.h"
#include "common/text/string_matcher.h"
#include "common/text/string_ref.h"
#include "gtest/gtest.h"
#include "testing/vkx/report_collector.h"
#include "testing/vkx/string_helpers.h"
#include "testing/watchdog/finish_within.h"

namespace VKX {
namespace {

String L(const char* s) { return String::fromLatin1_helper(s); }
RegularExpression R(const char* s) { return RegularExpression(L(s)); }

// Gives plain UTF-8 strings, so that expected lists can be written as literals. Each is built from
// a C string and so would stop at a zero unit.
std::vector<std::string> texts(const StringList& list) {
  std::vector<std::string> out;
  for (const String& s : list) out.push_back(std::string(s.toUtf8().constData()));
  return out;
}

TEST(StringRegexpTest, SearchMembers) {
  struct Case {
    const char* subject;
    const char* pattern;
    ssize from;
    // Goes to both searches. In "a1b22c3" a from of -3 means unit 4: indexOf tries there and finds
    // the second 2 of "22" at 4, while lastIndexOf walks whole matches, which start at 1, 3 and 6,
    // and so gives 3.
    ssize index;
    ssize lastIndex;
  } cases[] = {
      {"a1b22c3", "\\d+", 0, 1, -1},
      {"a1b22c3", "\\d+", 2, 3, 1},   // lastIndexOf: the last start at or before 2
      {"a1b22c3", "\\d+", -3, 4, 3},  // from counts back from the end
      {"abc", "x", 0, -1, -1},
      {"abc", "$", 0, 3, -1},
      {"abc", "c", 7, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + " / " + c.pattern + " from " + std::to_string(c.from));
    EXPECT_EQ(L(c.subject).indexOf(R(c.pattern), c.from), c.index);
    EXPECT_EQ(L(c.subject).lastIndexOf(R(c.pattern), c.from), c.lastIndex);
  }
  EXPECT_EQ(L("abc").lastIndexOf(R("$")), -1);  // -1 is the last unit
  // A from equal to the size reaches the empty match behind the last unit, which the default of -1
  // leaves out.
  EXPECT_EQ(L("abc").lastIndexOf(R("$"), 3), 3);
  EXPECT_EQ(L("a1b22c3").lastIndexOf(R("\\d+")), 6);
}

TEST(StringRegexpTest, ContainsAndCount) {
  EXPECT_TRUE(L("x=42").contains(R("\\d")));
  EXPECT_FALSE(L("x=").contains(R("\\d")));
  RegularExpressionMatch m;
  EXPECT_TRUE(L("x=42").contains(R("(\\d)(\\d)"), &m));
  EXPECT_EQ(m.captured(2), L("2"));
  // Holds a real match beforehand, so that a failed search that cleared or replaced it would be
  // noticed.
  RegularExpressionMatch untouched = R("q").match(L("q"));
  EXPECT_FALSE(L("abc").contains(R("z"), &untouched));
  EXPECT_EQ(untouched.captured(), L("q"));
  EXPECT_TRUE(L("abc").contains(R("b"), nullptr));

  struct Case {
    const char* subject;
    const char* pattern;
    // Each try starts one character after the last match's start, so "aa" counts 3 in "aaaa" and
    // "ana" counts 2 in "banana". The place behind the last unit adds nothing in "abc", and ""
    // counts 0 even for a pattern that matches empty text.
    ssize count;
  } cases[] = {
      {"aaa", "a", 3}, {"aaaa", "aa", 3}, {"", "a*", 0}, {"abc", "", 3}, {"banana", "ana", 2}, {"xyz", "a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + " / " + c.pattern);
    EXPECT_EQ(L(c.subject).count(R(c.pattern)), c.count);
  }
}

// A match that starts on a character outside the basic plane (a surrogate
// pair) is followed by a try on the next character: the try one unit on,
// inside the pair, found nothing and ended the count ("." counted 1 in two
// such characters). Where the matches do not overlap, the count is the
// number of matches the global walk finds.
TEST(StringRegexpTest, CountStepsOverWholeCharacters) {
  struct Case {
    const char16_t* subject;
    const char16_t* pattern;
    // For x* on one pair, the empty match at 0 is followed by a try at 2, past both halves, which
    // finds the empty match at the end: 2 in all.
    ssize count;
    bool overlapping;  // else the walk finds as many
  } cases[] = {
      {u"\U0001F600\U0001F600", u".", 2, false},
      {u"\U0001F600\U0001F600", u"\U0001F600", 2, false},
      {u"a\U0001F600b\U0001F600", u".", 4, false},
      {u"a\U0001F600", u".", 2, false},  // the pair ends the string
      {u"\U0001F600a", u"\\w|\U0001F600", 2, false},
      {u"\U0001F600", u"x*", 2, false},  // empty matches before and after the pair
      {u"\U0001F600\U0001F600\U0001F600", u"\U0001F600\U0001F600", 2, true},
      {u"\U0001F600\U0001F600\U0001F600", u"..", 2, true},
  };
  for (const Case& c : cases) {
    const String subject = u(c.subject);
    const RegularExpression re(u(c.pattern));
    SCOPED_TRACE(testing::PrintToString(subject) + " / " + testing::PrintToString(u(c.pattern)));
    EXPECT_EQ(subject.count(re), c.count);
    // The overlapping rows cannot be compared with the walk: in three characters a pattern of two
    // matches at the first and at the second, but the walk goes on from the end of the first match
    // and finds one.
    if (!c.overlapping) {
      ssize walked = 0;
      for (RegularExpressionMatchIterator it = re.globalMatch(subject); it.hasNext(); it.next()) ++walked;
      EXPECT_EQ(subject.count(re), walked);
    }
  }
}

TEST(StringRegexpTest, ReplaceWithBackReferences) {
  struct Case {
    const char* subject;
    const char* pattern;
    // As a C++ literal, "\\2\\1" is the text \2\1, which swaps the two groups. An empty pattern
    // matches before each unit and at the end, so "ab" becomes "-a-b-".
    const char* after;
    const char* result;
  } cases[] = {
      {"a1b2", "(\\w)(\\d)", "\\2\\1", "1a2b"},
      {"xa", "(a)", "\\12", "xa2"},          // one group: \1 then the digit 2
      {"xa", "(a)", "[\\0\\2\\]", "x[\\0\\2\\]"},  // no such groups, a trailing backslash
      {"banana", "a", "", "bnn"},
      {"aaa", "a", "", ""},
      {"abc", "x", "y", "abc"},
      {"ab", "", "-", "-a-b-"},
      {"a-b", "(?<w>\\w)", "<\\1>", "<a>-<b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + " / " + c.pattern + " / " + c.after);
    String s = L(c.subject);
    s.replace(R(c.pattern), L(c.after));
    EXPECT_EQ(s, L(c.result));
  }
  // Twelve groups: \12 is group 12.
  String s = L("abcdefghijkl");
  // With twelve groups both digits belong to the reference, so the result is the twelfth letter
  // and then the first; with a single group, as in the table, the 2 stays plain text.
  s.replace(R("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)"), L("\\12\\1"));
  EXPECT_EQ(s, L("la"));
  // A shared copy is left alone.
  const String original = L("a1");
  String copy = original;
  copy.replace(R("\\d"), L("#"));
  EXPECT_EQ(original, L("a1"));
  EXPECT_EQ(copy, L("a#"));
}

TEST(StringRegexpTest, Sections) {
  const String s = L("a,b,,c");
  // The fields of "a,b,,c" are "a", "b", "" and "c", numbered from 0. Fields 1 to 2 give "b,"
  // because the comma between them is inside the range, and the leading flag adds the one before
  // "b". With SectionSkipEmpty the empty field is not counted, which makes "c" number 2.
  struct Case {
    ssize start;
    ssize end;
    SectionFlags flags;
    const char* result;
  } cases[] = {
      {1, 1, SectionDefault, "b"},
      {-1, -1, SectionDefault, "c"},
      {1, 2, SectionDefault, "b,"},
      {1, 2, SectionIncludeLeadingSep, ",b,"},
      {0, 0, SectionIncludeTrailingSep, "a,"},
      {2, 2, SectionSkipEmpty, "c"},
      {0, -1, SectionDefault, "a,b,,c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end) + " flags " + std::to_string(c.flags.toInt()));
    EXPECT_EQ(s.section(R(","), c.start, c.end, c.flags), L(c.result));
  }
  // A range wholly past the last field gives the null string, not an empty one.
  EXPECT_TRUE(s.section(R(","), 5, 6).isNull());
  // Case matters unless the flag is set: "x" alone splits "aXbxc" into "aXb" and "c", while with
  // the flag there are three fields and number 1 is "b".
  EXPECT_EQ(L("aXbxc").section(R("x"), 1, 1), L("c"));
  EXPECT_EQ(L("aXbxc").section(R("x"), 1, 1, SectionCaseInsensitiveSeps), L("b"));
  // Separators are returned as they were matched: two spaces in front and three behind, though one
  // pattern found both.
  EXPECT_EQ(L("one  two   three").section(R("\\s+"), 1, 1, SectionIncludeLeadingSep | SectionIncludeTrailingSep),
            L("  two   "));
}

TEST(StringRegexpTest, Split) {
  EXPECT_EQ(texts(L("a1b22c").split(R("\\d+"))), (std::vector<std::string>{"a", "b", "c"}));
  // A separator at either end has an empty part beyond it, which is kept by default.
  EXPECT_EQ(texts(L("1a2").split(R("\\d"))), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(texts(L("1a2").split(R("\\d"), SkipEmptyParts)), (std::vector<std::string>{"a"}));
  // The empty pattern matches at 0, 1 and 2, so the empty text before the first unit and after the
  // last become parts as well.
  EXPECT_EQ(texts(L("ab").split(R(""))), (std::vector<std::string>{"", "a", "b", ""}));
  // Without a match the whole text is the only part, so an empty string gives one empty part; with
  // SkipEmptyParts it gives no part at all.
  EXPECT_EQ(texts(L("").split(R(","))), (std::vector<std::string>{""}));
  EXPECT_TRUE(L("").split(R(","), SkipEmptyParts).isEmpty());
}

// A \K in a lookbehind puts a match's start before the place it was found:
// the walk gives that match again and again, and count's next try, one unit
// after the start, finds it again. The members take it once and end (they ran
// for ever, or until memory ran out). lastIndexOf and count come first: they
// loop without growing.
TEST(StringRegexpTest, MembersEndOnAMatchThatComesBack) {
  // The match is found at offset 1, behind the first unit, and \K moves its start back to 0, so it
  // covers that unit. Hence split gives "" and "y", and replace turns "xy" into "-y". For count,
  // the second try is made from 1 and reports start 0, which is before it, so the count ends at 1.
  struct Case {
    const char* pattern;
    const char* subject;
    ssize lastIndex;
    ssize count;
    std::vector<std::string> parts;
    const char* section;
    const char* replaced;
  };
  const Case cases[] = {
      {"(?<=\\K.)", "xy", 0, 1, {"", "y"}, "y", "-y"},
      {"(?<=\\Ka)", "ab", 0, 1, {"", "b"}, "b", "-b"},
  };
  // Run under a time limit, because a member that kept taking the same match would not return by
  // itself.
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "the string members over a match that comes back", [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.pattern);
      const RegularExpression re = R(c.pattern);
      const String subject = L(c.subject);
      EXPECT_EQ(subject.lastIndexOf(re), c.lastIndex);
      EXPECT_EQ(subject.count(re), c.count);
      EXPECT_EQ(texts(subject.split(re)), c.parts);
      EXPECT_EQ(subject.section(re, 1, 1), L(c.section));
      String copy = subject;
      EXPECT_EQ(copy.replace(re, L("-")), L(c.replaced));
    }
  });
}

TEST(StringRegexpTest, InvalidExpressionWarnsPerMember) {
  WarningCollector warnings;
  // An open group without its closing parenthesis, which makes the expression invalid.
  const RegularExpression bad = R("(");
  String s = L("abc");
  struct Case {
    // Runs one member on the invalid expression and tells whether it gave its failure value: -1,
    // false, 0, a null string, an empty list or, for replace, the unchanged text.
    std::function<bool()> call;
    const char* warning;
  } cases[] = {
      {[&] { return s.indexOf(bad) == -1; }, "String::indexOf: invalid RegularExpression object"},
      {[&] { return s.lastIndexOf(bad) == -1; }, "String::lastIndexOf: invalid RegularExpression object"},
      {[&] { return !s.contains(bad); }, "String::contains: invalid RegularExpression object"},
      {[&] { return !s.contains(bad, nullptr); }, "String::contains: invalid RegularExpresssion object"},
      {[&] { return s.count(bad) == 0; }, "String::count: invalid RegularExpression object"},
      {[&] { return s.section(bad, 0).isNull(); }, "String::section: invalid RegularExpression object"},
      {[&] { return s.replace(bad, L("x")) == L("abc"); }, "String::replace: invalid RegularExpression object"},
      {[&] { return s.split(bad).isEmpty(); }, "String::split: invalid RegularExpression object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    EXPECT_TRUE(c.call());
    // Each row expects exactly one warning, compared letter for letter, so take must hand over
    // only what came since the previous row. A change to a message in the member has to be made
    // here too.
    EXPECT_EQ(warnings.take(), std::vector<std::string>{c.warning});
    EXPECT_EQ(WarningCollector::lastFile(), "../../common/tools/string");
  }
}

TEST(StringListRegexpTest, FilterAndReplace) {
  StringList list{L("apple"), L("b2"), L("cherry9")};
  const StringList digits = list.filter(R("\\d"));
  EXPECT_EQ(texts(digits), (std::vector<std::string>{"b2", "cherry9"}));
  EXPECT_EQ(digits.at(0).data_ptr(), list.at(1).data_ptr());  // shared, not copied
  // Only elements with a match change: "b2" becomes "2b", and in "cherry9" just the last letter
  // and the digit change places.
  list.replaceInStrings(R("(\\w)(\\d)"), L("\\2\\1"));
  EXPECT_EQ(texts(list), (std::vector<std::string>{"apple", "2b", "cherr9y"}));
}

TEST(StringListRegexpTest, WholeElementSearches) {
  // Elements 0 and 2 contain a "b" too, but the pattern has to match the whole element, so "b"
  // finds only 1 and 3.
  const StringList list{L("abc"), L("b"), L("ab"), L("b")};
  struct Case {
    const char* pattern;
    // A negative from has the size 4 added, so -1 is element 3. With -9 the sum is still negative:
    // indexOf then starts at the first element, while lastIndexOf finds nothing.
    ssize from;
    ssize index;
    ssize lastIndex;
  } cases[] = {
      {"b", 0, 1, -1},
      {"b", -1, 3, 3},
      {"b", 2, 3, 1},
      {"b", 4, -1, 3},   // from past the end: lastIndexOf starts at the last element
      {"b", 99, -1, 3},
      {"a|ab", 0, 2, -1},  // the alternation is grouped before the end anchor
      {"x", 0, -1, -1},
      {"b", -9, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " from " + std::to_string(c.from));
    EXPECT_EQ(list.indexOf(R(c.pattern), c.from), c.index);
    EXPECT_EQ(list.lastIndexOf(R(c.pattern), c.from), c.lastIndex);
  }
  // The case option belongs to the expression, so "AB" passes over "abc" and finds "ab" at 2.
  EXPECT_EQ(list.indexOf(RegularExpression(L("AB"), RegularExpression::CaseInsensitiveOption)), 2);
  EXPECT_EQ(list.indexOf(L("ab")), 2);  // the list's own search by value stays reachable
}

// --- Strings over caller-owned units ---------------------------------------

TEST(StringRawDataTest, FromRawDataSharesTheCallersUnitsUntilUtf16) {
  const unsigned short units[] = {'a', 'b', 'c', 'X'};  // no terminator behind "abc"
  const UnicodeChar* p = reinterpret_cast<const UnicodeChar*>(units);
  // A null pointer gives the null string whatever size comes with it, while a real pointer with
  // size 0 gives an empty string that is not null.
  EXPECT_TRUE(String::fromRawData(nullptr, 3).isNull());
  const String empty = String::fromRawData(p, 0);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_FALSE(empty.isNull());

  String raw = String::fromRawData(p, 3);
  EXPECT_EQ(raw.size(), 3);
  // The string has taken no copy: it reads the caller's array directly, so that array must outlive
  // it.
  EXPECT_EQ(raw.constData(), p);
  EXPECT_EQ(raw, L("abc"));
  // Shares the raw header with raw, so that the call to utf16 below can be seen to change one of
  // the two only.
  String copy = raw;
  // utf16 promises a zero behind the text, and the unit behind these three is 'X', so raw moves to
  // a block of its own with room for three units and the zero: alloc is 4.
  const unsigned short* terminated = raw.utf16();
  EXPECT_NE(terminated, units);
  EXPECT_EQ(terminated[3], 0);
  EXPECT_EQ(raw.data_ptr()->alloc, 4u);
  EXPECT_EQ(std16(raw), u"abc");
  EXPECT_EQ(copy.constData(), p);  // the other copy still views the caller's units
  // Edits copy first: the caller's units are never written.
  copy.append(UnicodeChar('d'));
  EXPECT_EQ(copy, L("abcd"));
  // The appended 'd' would have landed exactly here if the copy had been written in place.
  EXPECT_EQ(units[3], 'X');
}

// The rows cover edits that grow, shrink or keep the length. Those that only shorten at first
// matter most: after truncate or chop there seem to be free units behind the text, but they belong
// to the caller, so the next write must still move to a new block.
TEST(StringRawDataTest, EditsNeverWriteTheCallersUnits) {
  struct Case {
    const char* name;
    std::function<void(String&)> edit;
    const char* result;
  } cases[] = {
      {"append", [](String& s) { s.append(UnicodeChar('!')); }, "abcd!"},
      {"insert", [](String& s) { s.insert(1, UnicodeChar('-')); }, "a-bcd"},
      {"remove", [](String& s) { s.remove(1, 2); }, "ad"},
      {"replace", [](String& s) { s.replace(UnicodeChar('b'), UnicodeChar('B')); }, "aBcd"},
      {"replace text", [](String& s) { s.replace(L("bc"), L("X")); }, "aXd"},
      {"fill shorter", [](String& s) { s.fill(UnicodeChar('z'), 2); }, "zz"},
      {"setUnicode shorter", [](String& s) { s.setUnicode(reinterpret_cast<const UnicodeChar*>(u"xy"), 2); }, "xy"},
      {"truncate then append", [](String& s) { s.truncate(2); s.append(UnicodeChar('q')); }, "abq"},
      {"chop then data", [](String& s) { s.chop(1); s.data()[0] = UnicodeChar('A'); }, "Abc"},
      {"regexp replace", [](String& s) { s.replace(R("[bc]"), L("_")); }, "a__d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new array for each row, with 'Z' behind the four units that the string views.
    unsigned short units[] = {'a', 'b', 'c', 'd', 'Z'};
    String s = String::fromRawData(reinterpret_cast<const UnicodeChar*>(units), 4);
    c.edit(s);
    EXPECT_EQ(s, L(c.result));
    // Reads back all five units, so that both a changed unit and a terminator or appended unit
    // written over the 'Z' would be seen.
    EXPECT_EQ(std16(String(reinterpret_cast<const UnicodeChar*>(units), 5)), u"abcdZ");
  }
}

TEST(StringRawDataTest, SetRawDataReusesAnUnsharedRawHeader) {
  const unsigned short first[] = {'a', 'b'};
  const unsigned short second[] = {'x', 'y', 'z'};
  String s = String::fromRawData(reinterpret_cast<const UnicodeChar*>(first), 2);
  // Kept only to compare addresses: a string that is the sole user of its raw header should point
  // that header at the new units instead of making another.
  const ArrayData* header = s.data_ptr();
  s.setRawData(reinterpret_cast<const UnicodeChar*>(second), 3);
  EXPECT_EQ(s.data_ptr(), header);
  EXPECT_EQ(s, L("xyz"));
  // A shared header gets a new one; the copy keeps viewing the first units.
  String shared = s;
  s.setRawData(reinterpret_cast<const UnicodeChar*>(first), 2);
  EXPECT_NE(s.data_ptr(), header);
  EXPECT_EQ(shared, L("xyz"));
  EXPECT_EQ(s, L("ab"));
  // An owned string becomes raw.
  String owned = L("owned");
  owned.setRawData(reinterpret_cast<const UnicodeChar*>(second), 1);
  // A string that owned its units now reads the caller's, just as one made by fromRawData does.
  EXPECT_EQ(owned.constData(), reinterpret_cast<const UnicodeChar*>(second));
  // A null pointer keeps the unshared header as the empty string. The header
  // has no units of its own: nothing may read or write past it (the
  // sanitizer build checks).
  const ArrayData* kept = s.data_ptr();
  s.setRawData(nullptr, 5);
  EXPECT_EQ(s.data_ptr(), kept);
  EXPECT_FALSE(s.isNull());
  EXPECT_TRUE(s.isEmpty());
  // Even with no units behind the header, the first unit read must be a zero, for callers that
  // take the pointer as terminated text.
  EXPECT_EQ(s.constData()[0].ucs, 0);
  EXPECT_EQ(s.utf16()[0], 0);
  String t = String::fromRawData(reinterpret_cast<const UnicodeChar*>(first), 2);
  t.setRawData(nullptr, 1);
  // Even as the only user, this header has no block that could be narrowed in place; the result
  // must still be an empty array that is not null.
  const ByteArray bytes = t.toLatin1_helper_inplace();
  EXPECT_FALSE(bytes.isNull());
  EXPECT_TRUE(bytes.isEmpty());
  // An append must first find room for the unit, because the header brings none.
  t.append(UnicodeChar('q'));
  EXPECT_EQ(t, L("q"));
  // Any other string becomes fromRawData(nullptr, n): the null string.
  String other = L("other");
  other.setRawData(nullptr, 5);
  EXPECT_TRUE(other.isNull());
}

// Every read of a raw string leaves it over the caller's units: a read
// changes nothing, so threads may read one String at once.
TEST(StringRawDataTest, ReadsLeaveTheStringOverTheCallersUnits) {
  // "Abc\u00E9d" with no terminator right behind it.
  const unsigned short units[] = {'A', 'b', 'c', 0xE9, 'd', 'Z', 0};
  // The same text in a string that owns its units: the reference answer for many of the rows.
  const String owned = u(u"Abc\u00E9d");
  const String tail = u(u"\u00E9d");
  const String prefixText = L("xAbx");
  // The raw string serves as needle too: it is the start of this text and the end of the next one.
  // The view rows take all six units of each.
  const String withBang = u(u"Abc\u00E9d!");
  const String bangWith = u(u"!Abc\u00E9d");
  struct Case {
    const char* name;
    // In the rows "\xE9" "d" is written as two literals, because a hex escape would take the d as
    // one more digit.
    std::function<bool(const String&)> read;  // true when the answer is right
  } cases[] = {
      {"startsWith String", [](const String& s) { return s.startsWith(L("Ab")); }},
      {"startsWith String, insensitive", [](const String& s) { return s.startsWith(L("aB"), CaseInsensitive); }},
      {"startsWith StringRef", [&](const String& s) { return s.startsWith(prefixText.midRef(1, 2)); }},
      {"startsWith Latin1String", [](const String& s) { return s.startsWith(Latin1String("Ab")); }},
      {"startsWith Latin1String, insensitive",
       [](const String& s) { return s.startsWith(Latin1String("aB"), CaseInsensitive); }},
      {"startsWith UnicodeChar", [](const String& s) { return s.startsWith(UnicodeChar('A')); }},
      {"startsWith UnicodeChar, insensitive",
       [](const String& s) { return s.startsWith(UnicodeChar('a'), CaseInsensitive); }},
      {"endsWith String", [&](const String& s) { return s.endsWith(tail); }},
      {"endsWith String, insensitive", [](const String& s) { return s.endsWith(u(u"\u00C9D"), CaseInsensitive); }},
      {"endsWith StringRef", [&](const String& s) { return s.endsWith(owned.rightRef(2)); }},
      {"endsWith Latin1String", [](const String& s) { return s.endsWith(Latin1String("\xE9" "d")); }},
      {"endsWith UnicodeChar", [](const String& s) { return s.endsWith(UnicodeChar('d')); }},
      {"as the needle of startsWith", [&](const String& s) { return withBang.startsWith(s); }},
      {"as the needle of endsWith", [&](const String& s) { return bangWith.endsWith(s); }},
      {"as the needle of StringRef::startsWith",
       [&](const String& s) { return withBang.leftRef(6).startsWith(s); }},
      {"as the needle of StringRef::endsWith", [&](const String& s) { return bangWith.rightRef(6).endsWith(s); }},
      {"lastIndexOf UnicodeChar", [](const String& s) { return s.lastIndexOf(UnicodeChar('c')) == 2; }},
      {"lastIndexOf String", [](const String& s) { return s.lastIndexOf(L("bc")) == 1; }},
      {"count UnicodeChar", [](const String& s) { return s.count(UnicodeChar('b')) == 1; }},
      {"== Latin1String", [](const String& s) { return s == Latin1String("Abc\xE9" "d"); }},
      {"< Latin1String", [](const String& s) { return s < Latin1String("B"); }},
      {"> Latin1String", [](const String& s) { return s > Latin1String("A"); }},
      {"toLatin1", [](const String& s) { return s.toLatin1() == ByteArray("Abc\xE9" "d"); }},
      {"trimStart", [&](const String& s) { return s.trimStart() == owned; }},
      {"trimEnd", [&](const String& s) { return s.trimEnd() == owned; }},
      {"trimmed", [&](const String& s) { return s.trimmed() == owned; }},
      {"simplified", [&](const String& s) { return s.simplified() == owned; }},
      {"leftJustified", [](const String& s) { return s.leftJustified(7, UnicodeChar('.')) == u(u"Abc\u00E9d.."); }},
      {"rightJustified", [](const String& s) { return s.rightJustified(6, UnicodeChar('.')) == u(u".Abc\u00E9d"); }},
      {"repeated", [](const String& s) { return s.repeated(2) == u(u"Abc\u00E9dAbc\u00E9d"); }},
      {"toHtmlEscaped", [&](const String& s) { return s.toHtmlEscaped() == owned; }},
      {"isSimpleText", [](const String& s) { return s.isSimpleText(); }},
      {"isRightToLeft", [](const String& s) { return !s.isRightToLeft(); }},
      {"toUpper", [](const String& s) { return s.toUpper() == u(u"ABC\u00C9D"); }},
      {"toCaseFolded", [](const String& s) { return s.toCaseFolded() == u(u"abc\u00E9d"); }},
      {"normalized", [](const String& s) { return s.normalized(String::NormalizationForm_D) == u(u"Abce\u0301d"); }},
      {"as an argument", [&](const String& s) {
         // multiArg takes an array of pointers to strings, so the raw string itself is read when
         // %1 is replaced.
         const String* args[] = {&s};
         return L("<%1>").multiArg(1, args) == u(u"<Abc\u00E9d>");
       }},
      {"jhash", [&](const String& s) { return jhash(s, 7) == jhash(owned, 7); }},
      {"vk_hash", [&](const String& s) { return vk_hash(s) == vk_hash(owned); }},
      {"StringMatcher::indexIn", [](const String& s) { return StringMatcher(u(u"c\u00E9")).indexIn(s, 0) == 2; }},
      {"RegularExpression::escape",
       [&](const String& s) { return RegularExpression::escape(s) == RegularExpression::escape(owned); }},
      {"matchesWildcard", [](const String& s) { return s.matchesWildcard(L("Ab*")); }},
      {"as a wildcard", [&](const String& s) { return owned.matchesWildcard(s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so a read that replaced the header cannot affect the rows after it.
    const String raw = String::fromRawData(reinterpret_cast<const UnicodeChar*>(units), 5);
    const ArrayData* header = raw.data_ptr();
    EXPECT_TRUE(c.read(raw));
    // The right answer alone is not enough: a read that first copied the text would give it too,
    // but would leave the string with another header and other units.
    EXPECT_EQ(raw.data_ptr(), header);
    EXPECT_EQ(raw.constData(), reinterpret_cast<const UnicodeChar*>(units));
  }
}

// The wildcard matcher reads up to a zero unit; the units behind a raw string
// need not end there.
TEST(StringRawDataTest, WildcardsReadARawStringToItsSizeOnly) {
  // The string takes the five units of "*.txt"; the '!' comes before the zero, so a read up to the
  // zero would see "*.txt!". In the same way the name would read "notes.txtX" instead of
  // "notes.txt".
  const unsigned short pattern[] = {'*', '.', 't', 'x', 't', '!', 0};
  const unsigned short name[] = {'n', 'o', 't', 'e', 's', '.', 't', 'x', 't', 'X', 0};
  const String wildcard = String::fromRawData(reinterpret_cast<const UnicodeChar*>(pattern), 5);
  const String text = String::fromRawData(reinterpret_cast<const UnicodeChar*>(name), 9);
  // Reading past either size alone would already make this fail, since "notes.txt" does not end in
  // "!" and "notes.txtX" does not end in ".txt".
  EXPECT_TRUE(text.matchesWildcard(wildcard));
  EXPECT_TRUE(text.matchesWildcard(L("notes.txt")));
  // The ? needs one more character, which only the 'X' behind the name could supply.
  EXPECT_FALSE(text.matchesWildcard(L("notes.txt?")));
  EXPECT_TRUE(L("a.txt").matchesWildcard(wildcard));
  // This would match if the pattern were read up to the '!'.
  EXPECT_FALSE(L("a.txt!").matchesWildcard(wildcard));
}

// Two threads test one raw string's prefix at once, round after round: a
// read that replaced the string's header would race the other reader (and
// both would release the raw header).
TEST(StringRawDataTest, TwoThreadsTestOneRawStringsPrefixAtOnce) {
  // Without a zero at the end, a startsWith that wanted terminated text would have to copy the
  // units and so replace the header.
  const unsigned short units[] = {'p', 'r', 'e', 'f', 'i', 'x'};
  const UnicodeChar* p = reinterpret_cast<const UnicodeChar*>(units);
  const String prefix = L("pre");
  constexpr int kRounds = 4000;
  // Written by the main thread only, and only while both readers wait for the next round; the two
  // counters below keep that order, as the string has no lock.
  String raw;
  std::atomic<int> round{0};     // the last round the readers may start
  std::atomic<int> finished{0};  // reads done, over all rounds
  std::atomic<int> wrong{0};
  auto reader = [&] {
    for (int r = 1; r <= kRounds; ++r) {
      while (round.load(std::memory_order_acquire) < r) std::this_thread::yield();
      // Both readers get here in the same round on the same String object, which is the overlap
      // under test.
      if (!raw.startsWith(prefix)) wrong.fetch_add(1, std::memory_order_relaxed);
      // Reports the read as done. The main thread waits until the sum is 2 * r, so it sees both
      // reads finished before it assigns raw again.
      finished.fetch_add(1, std::memory_order_acq_rel);
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  int moved = 0;
  for (int r = 1; r <= kRounds; ++r) {
    raw = String::fromRawData(p, 6);
    // The release store comes after the assignment to raw and pairs with the acquire load in the
    // readers: one that sees round r also sees that round's string.
    round.store(r, std::memory_order_release);
    while (finished.load(std::memory_order_acquire) < 2 * r) std::this_thread::yield();
    // Both reads are over and the next round has not begun, so nobody else uses raw here. Another
    // address means that a read moved the string off the caller's units.
    if (raw.constData() != p) ++moved;
  }
  first.join();
  second.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(0, moved);
}

TEST(StringRawDataTest, Local8BitHelperReturnsTheHeader) {
  // The function returns a bare header, and the String built from it takes it over. The size -1
  // means up to the zero byte; the six bytes are decoded as UTF-8 and give four units, as each of
  // the last two letters takes two bytes.
  String s(String::fromLocal8Bit_helperD("gr\xC3\xBC\xC3\x9F", -1));
  EXPECT_EQ(std16(s), u"gr\u00FC\u00DF");
  // A null pointer gives the null string, while "" gives an empty one that is not null.
  EXPECT_TRUE(String(String::fromLocal8Bit_helperD(nullptr)).isNull());
  const String empty(String::fromLocal8Bit_helperD("", -1));
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_FALSE(empty.isNull());
}

TEST(StringRawDataTest, InPlaceLatin1ReusesTheOnlyOwnersBlock) {
  String s = u(u"caf\u00E9\u20AC!");
  // Kept as an untyped address, because the block starts out with a String and is then expected in
  // a ByteArray.
  const void* block = s.data_ptr();
  const ByteArray bytes = s.toLatin1_helper_inplace();
  // The block has passed to the byte array, so the string must let go of it and is null
  // afterwards.
  EXPECT_TRUE(s.isNull());
  EXPECT_EQ(bytes.data_ptr(), block);
  // U+00E9 fits in one byte and becomes 0xE9; the euro sign does not and becomes '?'.
  EXPECT_EQ(bytes, ByteArray("caf\xE9?!"));
  // The text now takes half the space, so the zero has to be put behind the last byte; the old one
  // is further on in the block.
  EXPECT_EQ(bytes.constData()[bytes.size()], '\0');
  // A shared string is converted into a new array.
  String shared = L("abc");
  // With a second owner, narrowing in place would destroy the text of other, so the bytes have to
  // go into a block of their own.
  const String other = shared;
  const ByteArray copied = shared.toLatin1_helper_inplace();
  EXPECT_NE(copied.data_ptr(), other.data_ptr());
  EXPECT_EQ(copied, ByteArray("abc"));
  EXPECT_EQ(other, L("abc"));
  String null;
  EXPECT_TRUE(null.toLatin1_helper_inplace().isNull());
}

}  // namespace
}  // namespace VKX
