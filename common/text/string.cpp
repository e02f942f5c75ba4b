/*
 * Builds, edits and compares reference-counted UTF-16 text. An edit first makes sure the block is
 * private and large enough, mostly through resize, detach or reallocData, then moves units and
 * rewrites the zero terminator. Since that step may move or free the old block, pointers into it
 * are fetched again afterwards, and argument text that lies inside the block is copied beforehand.
 * Search-and-replace collects match positions in batches and hands them to replace_helper, which
 * shifts the text in one pass. The SSE2 routines near the end serve the comparisons and the
 * Latin-1 appends.
 */
#include "common/text/string.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/global/vk_assert.h"
#include "common/text/string_matcher.h"
#include "common/text/string_p.h"

namespace VKX {

namespace {

using privt::UnitCopy;
using privt::WidenedLatin1;

constexpr size_t kUnit = sizeof(unsigned short);
constexpr size_t kAlign = alignof(ArrayData);
// The positions sit in an array on the stack, so this bounds stack use at about 8 KB with 64-bit
// positions, however many matches a text has.
constexpr ssize kBatch = 1023;  // replacement positions collected per pass

// alloc counts units including the terminator's slot, so callers pass the length plus one. The
// size and the terminator are left for the caller to set.
ArrayData* allocateUnits(ssize alloc, ArrayData::AllocationOptions options = ArrayData::Default) {
  ArrayData* x = ArrayData::allocate(kUnit, kAlign, static_cast<size_t>(alloc), options);
  VK_CHECK_PTR(x);
  return x;
}

unsigned short* unitsOf(ArrayData* d) { return static_cast<unsigned short*>(d->data()); }

}  // namespace

Latin1String::Latin1String(const char* s) noexcept : size(s ? static_cast<ssize>(strlen(s)) : 0), data(s) {}

// A null pointer gives the null string whatever the size, while a valid pointer with size 0 gives
// the empty one. A negative size means the text runs up to its first zero unit, which must then
// exist.
String::String(const UnicodeChar* unicode, ssize size) {
  if (unicode == nullptr) {
    d = ArrayData::sharedNull();
    return;
  }
  if (size < 0) {
    size = 0;
    while (unicode[size].ucs != 0) ++size;
  }
  if (size == 0) {
    d = ArrayData::sharedEmpty();
    return;
  }
  d = allocateUnits(size + 1);
  d->size = size;
  memcpy(units(), unicode, static_cast<size_t>(size) * kUnit);
  units()[size] = 0;
}

String::String(UnicodeChar ch) : d(allocateUnits(2)) {
  d->size = 1;
  units()[0] = ch.ucs;
  units()[1] = 0;
}

String::String(ssize size, UnicodeChar ch) {
  if (size <= 0) {
    d = ArrayData::sharedEmpty();
    return;
  }
  d = allocateUnits(size + 1);
  d->size = size;
  std::fill_n(units(), size, ch.ucs);
  units()[size] = 0;
}

// Only the terminator is written; the size units before it are unset and must be filled before
// they are read.
String::String(ssize size, Initialization) {
  VK_ASSERT(size >= 0);
  d = allocateUnits(size + 1);
  d->size = size;
  units()[size] = 0;
}

// Gives a second owner its own units when the block's count cannot be raised. The result carries
// one reference, which the caller takes over.
ArrayData* String::copyOfUnsharable(const ArrayData* data) {
  if (data->size == 0) return ArrayData::sharedEmpty();
  ArrayData* x = allocateUnits(data->size + 1);
  memcpy(unitsOf(x), data->data(), static_cast<size_t>(data->size) * kUnit);
  x->size = data->size;
  unitsOf(x)[data->size] = 0;
  return x;
}

String& String::operator=(const String& other) noexcept {
  ArrayData* x = other.d;
  if (x->isSharable()) {
    // The new reference is taken before the old one is released. On self-assignment both are the
    // same block, and the reverse order could free it.
    x->takeRef();
  } else if (x == d) {
    return *this;
  } else {
    x = copyOfUnsharable(x);
  }
  release(d);
  d = x;
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    release(d);
    d = other.d;
    other.d = ArrayData::sharedNull();
  }
  return *this;
}

String& String::operator=(UnicodeChar ch) {
  ArrayData* x = allocateUnits(2);
  x->size = 1;
  unitsOf(x)[0] = ch.ucs;
  unitsOf(x)[1] = 0;
  release(d);
  d = x;
  return *this;
}

const unsigned short* String::utf16() const {
  if (d->isRaw() && !d->isStatic()) {
    // Units the caller owns carry no terminator: copy them (exactly sized).
    String owned(unicode(), d->size);
    // Replaces the header even though the method is const. The copy is made in full before the
    // assignment releases the raw header it reads from.
    String* self = const_cast<String*>(this);
    *self = std::move(owned);
  }
  return static_cast<const unsigned short*>(d->data());
}

UnicodeChar* String::data() {
  detach();
  return reinterpret_cast<UnicodeChar*>(units());
}

// alloc includes the terminator. The in-place branch leaves d->size as it was, so a caller that
// shrinks the block must set the size and terminator itself, as resize does. Either branch may
// move the units.
void String::reallocData(ssize alloc, bool grow) {
  if (grow) {
    // Growth is rounded up so that a run of appends does not reallocate for every unit. A capacity
    // that cannot be represented ends in checkPointer, like a failed allocation.
    size_t rounded;
    if (!ArrayData::roundedCapacity(kUnit, ArrayData::kHeaderSize, static_cast<size_t>(alloc), &rounded)) {
      checkPointer(__FILE__, __LINE__);
    }
    alloc = static_cast<ssize>(rounded);
  }
  if (!d->isShared() && !d->isRaw()) {
    ArrayData* x = ArrayData::reallocateUnaligned(d, kUnit, static_cast<size_t>(alloc), d->detachFlags());
    VK_CHECK_PTR(x);
    d = x;
    return;
  }
  ArrayData* x = allocateUnits(alloc, d->detachFlags());
  // The last slot is kept for the terminator: with 10 units and alloc 5, 4 units are copied.
  x->size = std::min(d->size, alloc - 1);
  memcpy(unitsOf(x), d->data(), static_cast<size_t>(x->size) * kUnit);
  unitsOf(x)[x->size] = 0;
  release(d);
  d = x;
}

void String::detach() {
  if (d->needsDetach()) reallocData(d->size + 1, false);
}

void String::resize(ssize n) {
  if (n < 0) n = 0;
  // Shortening an unshared raw string changes only the header. No terminator is written, because
  // the units belong to the caller.
  if (d->isRaw() && !d->isShared() && n < d->size) {
    d->size = n;
    return;
  }
  if (n == 0 && !d->keepCapacity) {
    release(d);
    d = ArrayData::sharedEmpty();
    return;
  }
  const ssize alloc = static_cast<ssize>(d->alloc);
  // Besides growing, this gives memory back when the string shrinks to less than half its block.
  // With alloc 100 and size 80, resize(40) reallocates since 41 < 50, while resize(60) keeps the
  // block. keepCapacity turns this off, so reserved room survives. Units gained by growing are
  // left unset.
  if (d->isShared() || alloc < n + 1 || (!d->keepCapacity && n + 1 < alloc / 2 && n < d->size)) {
    reallocData(n + 1, true);
  }
  d->size = n;
  units()[n] = 0;
}

void String::truncate(ssize n) {
  if (n < d->size) resize(n);
}

// Makes index i valid and pads the gap with spaces, but leaves unit i itself unset. With size 3,
// expand(6) gives size 7, spaces at 3 to 5, and unit 6 for the caller to write.
void String::expand(ssize i) {
  const ssize old = d->size;
  resize(std::max(i + 1, old));
  if (d->size > old) std::fill(units() + old, units() + d->size - 1, static_cast<unsigned short>(' '));
}

// Callers pass d->alloc rather than the size, so a pointer into the spare slots behind the text
// counts as inside too.
bool String::isInsideBlock(const UnicodeChar* p, ssize slots) const noexcept {
  const UnicodeChar* begin = unicode();
  return p >= begin && p < begin + slots;
}

String& String::insert(ssize i, const UnicodeChar* s, ssize len) {
  if (i < 0 || len <= 0) return *this;
  // resize may free the block and the memmove below shifts its units, so either would spoil a
  // source that lies in it. The recursive call gets the copy, which is outside the block, and goes
  // straight on.
  if (isInsideBlock(s, static_cast<ssize>(d->alloc))) {
    UnitCopy copy(s, len);
    return insert(i, copy.data(), len);
  }
  const ssize old = d->size;
  // An index past the end extends the string first: inserting "x" at 4 in "ab" gives size max(4,
  // 2) + 1 = 5, with spaces at 2 and 3.
  resize(std::max(i, old) + len);
  unsigned short* u = units();
  if (i > old) {
    std::fill(u + old, u + i, static_cast<unsigned short>(' '));
  } else {
    memmove(u + i + len, u + i, static_cast<size_t>(old - i) * kUnit);
  }
  memcpy(u + i, s, static_cast<size_t>(len) * kUnit);
  return *this;
}

String& String::insert(ssize i, UnicodeChar ch) {
  // A negative index counts from the end, so -1 in a string of 5 inserts before unit 4. One that
  // is still negative after this changes nothing.
  if (i < 0) i += d->size;
  if (i < 0) return *this;
  return insert(i, &ch, 1);
}

String& String::insert(ssize i, Latin1String s) {
  if (i < 0 || s.data == nullptr || s.size <= 0 || s.data[0] == 0) return *this;
  WidenedLatin1 wide(s);
  return insert(i, wide.data(), wide.size());
}

String& String::append(const String& other) {
  if (other.isNull()) return *this;
  // A null string simply takes over the other's block. Appending an empty but non-null string
  // therefore makes it non-null.
  if (isNull()) return *this = other;
  const ssize need = d->size + other.d->size + 1;
  if (d->isShared() || static_cast<ssize>(d->alloc) < need) reallocData(need, true);
  // Read other after the reallocation: it may be this string.
  const ssize n = other.d->size;
  // When a string is appended to itself, source and target do not overlap: for "ab", units 0 and 1
  // are copied to 2 and 3, inside the 5 slots asked for.
  memcpy(units() + d->size, other.d->data(), static_cast<size_t>(n) * kUnit);
  d->size += n;
  units()[d->size] = 0;
  return *this;
}

String& String::append(const UnicodeChar* s, ssize len) {
  if (s == nullptr || len <= 0) return *this;
  if (isInsideBlock(s, static_cast<ssize>(d->alloc))) {
    UnitCopy copy(s, len);
    return append(copy.data(), len);
  }
  const ssize need = d->size + len + 1;
  if (d->isShared() || static_cast<ssize>(d->alloc) < need) reallocData(need, true);
  memcpy(units() + d->size, s, static_cast<size_t>(len) * kUnit);
  d->size += len;
  units()[d->size] = 0;
  return *this;
}

String& String::append(Latin1String s) {
  if (s.data == nullptr) return *this;
  const ssize len = std::max<ssize>(s.size, 0);
  const ssize need = d->size + len + 1;
  if (d->isShared() || static_cast<ssize>(d->alloc) < need) reallocData(need, true);
  vk_from_latin1(units() + d->size, s.data, static_cast<size_t>(len));
  d->size += len;
  units()[d->size] = 0;
  return *this;
}

String& String::append(UnicodeChar ch) {
  // Two slots beyond the current size are needed, one for ch and one for the terminator.
  if (d->isShared() || static_cast<ssize>(d->alloc) < d->size + 2) reallocData(d->size + 2, true);
  units()[d->size++] = ch.ucs;
  units()[d->size] = 0;
  return *this;
}

String& String::remove(ssize i, ssize n) {
  if (i < 0) i += d->size;
  if (i < 0 || i >= d->size) return *this;
  // Comparing n with the units left, rather than adding i and n, avoids overflow when a caller
  // passes a huge n to mean everything from i.
  if (n >= d->size - i) {
    resize(i);
  } else if (n > 0) {
    detach();
    unsigned short* u = units();
    // The extra unit carries the terminator along. For remove(1, 2) on "abcdef", 6 - 1 - 2 + 1 = 4
    // units move: d, e, f and the zero.
    memmove(u + i, u + i + n, static_cast<size_t>(d->size - i - n + 1) * kUnit);
    d->size -= n;
  }
  return *this;
}

String& String::remove(const String& s, CaseSensitivity cs) {
  if (s.isEmpty()) return *this;
  const String needle(s);  // s may be this string
  const ssize n = needle.size();
  ssize j = findString(unicode(), size(), 0, needle.unicode(), n, cs);
  while (j != -1) {
    remove(j, n);
    // The search resumes at the cut, not before it, so a match formed across the join with an
    // earlier start stays. Removing "ab" from "aabb" cuts at 1 and leaves "ab".
    j = findString(unicode(), size(), j, needle.unicode(), n, cs);
  }
  return *this;
}

namespace {

// Removes, in one pass, every unit for which drop(unit) holds.
template <typename Pred>
void removeIf(String* s, Pred drop) {
  // The first scan only reads, so a string without a matching unit keeps sharing its block.
  const unsigned short* begin = privt::readUnits(*s);
  const ssize size = s->size();
  ssize first = 0;
  while (first < size && !drop(begin[first])) ++first;
  if (first == size) return;
  // data() may detach and move the units, so begin must not be used from here on.
  unsigned short* u = reinterpret_cast<unsigned short*>(s->data());
  ssize out = first;
  // out trails i, so a unit is never overwritten before it is read. Dropping 'a' from "banana"
  // starts with out at 1, moves the two n's to 1 and 2, and ends with size 3.
  for (ssize i = first + 1; i < size; ++i) {
    if (!drop(u[i])) u[out++] = u[i];
  }
  s->resize(out);
}

}  // namespace

String& String::remove(UnicodeChar ch, CaseSensitivity cs) {
  if (cs == CaseSensitive) {
    removeIf(this, [c = ch.ucs](unsigned short u) { return u == c; });
  } else {
    const unsigned short folded = privt::foldCase(ch.ucs);
    removeIf(this, [folded](unsigned short u) { return privt::foldCase(u) == folded; });
  }
  return *this;
}

String& String::removeCharacters(const String& set, CaseSensitivity cs) {
  if (set.isEmpty()) return *this;
  // This copy also keeps the characters readable while removeIf compacts the string they may have
  // come from.
  const String chars(set);  // set may be this string
  removeIf(this, [&chars, cs](unsigned short u) {
    return findChar(chars.unicode(), chars.size(), UnicodeChar(u), 0, cs) != -1;
  });
  return *this;
}

// Replaces blen units at each position with alen units. Positions must be ascending, must not
// overlap, and refer to the text before any change. The direction of the shifting depends on which
// text is longer, so that no unit is overwritten before it has been moved.
void String::replace_helper(const ssize* positions, ssize count, ssize blen, const UnicodeChar* after,
                            ssize alen) {
  if (count <= 0) return;
  const UnicodeChar* a = after;
  UnitCopy* copy = nullptr;
  if (alen > 0 && isInsideBlock(after, static_cast<ssize>(d->alloc))) {
    copy = new UnitCopy(after, alen);
    a = copy->data();
  }
  const size_t abytes = static_cast<size_t>(alen) * kUnit;
  // An empty replacement may come as a null pointer, which memcpy must not
  // be given even for no bytes.
  auto putAfter = [&](unsigned short* at) {
    if (abytes != 0) memcpy(at, a, abytes);
  };
  if (blen == alen) {
    detach();
    unsigned short* u = units();
    for (ssize i = 0; i < count; ++i) putAfter(u + positions[i]);
  } else if (alen < blen) {
    // A shrinking text is closed up from left to right. For "a--b--c" with "+" at {1, 4}: "+" goes
    // to 1, b moves from 3 to 2, "+" goes to 3, c moves from 6 to 4, and the size becomes 7 - 2 *
    // 1 = 5.
    detach();
    unsigned short* u = units();
    ssize to = positions[0];
    putAfter(u + to);
    to += alen;
    ssize movestart = positions[0] + blen;
    for (ssize i = 1; i < count; ++i) {
      const ssize msize = positions[i] - movestart;
      memmove(u + to, u + movestart, static_cast<size_t>(msize) * kUnit);
      to += msize;
      putAfter(u + to);
      to += alen;
      movestart = positions[i] + blen;
    }
    memmove(u + to, u + movestart, static_cast<size_t>(d->size - movestart) * kUnit);
    resize(d->size - count * (blen - alen));
  } else {
    // A growing text is opened from right to left after the resize. For "a-b-c" with "==" at {1,
    // 3}, adjust is 2: c moves from 4 to 6, "==" goes to 4, b moves from 2 to 3, and "==" goes to
    // 1. shift reaches 0 at the first position.
    const ssize adjust = count * (alen - blen);
    const ssize oldSize = d->size;
    resize(oldSize + adjust);
    unsigned short* u = units();
    ssize moveend = oldSize;
    ssize shift = adjust;
    for (ssize i = count - 1; i >= 0; --i) {
      const ssize movestart = positions[i] + blen;
      memmove(u + movestart + shift, u + movestart, static_cast<size_t>(moveend - movestart) * kUnit);
      shift -= alen - blen;
      putAfter(u + positions[i] + shift);
      moveend = positions[i];
    }
  }
  delete copy;
}

String& String::replace(ssize pos, ssize len, const String& after) {
  const String keep(after);  // after may be this string
  return replace(pos, len, keep.unicode(), keep.size());
}

String& String::replace(ssize pos, ssize len, const UnicodeChar* after, ssize alen) {
  // The cast turns a negative pos into a huge value, so one test rejects both ends. pos equal to
  // the size passes and appends.
  if (static_cast<size_t>(pos) > static_cast<size_t>(d->size)) return *this;
  len = std::min(std::max<ssize>(len, 0), d->size - pos);
  const ssize position = pos;
  replace_helper(&position, 1, len, after, std::max<ssize>(alen, 0));
  return *this;
}

String& String::replace(ssize pos, ssize len, UnicodeChar after) {
  return replace(pos, len, &after, 1);
}

String& String::replace(const UnicodeChar* before, ssize blen, const UnicodeChar* after, ssize alen,
                        CaseSensitivity cs) {
  blen = std::max<ssize>(blen, 0);
  alen = std::max<ssize>(alen, 0);
  // With both texts empty, or the very same text on both sides, there is nothing to do. An empty
  // string goes on only when before is empty and after is not.
  if (!isEmpty()) {
    if (blen == 0 && alen == 0) return *this;
    if (cs == CaseSensitive && blen == alen && before == after) return *this;
  } else if (!(blen == 0 && alen > 0)) {
    return *this;
  }
  // The batches below move and reallocate this string's units: texts that
  // lie in them are copied once, before the first batch.
  UnitCopy* beforeCopy = nullptr;
  UnitCopy* afterCopy = nullptr;
  if (blen > 0 && isInsideBlock(before, static_cast<ssize>(d->alloc))) {
    beforeCopy = new UnitCopy(before, blen);
    before = beforeCopy->data();
  }
  if (alen > 0 && isInsideBlock(after, static_cast<ssize>(d->alloc))) {
    afterCopy = new UnitCopy(after, alen);
    after = afterCopy->data();
  }
  const StringMatcher matcher(before, blen, cs);
  ssize positions[kBatch];
  ssize index = 0;
  ssize n = 0;
  for (;;) {
    const ssize pos = matcher.indexIn(unicode(), size(), index);
    if (pos == -1) break;
    positions[n++] = pos;
    // Stepping past the whole match keeps the positions from overlapping. An empty before has no
    // length to step over, so one unit is added; otherwise the same position would be found
    // forever.
    index = pos + blen + (blen == 0 ? 1 : 0);
    if (n == kBatch) {
      replace_helper(positions, n, blen, after, alen);
      // index was measured before the batch changed the text, so it moves by the total change in
      // length: replacing 1 unit by 3 adds 1023 * 2 = 2046.
      index += kBatch * (alen - blen);
      n = 0;
    }
  }
  replace_helper(positions, n, blen, after, alen);
  // The copies can go only now, because after may point into afterCopy until the last batch is
  // written.
  delete afterCopy;
  delete beforeCopy;
  return *this;
}

String& String::replace(const String& before, const String& after, CaseSensitivity cs) {
  const String b(before), a(after);  // either may be this string
  return replace(b.unicode(), b.size(), a.unicode(), a.size(), cs);
}

String& String::replace(Latin1String before, Latin1String after, CaseSensitivity cs) {
  WidenedLatin1 b(before), a(after);
  return replace(b.data(), b.size(), a.data(), a.size(), cs);
}

String& String::replace(Latin1String before, const String& after, CaseSensitivity cs) {
  WidenedLatin1 b(before);
  const String a(after);
  return replace(b.data(), b.size(), a.unicode(), a.size(), cs);
}

String& String::replace(const String& before, Latin1String after, CaseSensitivity cs) {
  const String b(before);
  WidenedLatin1 a(after);
  return replace(b.unicode(), b.size(), a.data(), a.size(), cs);
}

String& String::replace(UnicodeChar ch, const String& after, CaseSensitivity cs) {
  // The two shortcuts leave only replacements of at least two units, so the loop below deals with
  // growth alone.
  if (after.size() == 1) return replace(ch, after.at(0), cs);
  if (after.isEmpty()) return remove(ch, cs);
  if (isEmpty()) return *this;
  const String a(after);
  const ssize alen = a.size();
  const unsigned short wanted = cs == CaseSensitive ? ch.ucs : privt::foldCase(ch.ucs);
  ssize positions[kBatch];
  ssize index = 0;
  while (index < size()) {
    ssize n = 0;
    // Fetched again on each pass, since replace_helper may have moved the block.
    const unsigned short* u = privt::readUnits(*this);
    const ssize sz = size();
    for (; index < sz && n < kBatch; ++index) {
      const unsigned short c = cs == CaseSensitive ? u[index] : privt::foldCase(u[index]);
      if (c == wanted) positions[n++] = index;
    }
    if (n == 0) break;
    replace_helper(positions, n, 1, a.unicode(), alen);
    // Skips the inserted text so that it is not searched again. For "a,b," and a replacement of
    // two units, index goes from 4 to 6, the new size, and the loop ends.
    index += n * (alen - 1);
  }
  return *this;
}

String& String::replace(UnicodeChar ch, Latin1String after, CaseSensitivity cs) {
  WidenedLatin1 a(after);
  return replace(&ch, 1, a.data(), a.size(), cs);
}

String& String::replace(UnicodeChar before, UnicodeChar after, CaseSensitivity cs) {
  if (isEmpty()) return *this;
  detach();
  unsigned short* u = units();
  const ssize n = size();
  if (cs == CaseSensitive) {
    for (ssize i = 0; i < n; ++i) {
      if (u[i] == before.ucs) u[i] = after.ucs;
    }
  } else {
    // Folding the wanted unit once leaves one fold per unit in the loop. after is written as
    // given, whatever the case of the unit it replaces.
    const unsigned short folded = privt::foldCase(before.ucs);
    for (ssize i = 0; i < n; ++i) {
      if (privt::foldCase(u[i]) == folded) u[i] = after.ucs;
    }
  }
  return *this;
}

bool operator==(const String& a, const String& b) noexcept {
  if (a.size() != b.size()) return false;
  // Identical units need no scan. Null and empty strings compare equal here, as both have size 0.
  if (a.unicode() == b.unicode() || a.size() == 0) return true;
  return ucstrncmp(a.unicode(), b.unicode(), a.size()) == 0;
}

// Orders by unit value, and a prefix comes before the longer text. Characters beyond U+FFFF sort
// by their surrogates, so U+10000, starting with 0xD800, comes before U+FFFD.
bool operator<(const String& a, const String& b) noexcept {
  if (a.unicode() == b.unicode() && a.size() == b.size()) return false;
  const int r = ucstrncmp(a.unicode(), b.unicode(), std::min(a.size(), b.size()));
  if (r != 0) return r < 0;
  return a.size() < b.size();
}

bool String::operator==(Latin1String s) const noexcept {
  if (size() != s.size) return false;
  if (size() == 0) return true;
  if (s.data == nullptr) return false;
  const unsigned short* u = privt::readUnits(*this);
  for (ssize i = 0; i < s.size; ++i) {
    // The cast to unsigned char matters where char is signed: byte 0xE9 must compare as 233, not
    // as -23.
    if (u[i] != static_cast<unsigned char>(s.data[i])) return false;
  }
  return true;
}

bool String::operator<(Latin1String s) const noexcept {
  // No string sorts before a null or empty text, so the answer is known without reading any units.
  if (s.data == nullptr || s.data[0] == 0) return false;
  const unsigned short* u = privt::readUnits(*this);
  const ssize n = std::min(size(), s.size);
  for (ssize i = 0; i < n; ++i) {
    const unsigned short b = static_cast<unsigned char>(s.data[i]);
    if (u[i] != b) return u[i] < b;
  }
  return size() < s.size;
}

bool String::operator>(Latin1String s) const noexcept {
  if (s.data == nullptr || s.data[0] == 0) return size() != 0;
  const unsigned short* u = privt::readUnits(*this);
  const ssize n = std::min(size(), s.size);
  for (ssize i = 0; i < n; ++i) {
    const unsigned short b = static_cast<unsigned char>(s.data[i]);
    if (u[i] != b) return u[i] > b;
  }
  return size() > s.size;
}

// Negative, zero or positive tells the order; callers should use the sign alone, since the size of
// the result differs between the branches. A null s counts as an empty text.
int String::compare_helper(const UnicodeChar* data, ssize len, Latin1String s, CaseSensitivity cs) noexcept {
  if (s.data == nullptr) return privt::lengthDifference(len, 0);
  const ssize n = std::min(len, s.size);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s.data);
  if (cs == CaseSensitive) {
    for (ssize i = 0; i < n; ++i) {
      if (data[i].ucs != b[i]) return static_cast<int>(data[i].ucs) - b[i];
    }
    return privt::lengthDifference(len, s.size);
  }
  for (ssize i = 0; i < n; ++i) {
    const int diff = static_cast<int>(UnicodeChar::toCaseFolded(data[i].ucs)) -
                     static_cast<int>(UnicodeChar::toCaseFolded(static_cast<unsigned int>(b[i])));
    if (diff != 0) return diff;
  }
  if (len == s.size) return 0;
  return len < s.size ? -1 : 1;
}

int ucstrncmp(const UnicodeChar* a, const UnicodeChar* b, ssize count) noexcept {
  const unsigned short* x = reinterpret_cast<const unsigned short*>(a);
  const unsigned short* y = reinterpret_cast<const unsigned short*>(b);
  ssize i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
    // The compare sets two mask bits per equal unit, and the inversion leaves bits only for
    // unequal ones. If unit 3 is the first to differ, bits 6 and 7 are set, the lowest is 6, and k
    // is 3.
    const unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(va, vb))) & 0xFFFF;
    if (mask != 0) {
      const int k = __builtin_ctz(mask) / 2;
      return static_cast<int>(x[i + k]) - static_cast<int>(y[i + k]);
    }
  }
  // The last 0 to 7 units are compared singly, so nothing beyond count is read.
  for (; i < count; ++i) {
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  }
  return 0;
}

// dst must have room for len units; no terminator is written. Interleaving each byte with a zero
// byte gives the unit of the same value on this little-endian target, so 0xE9 becomes 0x00E9. For
// 20 bytes, 16 go through the vector loop and 4 through the tail.
void vk_from_latin1(unsigned short* dst, const char* src, size_t len) noexcept {
  size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= len; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(chunk, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(chunk, zero));
  }
  for (; i < len; ++i) dst[i] = static_cast<unsigned char>(src[i]);
}

// out needs room for len values, the count reached when no pair occurs. The pair test must come
// first, as the surrogate test after it would also accept the high half of a valid pair. 0xD83D
// 0xDE00 becomes 0x1F600, with ++i consuming the second unit.
ssize toUcs4_helper(const unsigned short* uc, ssize len, unsigned int* out) noexcept {
  ssize n = 0;
  for (ssize i = 0; i < len; ++i) {
    unsigned int u = uc[i];
    if (UnicodeChar::isHighSurrogate(u) && i + 1 < len && UnicodeChar::isLowSurrogate(uc[i + 1])) {
      u = UnicodeChar::surrogateToUcs4(static_cast<unsigned short>(u), uc[++i]);
    } else if (UnicodeChar::isSurrogate(u)) {
      u = UnicodeChar::ReplacementCharacter;
    }
    out[n++] = u;
  }
  return n;
}

}  // namespace VKX
