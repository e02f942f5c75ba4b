/*
 * Checks the StringList operations on small lists and, beside the resulting texts, how storage is
 * handled: the exact capacity of a join, which results are null and which merely empty, and
 * whether lists and strings are still shared afterwards. Helpers turn literals into lists and
 * lists into UTF-16 vectors, so a failure compares plain values.
 */
#include "common/text/string_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

String L1(const char* s) { return String(0, UnicodeChar(' ')).append(Latin1String(s)); }

StringList listOf(std::initializer_list<const char*> items) {
  StringList l;
  for (const char* s : items) l.append(L1(s));
  return l;
}

std::vector<std::u16string> itemsOf(const StringList& l) {
  std::vector<std::u16string> out;
  for (const String& s : l) out.push_back(std16(s));
  return out;
}

TEST(StringListTest, Join) {
  EXPECT_EQ(L1("a, b, c"), listOf({"a", "b", "c"}).join(L1(", ")));
  const StringList one = listOf({"only"});
  EXPECT_EQ(L1("only"), one.join(L1(", ")));
  // Two empty strings and an empty separator add up to length 0, which gives the null string; the
  // '-' below makes the total 1.
  EXPECT_TRUE(listOf({"", ""}).join(String()).isNull());
  EXPECT_EQ(L1("-"), listOf({"", ""}).join(UnicodeChar('-')));
  EXPECT_TRUE(StringList().join(L1(",")).isNull());
  const String joined = listOf({"ab", "cd"}).join(L1("+"));
  // Four units of text and one separator: the block is sized exactly, with no room to grow.
  EXPECT_EQ(5, joined.capacity());
  EXPECT_TRUE(joined.data_ptr()->keepCapacity);
}

TEST(StringListTest, JoinWithASeparatorLengthButNoUnits) {
  // The separator's length counts towards the total even without units to
  // put in: empty strings joined so give the empty string, not the null one.
  const StringList empties = listOf({"", ""});
  const String joined = privt::StringList_join(&empties, nullptr, 1);
  EXPECT_FALSE(joined.isNull());
  EXPECT_TRUE(joined.isEmpty());
  EXPECT_EQ(1, joined.capacity());
  EXPECT_TRUE(privt::StringList_join(&empties, nullptr, 0).isNull());
  // A negative length counts as 0, so the total is 0 and the result is null again.
  EXPECT_TRUE(privt::StringList_join(&empties, nullptr, -3).isNull());
  const StringList ab = listOf({"a", "b"});
  // The two separator units are counted in the reserved size but not written, so just the texts
  // remain.
  EXPECT_EQ(L1("ab"), privt::StringList_join(&ab, nullptr, 2));
}

TEST(StringListTest, RemoveDuplicates) {
  StringList l = listOf({"a", "b", "a", "c", "b"});
  // This second owner shows that removing elements from l leaves other holders of the data
  // untouched.
  const StringList shared = l;
  EXPECT_EQ(2, l.removeDuplicates());
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), itemsOf(l));
  EXPECT_EQ(5, shared.size());
  StringList unique = listOf({"x", "y"});
  const StringList before = unique;
  EXPECT_EQ(0, unique.removeDuplicates());
  // Without duplicates nothing is written, so the list must not have detached.
  EXPECT_TRUE(unique.isSharedWith(before));
  StringList empty;
  EXPECT_EQ(0, empty.removeDuplicates());
}

TEST(StringListTest, FilterContainsSortReplace) {
  const StringList l = listOf({"Alpha", "beta", "alps", "gamma"});
  const StringList f = l.filter(L1("AL"), CaseInsensitive);
  EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"alps"}), itemsOf(f));
  // Equal data pointers prove that the filtered list shares the string and did not copy its text.
  EXPECT_EQ(l.at(0).data_ptr(), f.at(0).data_ptr());
  EXPECT_EQ(1, l.filter(L1("al")).size());

  const StringList abc = listOf({"abc"});
  EXPECT_TRUE(abc.contains(L1("ABC"), CaseInsensitive));
  EXPECT_FALSE(abc.contains(L1("ABC")));
  // The whole element has to be equal; a part of it is not enough.
  EXPECT_FALSE(abc.contains(L1("ab"), CaseInsensitive));

  StringList s = listOf({"C", "b", "A"});
  s.sort(CaseInsensitive);
  EXPECT_EQ((std::vector<std::u16string>{u"A", u"b", u"C"}), itemsOf(s));
  s.sort();
  // Case-sensitive order follows the code units, and 'C' (0x43) comes before 'b' (0x62).
  EXPECT_EQ((std::vector<std::u16string>{u"A", u"C", u"b"}), itemsOf(s));
  EXPECT_TRUE(caseInsensitiveLessThan(L1("a"), L1("B")));

  StringList r = listOf({"a.txt", "b.TXT"});
  r.replaceInStrings(L1(".txt"), L1(".log"), CaseInsensitive);
  EXPECT_EQ((std::vector<std::u16string>{u"a.log", u"b.log"}), itemsOf(r));
}

}  // namespace
}  // namespace VKX
