/*
 * Streams option sets, expressions and match results into a Debug and compares the exact text,
 * trailing blanks included. Each table row pairs a lambda that fills a Debug with the text
 * expected from it; the loop runs them through Text and names the row when one differs.
 */
#include "common/logging/regular_expression_debug.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/text/string_conversion.h"

namespace VKX {
namespace {

String L(const char* s) { return String::fromLatin1_helper(s); }

// The Debug goes to fill by reference, so the text streamed into it can still be read here
// afterwards.
std::string Text(const std::function<void(Debug&)>& fill) {
  Debug d(VkDebugMsg, MessageLogContext());
  d.discard();
  fill(d);
  const ByteArray b = d.textForTesting().toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

TEST(RegularExpressionDebugTest, Writers) {
  struct Case {
    const char* name;
    std::function<void(Debug&)> fill;
    const char* text;
  };
  // In the match row (x)? takes no part, so group 1 prints as (-1, -1, ).
  const Case cases[] = {
      {"no options", [](Debug& d) { d << RegularExpression::PatternOptions(); },
       "RegularExpression::PatternOptions(NoPatternOption) "},
      {"two options",
       [](Debug& d) {
         // Named in the opposite order to the expected text, since an OR keeps no order.
         d << (RegularExpression::MultilineOption | RegularExpression::CaseInsensitiveOption);
       },
       "RegularExpression::PatternOptions(CaseInsensitiveOption|MultilineOption) "},
      {"expression",
       [](Debug& d) { d << RegularExpression(L("ab"), RegularExpression::CaseInsensitiveOption); },
       "RegularExpression(ab, RegularExpression::PatternOptions(CaseInsensitiveOption) )  "},
      {"match",
       [](Debug& d) { d << RegularExpression(L("(x)?(b)")).match(L("abc")); },
       "RegularExpressionMatch(Valid, has match: 0:(1, 2, b), 1:(-1, -1, ), 2:(1, 2, b)) "},
      {"partial",
       [](Debug& d) {
         // The subject ends after ab, a beginning of abc, hence the partial match from 1 to 3.
         d << RegularExpression(L("abc")).match(L("xab"), 0, RegularExpression::MatchTypePartialHard);
       },
       "RegularExpressionMatch(Valid, has partial match: (1, 3, ab)) "},
      {"no match", [](Debug& d) { d << RegularExpression(L("z")).match(L("abc")); },
       "RegularExpressionMatch(Valid, no match) "},
      {"invalid", [](Debug& d) { d << RegularExpression(L("a")).match(L("abc"), 9); },
       "RegularExpressionMatch(Invalid) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(c.fill), c.text);
  }
}

}  // namespace
}  // namespace VKX
