// Text search over UTF-16 units.
//
// VKX::StringMatcher is a reusable Boyer-Moore-Horspool searcher with a
// 256-entry skip table keyed by the low byte of each (folded) unit. findString
// picks it for long texts (over 500 units) and needles of 6 or more units, and
// a rolling-hash scan otherwise. Case-insensitive searches compare simple case
// foldings; in text searches a surrogate pair is folded as one code point.
// A matcher made from a unit pointer does not own the units: the caller keeps
// them alive. Matchers are values; one object is not guarded against
// concurrent writes.
#ifndef COMMON_TEXT_STRING_MATCHER_H_
#define COMMON_TEXT_STRING_MATCHER_H_

#include "common/text/string.h"

namespace VKX {

class StringMatcher {
 public:
  StringMatcher() noexcept;
  StringMatcher(const String& pattern, CaseSensitivity cs = CaseSensitive);
  StringMatcher(const UnicodeChar* uc, ssize len, CaseSensitivity cs = CaseSensitive);
  StringMatcher(const StringMatcher& other);
  StringMatcher& operator=(const StringMatcher& other);
  ~StringMatcher() = default;

  void setPattern(const String& pattern);
  String pattern() const;
  void setCaseSensitivity(CaseSensitivity cs);
  CaseSensitivity caseSensitivity() const noexcept { return caseSensitivity_; }

  ssize indexIn(const String& str, ssize from = 0) const;
  ssize indexIn(const UnicodeChar* str, ssize length, ssize from = 0) const;

  const unsigned char* skipTableForTesting() const noexcept { return p_.skipTable; }

 private:
  void updateSkipTable();

  String patternString_;
  CaseSensitivity caseSensitivity_;
  union {
    unsigned int data_[256];
    struct {
      unsigned char skipTable[256];
      const unsigned short* patternData;
      ssize patternLength;
    } p_;
  };
};

// Builds the skip table of a pattern of m units.
void sm_build_table(const unsigned short* pattern, ssize m, unsigned char* table, CaseSensitivity cs) noexcept;
// Skip-table search from `from` (>= 0); the match index or -1.
ssize sm_find(const unsigned short* text, ssize l, ssize from, const unsigned short* pattern, ssize m,
              const unsigned char* skipTable, CaseSensitivity cs) noexcept;
// Forward search of needle; a negative from counts from the end.
ssize findString(const UnicodeChar* text, ssize l, ssize from, const UnicodeChar* needle, ssize m,
                 CaseSensitivity cs) noexcept;
ssize findChar(const UnicodeChar* text, ssize l, UnicodeChar ch, ssize from, CaseSensitivity cs) noexcept;
// Backward search; from is the last start position tried.
ssize lastIndexOfHelper(const unsigned short* text, ssize from, const unsigned short* needle, ssize m,
                        CaseSensitivity cs) noexcept;

}  // namespace VKX

#endif  // COMMON_TEXT_STRING_MATCHER_H_
