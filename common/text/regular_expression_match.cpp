/*
 * Turns the offsets a PCRE run leaves behind into captured texts, positions and lengths, and steps
 * through the successive matches of one subject. Match and iterator objects are thin handles on
 * privates: a match's private keeps the expression, subject, options and offsets together, so a
 * result can start the run that follows it. Lookups by name first resolve to a group number and
 * then go through the numbered accessors. An iterator holds the result one step ahead, so asking
 * whether more remain only inspects that result, while advancing hands it out and runs the
 * expression again from its end.
 */
#include "common/text/regular_expression_match.h"

#include <utility>

#include "common/report/report.h"
#include "common/text/regular_expression_p.h"

// A macro, not a function, so that the line and function name recorded are those of the place that
// warns.
#define VK_REGEXP_REPORT() ::VKX::Report("../../common/tools/regularexpression", __LINE__, __PRETTY_FUNCTION__)

namespace VKX {

// --- RegularExpressionMatchPrivate -----------------------------------------

RegularExpressionMatchPrivate::RegularExpressionMatchPrivate(const RegularExpression& re, const String& subject,
                                                             RegularExpression::MatchType matchType,
                                                             RegularExpression::MatchOptions matchOptions, int n)
    : regularExpression(re), subject(subject), matchType(matchType), matchOptions(matchOptions) {
  // PCRE wants three ints per group: the first two thirds receive start and end pairs, the last
  // third is its workspace. With n = 3 that is 9 ints, the pairs lying in 0 to 5. With n = 0
  // nothing is allocated, so such a result has no offsets to read.
  if (n > 0) capturedOffsets.resize(static_cast<ssize>(n) * 3);
}

// Runs the same expression over the same subject from offset 1 of the vector, the end of group 0.
// Passing this result along lets the run take an empty match into account. It needs a result that
// holds offsets, so call it only after a match or partial match.
RegularExpressionMatch RegularExpressionMatchPrivate::nextMatch() const {
  RegularExpressionPrivate* re = regularExpression.privateData();
  return RegularExpressionMatch(*re->doMatch(subject, capturedOffsets.at(1), matchType, matchOptions, false, this));
}

namespace {

// A valid result without match.
RegularExpressionMatch withoutMatch(const RegularExpression& re, const String& subject,
                                    RegularExpression::MatchType matchType,
                                    RegularExpression::MatchOptions matchOptions) {
  // Nothing is run for this result, so validity is set by hand; the returned handle takes over the
  // new private.
  auto* d = new RegularExpressionMatchPrivate(re, subject, matchType, matchOptions, 0);
  d->isValid = true;
  return RegularExpressionMatch(*d);
}

}  // namespace

// --- RegularExpressionMatch ------------------------------------------------

RegularExpressionMatch::RegularExpressionMatch()
    : RegularExpressionMatch(withoutMatch(RegularExpression(), String(), RegularExpression::MatchTypeNone,
                                          RegularExpression::MatchOptionNone)) {}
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
// A captured count of 0 gives -1, and a count of 3 gives 2.
int RegularExpressionMatch::lastCapturedIndex() const { return d_->capturedCount - 1; }

int RegularExpressionMatch::capturedStart(int n) const {
  // The bound is the captured count, not the vector's size, since the vector also holds workspace
  // and groups the run did not reach.
  if (n < 0 || n >= d_->capturedCount) return -1;
  // Group n has its start at 2n and its end at 2n + 1, so group 2 reads entries 4 and 5. Widening
  // before doubling keeps the index from overflowing int.
  return d_->capturedOffsets.at(2 * static_cast<ssize>(n));
}

int RegularExpressionMatch::capturedEnd(int n) const {
  if (n < 0 || n >= d_->capturedCount) return -1;
  return d_->capturedOffsets.at(2 * static_cast<ssize>(n) + 1);
}

int RegularExpressionMatch::capturedLength(int n) const {
  if (n < 0 || n >= d_->capturedCount) return 0;
  // A group below the count that took no part has -1 for both ends, which gives length 0.
  return capturedEnd(n) - capturedStart(n);
}

String RegularExpressionMatch::captured(int n) const {
  const int start = capturedStart(n);
  // Testing the start covers both a number out of range and a group that took no part.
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
  // Unset groups are kept as null strings so that list index equals group number: (x)?(b+)(c)?
  // over "abbd" gives three entries, with a null one at 1.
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
  // An expression that has not compiled has no group names to search.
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

// Reports on the result waiting to be handed out, so a walk that ended on a run that was not valid
// turns invalid itself, although its earlier results were fine.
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
  using Given = RegularExpressionMatchIteratorPrivate::Given;
  // Non-const access detaches here, before anything changes, so copies of the iterator keep their
  // own place.
  RegularExpressionMatchIteratorPrivate* d = d_.data();
  // The stored result is moved from until it is assigned again below; current keeps its private
  // alive, and with it the pointer c.
  RegularExpressionMatch current = std::move(d->next);
  const RegularExpressionMatchPrivate* c = current.privateData();
  // A run depends only on where the last result ended and whether it was an
  // empty match, so once a result comes back every one after it has come
  // before too, and the walk would go round for ever: a \K in a lookaround
  // gives one result again and again, and at the end of the subject an empty
  // match and a partial match can take turns. The walk ends at the first
  // result that repeats one it has given, or that ends before the one before
  // it; a result that ends no earlier can only repeat those given since the
  // end last moved.
  const Given given = Given::of(*c);
  if (!d->givenAtEnd.isEmpty() && d->givenAtEnd.last().end != given.end) d->givenAtEnd.resize(0);  // keeps its room
  // Recorded before the next run is compared, so a result that repeats itself at once is caught
  // too.
  d->givenAtEnd.append(given);
  d->next = c->nextMatch();
  const RegularExpressionMatchPrivate* n = d->next.privateData();
  // A run without match has no span to compare; it is stored as it is and ends the walk.
  if (n->hasMatch || n->hasPartialMatch) {
    const Given following = Given::of(*n);
    // With \b over "a" and soft partial matching, the walk gives 0-0, then 1-1, which clears the
    // list because the end moved, then partial 0-1, which ends at 1 as well and is new. The next
    // run gives 1-1 again, found in the list, so the walk stops.
    if (following.end < given.end || d->givenAtEnd.contains(following)) {
      // The replacement is valid but has no match, so hasNext() turns false while isValid() stays
      // true.
      d->next = withoutMatch(c->regularExpression, c->subject, c->matchType, c->matchOptions);
    }
  }
  return current;
}

RegularExpression RegularExpressionMatchIterator::regularExpression() const { return d_->regularExpression; }
RegularExpression::MatchType RegularExpressionMatchIterator::matchType() const { return d_->matchType; }
RegularExpression::MatchOptions RegularExpressionMatchIterator::matchOptions() const { return d_->matchOptions; }

}  // namespace VKX
