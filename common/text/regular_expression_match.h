// Results of VKX::RegularExpression runs.
//
// RegularExpressionMatch: one run's result, never changed once made; copies
// share it and may be read from several threads. Offsets are UTF-16 unit
// indices into the subject; group 0 is the whole match. Out-of-range group
// numbers, unset groups and unknown names give null strings, -1 offsets and
// 0 lengths; only an empty name warns.
//
// RegularExpressionMatchIterator walks all matches of one subject; after an
// empty match the next attempt seeks a non-empty match at the same place
// before moving on by one character, and after a partial match it goes on
// from the partial match's end. The walk ends at a run without match, at the
// first result that repeats one it has already given (same start, end and
// kind), or at one that ends before the result before it.
// Copies advance independently (next() detaches); one iterator object is
// advanced from one thread at a time. A StringRef from capturedRef() views
// the subject copy inside the result: it is valid while a match holding that
// result lives.
#ifndef COMMON_TEXT_REGULAR_EXPRESSION_MATCH_H_
#define COMMON_TEXT_REGULAR_EXPRESSION_MATCH_H_

#include "common/text/regular_expression.h"
#include "common/text/string_list.h"
#include "common/text/string_ref.h"
#include "common/tools/shared_data_pointer.h"

namespace VKX {

class RegularExpressionMatchPrivate;
class RegularExpressionMatchIteratorPrivate;

class RegularExpressionMatch {
 public:
  // Valid, without match: a default expression over the null subject.
  RegularExpressionMatch();
  explicit RegularExpressionMatch(RegularExpressionMatchPrivate& d);
  RegularExpressionMatch(const RegularExpressionMatch& other);
  RegularExpressionMatch& operator=(const RegularExpressionMatch& other);
  // A moved-from match may only be assigned to or destroyed.
  RegularExpressionMatch(RegularExpressionMatch&& other) noexcept;
  RegularExpressionMatch& operator=(RegularExpressionMatch&& other) noexcept;
  ~RegularExpressionMatch();

  bool isValid() const;
  bool hasMatch() const;
  bool hasPartialMatch() const;
  RegularExpression regularExpression() const;
  RegularExpression::MatchType matchType() const;
  RegularExpression::MatchOptions matchOptions() const;
  int lastCapturedIndex() const;  // -1 without match, 0 for a partial match

  String captured(int n = 0) const;
  StringRef capturedRef(int n = 0) const;
  int capturedStart(int n = 0) const;
  int capturedLength(int n = 0) const;
  int capturedEnd(int n = 0) const;
  StringList capturedTexts() const;

  String captured(const String& name) const;
  StringRef capturedRef(const String& name) const;
  int capturedStart(const String& name) const;
  int capturedLength(const String& name) const;
  int capturedEnd(const String& name) const;

  const RegularExpressionMatchPrivate* privateData() const { return d_.data(); }

 private:
  ExplicitlySharedDataPointer<RegularExpressionMatchPrivate> d_;
};

class RegularExpressionMatchIterator {
 public:
  // Valid, with no next.
  RegularExpressionMatchIterator();
  explicit RegularExpressionMatchIterator(RegularExpressionMatchIteratorPrivate& d);
  RegularExpressionMatchIterator(const RegularExpressionMatchIterator& other);
  RegularExpressionMatchIterator& operator=(const RegularExpressionMatchIterator& other);
  ~RegularExpressionMatchIterator();

  bool isValid() const;
  bool hasNext() const;
  // At the end both warn and return the result that ended the walk.
  RegularExpressionMatch next();
  RegularExpressionMatch peekNext() const;

  RegularExpression regularExpression() const;
  RegularExpression::MatchType matchType() const;
  RegularExpression::MatchOptions matchOptions() const;

 private:
  SharedDataPointer<RegularExpressionMatchIteratorPrivate> d_;
};

}  // namespace VKX

#endif  // COMMON_TEXT_REGULAR_EXPRESSION_MATCH_H_
