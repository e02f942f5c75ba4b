#include "common/text/regular_expression_match.h"

#include <utility>

#include "common/report/report.h"
#include "common/text/regular_expression_p.h"

#define VK_REGEXP_REPORT() ::VKX::Report("../../common/tools/regularexpression", __LINE__, __PRETTY_FUNCTION__)

namespace VKX {

// --- RegularExpressionMatchPrivate -----------------------------------------

RegularExpressionMatchPrivate::RegularExpressionMatchPrivate(const RegularExpression& re, const String& subject,
                                                             RegularExpression::MatchType matchType,
                                                             RegularExpression::MatchOptions matchOptions, int n)
    : regularExpression(re), subject(subject), matchType(matchType), matchOptions(matchOptions) {
  if (n > 0) capturedOffsets.resize(static_cast<ssize>(n) * 3);
}

RegularExpressionMatch RegularExpressionMatchPrivate::nextMatch() const {
  RegularExpressionPrivate* re = regularExpression.privateData();
  const int end = capturedOffsets.at(1);
  RegularExpressionMatchPrivate* next = re->doMatch(subject, end, matchType, matchOptions, false, this);
  // Where a result ends at the end of the subject, every later run starts
  // there too, and the walk cannot advance any more. It ends where the next
  // run could only give back what came before: a partial match that gives
  // itself again, or an empty match whose run for a non-empty one finds only
  // a partial match (the run from that partial match's end gives the empty
  // match again, and so on for ever).
  if (end >= subject.size() && next->hasPartialMatch &&
      ((hasMatch && capturedOffsets.at(0) == end) ||
       (hasPartialMatch && next->capturedOffsets.at(0) == capturedOffsets.at(0) && next->capturedOffsets.at(1) == end))) {
    delete next;
    next = new RegularExpressionMatchPrivate(regularExpression, subject, matchType, matchOptions, 0);
    next->isValid = true;
  }
  return RegularExpressionMatch(*next);
}

// --- RegularExpressionMatch ------------------------------------------------

namespace {

RegularExpressionMatchPrivate* defaultMatchPrivate() {
  auto* d = new RegularExpressionMatchPrivate(RegularExpression(), String(), RegularExpression::MatchTypeNone,
                                              RegularExpression::MatchOptionNone, 0);
  d->isValid = true;
  return d;
}

}  // namespace

RegularExpressionMatch::RegularExpressionMatch() : d_(defaultMatchPrivate()) {}
RegularExpressionMatch::RegularExpressionMatch(RegularExpressionMatchPrivate& d) : d_(&d) {}
RegularExpressionMatch::RegularExpressionMatch(const RegularExpressionMatch& other) = default;
RegularExpressionMatch& RegularExpressionMatch::operator=(const RegularExpressionMatch& other) = default;
RegularExpressionMatch::RegularExpressionMatch(RegularExpressionMatch&& other) noexcept = default;
RegularExpressionMatch& RegularExpressionMatch::operator=(RegularExpressionMatch&& other) noexcept = default;
RegularExpressionMatch::~RegularExpressionMatch() = default;

bool RegularExpressionMatch::isValid() const { return d_->isValid; }
bool RegularExpressionMatch::hasMatch() const { return d_->hasMatch; }
bool RegularExpressionMatch::hasPartialMatch() const { return d_->hasPartialMatch; }
RegularExpression RegularExpressionMatch::regularExpression() const { return d_->regularExpression; }
RegularExpression::MatchType RegularExpressionMatch::matchType() const { return d_->matchType; }
RegularExpression::MatchOptions RegularExpressionMatch::matchOptions() const { return d_->matchOptions; }
int RegularExpressionMatch::lastCapturedIndex() const { return d_->capturedCount - 1; }

int RegularExpressionMatch::capturedStart(int n) const {
  if (n < 0 || n >= d_->capturedCount) return -1;
  return d_->capturedOffsets.at(2 * static_cast<ssize>(n));
}

int RegularExpressionMatch::capturedEnd(int n) const {
  if (n < 0 || n >= d_->capturedCount) return -1;
  return d_->capturedOffsets.at(2 * static_cast<ssize>(n) + 1);
}

int RegularExpressionMatch::capturedLength(int n) const {
  if (n < 0 || n >= d_->capturedCount) return 0;
  return capturedEnd(n) - capturedStart(n);
}

String RegularExpressionMatch::captured(int n) const {
  const int start = capturedStart(n);
  if (start == -1) return String();
  return d_->subject.mid(start, capturedEnd(n) - start);
}

StringRef RegularExpressionMatch::capturedRef(int n) const {
  const int start = capturedStart(n);
  if (start == -1) return StringRef();
  return d_->subject.midRef(start, capturedEnd(n) - start);
}

StringList RegularExpressionMatch::capturedTexts() const {
  StringList texts;
  for (int i = 0; i < d_->capturedCount; ++i) texts.append(captured(i));
  return texts;
}

namespace {

// The group number of `name`, or -1; an empty name warns with `text`.
int groupForName(const RegularExpressionMatchPrivate* d, const String& name, const char* text) {
  if (name.isEmpty()) {
    VK_REGEXP_REPORT().warning("%s", text);
    return -1;
  }
  const RegularExpressionPrivate* re = d->regularExpression.privateData();
  if (re->compiledPattern == nullptr) return -1;
  return re->captureIndexForName(name);
}

}  // namespace

String RegularExpressionMatch::captured(const String& name) const {
  const int n = groupForName(d_.data(), name, "RegularExpressionMatch::captured: empty capturing group name passed");
  return n < 0 ? String() : captured(n);
}

StringRef RegularExpressionMatch::capturedRef(const String& name) const {
  const int n =
      groupForName(d_.data(), name, "RegularExpressionMatch::capturedRef: empty capturing group name passed");
  return n < 0 ? StringRef() : capturedRef(n);
}

int RegularExpressionMatch::capturedStart(const String& name) const {
  const int n =
      groupForName(d_.data(), name, "RegularExpressionMatch::capturedStart: empty capturing group name passed");
  return n < 0 ? -1 : capturedStart(n);
}

int RegularExpressionMatch::capturedLength(const String& name) const {
  const int n =
      groupForName(d_.data(), name, "RegularExpressionMatch::capturedLength: empty capturing group name passed");
  return n < 0 ? 0 : capturedLength(n);
}

int RegularExpressionMatch::capturedEnd(const String& name) const {
  const int n =
      groupForName(d_.data(), name, "RegularExpressionMatch::capturedEnd: empty capturing group name passed");
  return n < 0 ? -1 : capturedEnd(n);
}

// --- RegularExpressionMatchIterator ----------------------------------------

RegularExpressionMatchIterator::RegularExpressionMatchIterator()
    : d_(new RegularExpressionMatchIteratorPrivate(RegularExpression(), RegularExpression::MatchTypeNone,
                                                   RegularExpression::MatchOptionNone, RegularExpressionMatch())) {}
RegularExpressionMatchIterator::RegularExpressionMatchIterator(RegularExpressionMatchIteratorPrivate& d) : d_(&d) {}
RegularExpressionMatchIterator::RegularExpressionMatchIterator(const RegularExpressionMatchIterator& other) = default;
RegularExpressionMatchIterator& RegularExpressionMatchIterator::operator=(
    const RegularExpressionMatchIterator& other) = default;
RegularExpressionMatchIterator::~RegularExpressionMatchIterator() = default;

bool RegularExpressionMatchIterator::isValid() const { return d_->next.isValid(); }

bool RegularExpressionMatchIterator::hasNext() const {
  const RegularExpressionMatch& n = d_->next;
  return n.isValid() && (n.hasMatch() || n.hasPartialMatch());
}

RegularExpressionMatch RegularExpressionMatchIterator::peekNext() const {
  if (!hasNext()) VK_REGEXP_REPORT().warning("RegularExpressionMatchIterator::peekNext() called on an iterator already at end");
  return d_->next;
}

RegularExpressionMatch RegularExpressionMatchIterator::next() {
  if (!hasNext()) {
    VK_REGEXP_REPORT().warning("RegularExpressionMatchIterator::next() called on an iterator already at end");
    return d_->next;  // non-const access: detaches first
  }
  RegularExpressionMatchIteratorPrivate* d = d_.data();
  RegularExpressionMatch current = std::move(d->next);
  d->next = current.privateData()->nextMatch();
  return current;
}

RegularExpression RegularExpressionMatchIterator::regularExpression() const { return d_->regularExpression; }
RegularExpression::MatchType RegularExpressionMatchIterator::matchType() const { return d_->matchType; }
RegularExpression::MatchOptions RegularExpressionMatchIterator::matchOptions() const { return d_->matchOptions; }

}  // namespace VKX
