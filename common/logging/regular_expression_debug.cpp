/*
 * Prints regular expression options, expressions and match results to a Debug stream. Each
 * operator switches spacing off so that its pieces join up, writes them through the small helpers,
 * and switches spacing on again before it returns the stream. The expression operator reuses the
 * one for options.
 */
#include "common/logging/regular_expression_debug.h"

namespace VKX {

namespace {

struct OptionName {
  RegularExpression::PatternOption option;
  const char* name;
};
// The order here is the order in which the names are printed.
constexpr OptionName kOptionNames[] = {
    {RegularExpression::CaseInsensitiveOption, "CaseInsensitiveOption"},
    {RegularExpression::DotMatchesEverythingOption, "DotMatchesEverythingOption"},
    {RegularExpression::MultilineOption, "MultilineOption"},
    {RegularExpression::ExtendedPatternSyntaxOption, "ExtendedPatternSyntaxOption"},
    {RegularExpression::InvertedGreedinessOption, "InvertedGreedinessOption"},
    {RegularExpression::DontCaptureOption, "DontCaptureOption"},
    {RegularExpression::UseUnicodePropertiesOption, "UseUnicodePropertiesOption"},
};

void put(Debug& debug, const String& text) {
  debug.putString(text, false);
  debug.autoSpace();
}

void put(Debug& debug, const char* text) { put(debug, String::fromLatin1_helper(text)); }

// Passes magnitude and sign separately. Negating in unsigned 64-bit arithmetic avoids the overflow
// that -n has for the smallest int: -2147483648 gives 2147483648.
void putNumber(Debug& debug, int n) {
  debug.putNumber(n < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(n)) : static_cast<uint64_t>(n), n < 0);
  debug.autoSpace();
}

}  // namespace

Debug operator<<(Debug debug, RegularExpression::PatternOptions options) {
  debug.spacingOff();
  String names;
  // No bit is set, so the loop would find no name; this case gets one of its own.
  if (options.toInt() == 0) {
    names = String::fromLatin1_helper("NoPatternOption");
  } else {
    for (const OptionName& o : kOptionNames) {
      if (options.toInt() & o.option) {
        names.append(Latin1String(o.name));
        names.append(UnicodeChar('|'));
      }
    }
    // Removes the bar after the last name: "CaseInsensitiveOption|MultilineOption|" loses its
    // final character.
    names.chop(1);
  }
  put(debug, "RegularExpression::PatternOptions(");
  put(debug, names);
  put(debug, ")");
  debug.spacingOn();
  return debug;
}

Debug operator<<(Debug debug, const RegularExpression& re) {
  debug.spacingOff();
  put(debug, "RegularExpression(");
  put(debug, re.pattern());
  put(debug, ", ");
  debug << re.patternOptions();
  put(debug, ")");
  debug.spacingOn();
  return debug;
}

Debug operator<<(Debug debug, const RegularExpressionMatch& match) {
  debug.spacingOff();
  put(debug, "RegularExpressionMatch(");
  if (!match.isValid()) {
    // Carries its own closing parenthesis because this branch returns early.
    put(debug, "Invalid)");
    debug.spacingOn();
    return debug;
  }
  put(debug, "Valid");
  if (match.hasMatch()) {
    put(debug, ", has match: ");
    // The last index is included, and entry 0 is the whole match. A match from 1 to 3 starts as
    // "0:(1, 3, ", followed by its text.
    for (int i = 0; i <= match.lastCapturedIndex(); ++i) {
      if (i > 0) put(debug, ", ");
      putNumber(debug, i);
      put(debug, ":(");
      putNumber(debug, match.capturedStart(i));
      put(debug, ", ");
      putNumber(debug, match.capturedEnd(i));
      put(debug, ", ");
      debug << match.captured(i);
      put(debug, ")");
    }
  } else if (match.hasPartialMatch()) {
    // A partial match reports only entry 0, without an index in front.
    put(debug, ", has partial match: (");
    putNumber(debug, match.capturedStart(0));
    put(debug, ", ");
    putNumber(debug, match.capturedEnd(0));
    put(debug, ", ");
    debug << match.captured(0);
    put(debug, ")");
  } else {
    put(debug, ", no match");
  }
  put(debug, ")");
  debug.spacingOn();
  return debug;
}

}  // namespace VKX
