// VKX::RegularExpression: Perl-compatible regular expressions over UTF-16
// String text, on the system's PCRE 16-bit library.
//
// A value class: copies share one private, which compiles the pattern on
// first need, studies it (with PCRE's JIT unless VKX_ENABLE_REGEXP_JIT is a
// number that reads 0) once it has served ten matches, and keeps the result
// for every copy. Setters detach, so they never disturb other copies or the
// results already made. One expression and its copies may be matched from
// several threads at once; one RegularExpression object is set from one
// thread at a time. Runs without the JIT are limited to the machine stack the
// calling thread has left: a subject too deep for it gives a result that is
// not valid and a warning, never a crash. Misuse warns through
// common/report and gives a not-valid result.
#ifndef COMMON_TEXT_REGULAR_EXPRESSION_H_
#define COMMON_TEXT_REGULAR_EXPRESSION_H_

#include "common/global/flags.h"
#include "common/text/string.h"
#include "common/tools/shared_data_pointer.h"

namespace VKX {

class RegularExpressionPrivate;
class RegularExpressionMatch;
class RegularExpressionMatchIterator;

class RegularExpression {
 public:
  enum PatternOption {
    NoPatternOption = 0x00,
    CaseInsensitiveOption = 0x01,
    DotMatchesEverythingOption = 0x02,
    MultilineOption = 0x04,
    ExtendedPatternSyntaxOption = 0x08,
    InvertedGreedinessOption = 0x10,
    DontCaptureOption = 0x20,
    UseUnicodePropertiesOption = 0x40,
  };
  using PatternOptions = Flags<PatternOption>;

  enum MatchType {
    MatchTypeNormal = 0,
    MatchTypePartialSoft = 1,  // a partial match only when no complete one exists
    MatchTypePartialHard = 2,  // the first partial match found is reported
    MatchTypeNone = 3,         // nothing is run: a valid result without match
  };
  enum MatchOption {
    MatchOptionNone = 0x0,
    MatchOptionAnchored = 0x1,  // the match must start at the offset
  };
  using MatchOptions = Flags<MatchOption>;

  RegularExpression();
  explicit RegularExpression(const String& pattern, PatternOptions options = NoPatternOption);
  // Shares `d` (a result's way back to its expression).
  explicit RegularExpression(RegularExpressionPrivate& d);
  RegularExpression(const RegularExpression& other);
  RegularExpression& operator=(const RegularExpression& other);
  ~RegularExpression();

  String pattern() const;
  void setPattern(const String& pattern);
  PatternOptions patternOptions() const;
  void setPatternOptions(PatternOptions options);

  // These compile first.
  bool isValid() const;
  int captureCount() const;              // -1 for an invalid pattern
  String errorString() const;            // "no error" for a valid pattern
  int patternErrorOffset() const;        // -1 for a valid pattern
  // Indexed by group number; unnamed groups (and index 0) are null strings.
  StringList namedCaptureGroups() const;

  // A negative offset counts from the end of the subject.
  RegularExpressionMatch match(const String& subject, int offset = 0, MatchType matchType = MatchTypeNormal,
                               MatchOptions matchOptions = MatchOptionNone) const;
  RegularExpressionMatchIterator globalMatch(const String& subject, int offset = 0,
                                             MatchType matchType = MatchTypeNormal,
                                             MatchOptions matchOptions = MatchOptionNone) const;

  // Same private, or equal pattern texts and options.
  bool operator==(const RegularExpression& other) const;
  bool operator!=(const RegularExpression& other) const { return !(*this == other); }

  // Every unit but ASCII letters, digits and '_' escaped; NUL as "\0".
  static String escape(const String& text);

  // The shared private, for the library's string and list members that
  // compile and run it directly.
  RegularExpressionPrivate* privateData() const { return d_.data(); }

 private:
  void detach();

  ExplicitlySharedDataPointer<RegularExpressionPrivate> d_;
};

VKX_DECLARE_OPERATORS_FOR_FLAGS(RegularExpression::PatternOptions)
VKX_DECLARE_OPERATORS_FOR_FLAGS(RegularExpression::MatchOptions)

}  // namespace VKX

#endif  // COMMON_TEXT_REGULAR_EXPRESSION_H_
