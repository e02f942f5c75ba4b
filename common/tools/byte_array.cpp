/*
 * Implements a byte string whose copies share one counted block until one of them is changed.
 * Editing methods first obtain a private block with enough room, through growFor(), resize() or
 * detach(), which lead to reallocData() when the present block will not do. Only then do they move
 * bytes, set the size and write the terminator, which takes one slot beyond the size. Pointers
 * into the block are stale after any such step, so argument text that may lie inside the array is
 * held or copied beforehand. Searches and comparisons read the bytes without detaching.
 */
#include "common/tools/byte_array.h"

#include <cctype>
#include <cstdlib>

#include "common/global/vk_assert.h"
#include "common/report/report.h"
#include "common/tools/byte_array_matcher.h"
#include "common/tools/latin1_case.h"
#include "common/tools/list.h"

namespace VKX {
namespace {

constexpr ArrayData::AllocationOptions kNone;

// Size arithmetic that cannot wrap: an impossible size is reported like
// exhausted memory.
ssize checkedAdd(ssize a, ssize b) {
  ssize r;
  // Adding a negative b is allowed as long as the sum is not negative; a negative sum is reported
  // just like an overflow.
  if (__builtin_add_overflow(a, b, &r) || r < 0) checkPointer(__FILE__, __LINE__);
  return r;
}

ArrayData* allocateExact(ssize bytes) {
  ArrayData* x = ArrayData::allocate(1, 8, static_cast<size_t>(bytes));
  VK_CHECK_PTR(x);
  return x;
}

char* bytesOf(ArrayData* d) { return static_cast<char*>(d->data()); }

// isspace() is defined only for unsigned char values and EOF, so a negative char must be converted
// first.
bool isWhite(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

ByteArray::ByteArray(const char* data, ssize size) {
  if (data == nullptr) {
    d_ = ArrayData::sharedNull();
    return;
  }
  // A negative size means that data is a terminated string. An explicit size may cover zero bytes
  // in the middle of the text.
  if (size < 0) size = static_cast<ssize>(strlen(data));
  if (size == 0) {
    d_ = ArrayData::sharedEmpty();
    return;
  }
  d_ = allocateExact(checkedAdd(size, 1));
  memcpy(bytesOf(d_), data, static_cast<size_t>(size));
  d_->size = size;
  bytesOf(d_)[size] = '\0';
}

ByteArray::ByteArray(ssize size, char ch) {
  if (size < 1) {
    d_ = ArrayData::sharedEmpty();
    return;
  }
  d_ = allocateExact(checkedAdd(size, 1));
  memset(bytesOf(d_), static_cast<unsigned char>(ch), static_cast<size_t>(size));
  d_->size = size;
  bytesOf(d_)[size] = '\0';
}

// Leaves the bytes uninitialised, apart from the terminator. The caller must fill all size bytes
// before the value is read.
ByteArray::ByteArray(ssize size, Initialization) {
  VK_ASSERT_X(size >= 0, "ByteArray::ByteArray", "negative size");
  d_ = allocateExact(checkedAdd(size, 1));
  d_->size = size;
  bytesOf(d_)[size] = '\0';
}

// A block with ref 0 has exactly one owner, so a second value gets its own sharable copy, with a
// count of 1 and no spare capacity.
ArrayData* ByteArray::copyOfUnsharable(const ArrayData* d) {
  if (d->size == 0) return ArrayData::sharedEmpty();
  ArrayData* x = allocateExact(checkedAdd(d->size, 1));
  memcpy(bytesOf(x), d->data(), static_cast<size_t>(d->size));
  x->size = d->size;
  bytesOf(x)[d->size] = '\0';
  return x;
}

// Keeps text that lies inside this array readable while the array is edited. Sharing the block
// through keep raises its count, so a following growFor() must move to a new block and the old
// bytes stay in place. If the block is unsharable, keep gets a copy instead, and the returned
// pointer is the same distance into that copy.
const char* ByteArray::holdOwnBytes(const char* s, ByteArray* keep) const {
  if (!pointsInto(s)) return s;
  *keep = *this;
  return keep->constData() + (s - constData());
}

ByteArray& ByteArray::operator=(const ByteArray& other) noexcept {
  ArrayData* x = other.d_;
  if (x->isSharable()) {
    // The new reference is taken before the old one is released; in a self-assignment the count
    // would otherwise drop to zero and free the block in use.
    x->takeRef();
  } else if (x == d_) {
    return *this;
  } else {
    x = copyOfUnsharable(x);
  }
  ArrayData* old = d_;
  d_ = x;
  release(old);
  return *this;
}

ByteArray& ByteArray::operator=(const char* s) {
  if (s == nullptr) return *this = ByteArray();
  if (*s == '\0') return *this = ByteArray(ArrayData::sharedEmpty());
  if (pointsInto(s)) return *this = ByteArray(s);  // our own bytes may move below
  ssize len = static_cast<ssize>(strlen(s));
  ssize alloc = static_cast<ssize>(d_->alloc);
  // Reallocates when the block is shared or too small, or when the text gets shorter and would use
  // less than half of it. With alloc 100 and size 60, a text of 20 bytes needs 21 slots, which is
  // below 50, so the block shrinks to 21.
  if (d_->isShared() || len + 1 > alloc || (len < d_->size && len + 1 < alloc / 2)) {
    reallocData(static_cast<uint64_t>(len) + 1, d_->detachFlags());
  }
  // Copies the terminator together with the text.
  memcpy(bytesOf(d_), s, static_cast<size_t>(len) + 1);
  d_->size = len;
  return *this;
}

ByteArray ByteArray::fromRawData(const char* data, uint64_t size) {
  if (data == nullptr) return ByteArray();
  if (size == 0) return ByteArray(ArrayData::sharedEmpty());
  VK_ASSERT_X(size <= static_cast<uint64_t>(INT64_MAX / 2), "ByteArray::fromRawData", "size out of range");
  // Only a header is allocated and alloc stays 0, which marks the bytes as not owned. The bytes
  // are not copied, so they must outlive all values that still refer to them.
  ArrayData* x = ArrayData::allocate(1, 8, 0, ArrayData::HeaderOnly);
  VK_CHECK_PTR(x);
  x->size = static_cast<ssize>(size);
  // The offset is the distance from the header to the foreign bytes, and may be negative. It holds
  // only while the header stays at its address, so a raw header must not go through realloc.
  x->offset = reinterpret_cast<intptr_t>(data) - reinterpret_cast<intptr_t>(x);
  return ByteArray(x);
}

ByteArray& ByteArray::setRawData(const char* data, uint64_t size) {
  // Only a header of our own is reused: not one with an allocation, not
  // a shared one and not the static unsharable empty header.
  if (d_->isShared() || d_->alloc != 0 || d_ == ArrayData::unsharableEmpty()) {
    *this = fromRawData(data, size);
  } else if (data != nullptr) {
    d_->size = static_cast<ssize>(size);
    d_->offset = reinterpret_cast<intptr_t>(data) - reinterpret_cast<intptr_t>(d_);
  } else {
    *this = ByteArray();
  }
  return *this;
}

// Gives this value a private block with n slots, the terminator included. An unshared block of its
// own is resized in place, and its size field is left alone, so a caller that cuts below the
// current size must set the size afterwards. Shared, raw and static headers are replaced by a new
// block that receives at most n - 1 of the old bytes.
void ByteArray::reallocData(uint64_t n, ArrayData::AllocationOptions options) {
  if (n == 0) {
    // No room even for the terminator: the static empty header the options
    // select (unsharable with NoSharing), which nothing may write into.
    ArrayData* x = ArrayData::allocate(1, 8, 0, options & ArrayData::NoSharing);
    release(d_);
    d_ = x;
    return;
  }
  if (!d_->isShared() && !d_->isRaw() && d_ != ArrayData::unsharableEmpty()) {
    size_t capacity = n;
    if (options & ArrayData::RoundUp) {
      if (!ArrayData::roundedCapacity(1, ArrayData::kHeaderSize, n, &capacity)) checkPointer(__FILE__, __LINE__);
    }
    // RoundUp is stripped because the capacity is already rounded. Rounding twice would turn a
    // request for 33 into 96 and then into 224.
    ArrayData* x = ArrayData::reallocateUnaligned(d_, 1, capacity, options & ~ArrayData::AllocationOptions(ArrayData::RoundUp));
    VK_CHECK_PTR(x);
    d_ = x;
    return;
  }
  ArrayData* x = ArrayData::allocate(1, 8, n, options);
  VK_CHECK_PTR(x);
  ssize keep = static_cast<ssize>(n) - 1 < d_->size ? static_cast<ssize>(n) - 1 : d_->size;
  if (keep > 0) memcpy(bytesOf(x), constData(), static_cast<size_t>(keep));
  x->size = keep;
  bytesOf(x)[keep] = '\0';
  ArrayData* old = d_;
  d_ = x;
  // Released last, since the copy above still reads from the old block.
  release(old);
}

// need counts the terminator. Raw data has alloc 0 and therefore gets a new block here even when
// it is not shared. Rounding up leaves spare room, so that repeated appends do not reallocate each
// time.
void ByteArray::growFor(ssize need) {
  if (d_->isShared() || static_cast<ssize>(d_->alloc) < need) {
    reallocData(static_cast<uint64_t>(need), ArrayData::RoundUp | d_->detachFlags());
  }
}

// Sets the size and leaves added bytes uninitialised. Size 0 gives up the block unless the owner
// reserved capacity. Otherwise the block is replaced or resized when it is shared, too small, or
// mostly unused after shrinking.
void ByteArray::resize(ssize n) {
  if (n < 0) n = 0;
  if (d_->isRaw() && !d_->isShared() && n < d_->size) {
    d_->size = n;  // the caller's bytes stay untouched
    return;
  }
  if (n == 0 && !d_->keepCapacity) {
    *this = ByteArray(ArrayData::sharedEmpty());
    return;
  }
  ssize need = checkedAdd(n, 1);
  // The first allocation from a static empty value is exact; only later growth adds spare room.
  if (d_->size == 0 && d_->isStatic()) {
    ArrayData* x = allocateExact(need);
    x->size = n;
    bytesOf(x)[n] = '\0';
    release(d_);
    d_ = x;
    return;
  }
  ssize alloc = static_cast<ssize>(d_->alloc);
  // A smaller size shrinks the block only below half its capacity. With alloc 224 and size 200,
  // resize(50) needs 51 slots, less than 112, and the growth rule gives 51 + 32 = 83 -> 128, so 96
  // slots remain. A reserved capacity blocks this shrinking.
  if (d_->isShared() || alloc < need || (!d_->keepCapacity && need < alloc / 2 && n < d_->size)) {
    reallocData(static_cast<uint64_t>(need), ArrayData::RoundUp | d_->detachFlags());
  }
  if (d_->alloc != 0) {
    d_->size = n;
    bytesOf(d_)[n] = '\0';
  }
}

void ByteArray::truncate(ssize n) {
  if (n < d_->size) resize(n);
}

// Chopping more than the size yields a negative length, which resize() treats as 0.
void ByteArray::chop(ssize n) {
  if (n > 0) resize(d_->size - n);
}

// A negative n keeps the present size. The size is read again after resize(), and data() makes
// sure that the bytes written belong to this value alone.
ByteArray& ByteArray::fill(char ch, ssize n) {
  resize(n < 0 ? d_->size : n);
  if (d_->size) memset(data(), static_cast<unsigned char>(ch), static_cast<size_t>(d_->size));
  return *this;
}

void ByteArray::expand(ssize i) {
  if (i >= d_->size) resize(checkedAdd(i, 1));
}

void ByteArray::clear() { *this = ByteArray(); }

void ByteArray::reserve(ssize n) {
  if (n < 0) n = 0;
  if (d_->isShared() || checkedAdd(n, 1) > static_cast<ssize>(d_->alloc)) {
    // Never reserves less than the current size, so a small n cannot cut off content. KeepCapacity
    // stops later resizes from giving the room back.
    reallocData(static_cast<uint64_t>(n > d_->size ? n : d_->size) + 1, d_->detachFlags() | ArrayData::KeepCapacity);
  } else {
    d_->keepCapacity = 1;
  }
}

void ByteArray::squeeze() {
  if (d_->isShared() || d_->size + 1 < static_cast<ssize>(d_->alloc)) {
    // Passing no options drops the reservation as well as the spare slots, so later resizes may
    // shrink the block again.
    reallocData(static_cast<uint64_t>(d_->size) + 1, kNone);
  } else {
    d_->keepCapacity = 0;
  }
}

// Raw bytes need not end in a zero, so they are copied into an owned block that has a terminator.
// Other values are returned as they are and share their block.
ByteArray ByteArray::nulTerminated() const {
  if (!d_->isRaw()) return *this;
  ByteArray copy(*this);
  copy.reallocData(static_cast<uint64_t>(d_->size) + 1, d_->detachFlags());
  return copy;
}

void ByteArray::detach() {
  // Room for exactly the current bytes and the terminator. Raw data is copied here too, which
  // keeps the caller's bytes from being written to.
  if (d_->needsDetach()) reallocData(static_cast<uint64_t>(d_->size) + 1, d_->detachFlags());
}

// The pointer is writable and stays valid only until the next call that may reallocate or replace
// the block.
char* ByteArray::data() {
  detach();
  return bytesOf(d_);
}

char ByteArray::at(ssize i) const {
  VK_ASSERT_X(i >= 0 && i < size(), "ByteArray::at", "index out of range");
  return constData()[i];
}

ByteArray& ByteArray::append(const ByteArray& b) {
  // An array on a static empty header just shares the block of b. Raw data is left out of this
  // shortcut, so the appended bytes are copied instead of tied to the caller's memory.
  if (d_->size == 0 && d_->isStatic() && !b.d_->isRaw()) return *this = b;
  if (b.isEmpty()) return *this;
  const ByteArray keep(b);  // b may be this array
  growFor(checkedAdd(checkedAdd(d_->size, keep.size()), 1));
  memcpy(bytesOf(d_) + d_->size, keep.constData(), static_cast<size_t>(keep.size()));
  d_->size += keep.size();
  bytesOf(d_)[d_->size] = '\0';
  return *this;
}

ByteArray& ByteArray::append(const char* s) {
  if (s == nullptr) return *this;
  ssize len = static_cast<ssize>(strlen(s));
  ByteArray keep;
  s = holdOwnBytes(s, &keep);
  growFor(checkedAdd(checkedAdd(d_->size, len), 1));
  // One byte more than len brings the terminator along, so none is written separately.
  memcpy(bytesOf(d_) + d_->size, s, static_cast<size_t>(len) + 1);
  d_->size += len;
  return *this;
}

ByteArray& ByteArray::appendSlow(const char* s, ssize len) {
  // A negative length asks for strlen(); a null pointer then counts as empty.
  if (len < 0) len = s ? static_cast<ssize>(strlen(s)) : 0;
  if (s == nullptr || len == 0) return *this;
  ByteArray keep;
  s = holdOwnBytes(s, &keep);
  growFor(checkedAdd(checkedAdd(d_->size, len), 1));
  memcpy(bytesOf(d_) + d_->size, s, static_cast<size_t>(len));
  d_->size += len;
  bytesOf(d_)[d_->size] = '\0';
  return *this;
}

ByteArray& ByteArray::appendSlow(char c) {
  // Two slots beyond the size: one for the new byte and one for the terminator behind it.
  growFor(checkedAdd(d_->size, 2));
  bytesOf(d_)[d_->size++] = c;
  bytesOf(d_)[d_->size] = '\0';
  return *this;
}

// Takes over b and then appends the former content, so no bytes have to be shifted inside a block.
// The saved value also covers the case where b is this array.
ByteArray& ByteArray::prepend(const ByteArray& b) {
  if (d_->size == 0 && d_->isStatic() && !b.d_->isRaw()) return *this = b;
  if (b.isEmpty()) return *this;
  ByteArray old(*this);
  *this = b;
  return append(old);
}

ByteArray& ByteArray::prepend(const char* s) { return prepend(s, s ? static_cast<ssize>(strlen(s)) : 0); }

ByteArray& ByteArray::prepend(const char* s, ssize len) {
  if (s == nullptr) return *this;
  if (len < 0) len = static_cast<ssize>(strlen(s));
  ByteArray keep;
  s = holdOwnBytes(s, &keep);
  growFor(checkedAdd(checkedAdd(d_->size, len), 1));
  char* p = bytesOf(d_);
  // Source and target overlap whenever the array is longer than the inserted text, so memmove is
  // required.
  memmove(p + len, p, static_cast<size_t>(d_->size));
  memcpy(p, s, static_cast<size_t>(len));
  d_->size += len;
  p[d_->size] = '\0';
  return *this;
}

ByteArray& ByteArray::prepend(char c) {
  growFor(checkedAdd(d_->size, 2));
  char* p = bytesOf(d_);
  memmove(p + 1, p, static_cast<size_t>(d_->size));
  p[0] = c;
  p[++d_->size] = '\0';
  return *this;
}

ByteArray& ByteArray::insert(ssize pos, const ByteArray& b) {
  const ByteArray keep(b);  // inserting an array into itself works on the copy
  return insert(pos, keep.constData(), keep.size());
}

ByteArray& ByteArray::insert(ssize pos, const char* s) { return insert(pos, s, s ? static_cast<ssize>(strlen(s)) : 0); }

// Inserting behind the end pads the gap with spaces: "ab" with "x" inserted at 4 becomes "ab  x".
// A negative position, a null pointer or a length below 1 changes nothing.
ByteArray& ByteArray::insert(ssize pos, const char* s, ssize len) {
  if (pos < 0 || s == nullptr || len <= 0) return *this;
  ByteArray keep;
  s = holdOwnBytes(s, &keep);
  ssize old = d_->size;
  resize(checkedAdd(pos > old ? pos : old, len));
  // Fetched after resize(), because the block may have moved.
  char* p = data();
  if (pos > old) {
    memset(p + old, ' ', static_cast<size_t>(pos - old));
  } else {
    memmove(p + pos + len, p + pos, static_cast<size_t>(old - pos));
  }
  memcpy(p + pos, s, static_cast<size_t>(len));
  return *this;
}

ByteArray& ByteArray::insert(ssize pos, char c) { return insert(pos, &c, 1); }

ByteArray& ByteArray::remove(ssize pos, ssize len) {
  // Compared as unsigned, a negative pos becomes a huge value, so one test rejects positions on
  // both sides of the range.
  if (len <= 0 || static_cast<uint64_t>(pos) >= static_cast<uint64_t>(d_->size)) return *this;
  detach();
  // Comparing against size - pos avoids the sum pos + len, which could overflow for a very large
  // len. A len that reaches the end simply cuts the array at pos.
  if (len < d_->size - pos) {
    char* p = bytesOf(d_);
    memmove(p + pos, p + pos + len, static_cast<size_t>(d_->size - pos - len));
    resize(d_->size - len);
  } else {
    resize(pos);
  }
  return *this;
}

ByteArray& ByteArray::replace(ssize pos, ssize len, const ByteArray& after) {
  const ByteArray keep(after);
  return replace(pos, len, keep.constData(), keep.size());
}

ByteArray& ByteArray::replace(ssize pos, ssize len, const char* after) {
  return replace(pos, len, after, after ? static_cast<ssize>(strlen(after)) : 0);
}

// Overwrites in place when old and new length agree and the range fits. Otherwise it removes and
// inserts, so a pos behind the end is padded with spaces and a negative len removes nothing and
// only inserts.
ByteArray& ByteArray::replace(ssize pos, ssize len, const char* after, ssize alen) {
  if (pos < 0) return *this;
  if (after == nullptr) alen = 0;
  if (alen < 0) return *this;
  if (after != nullptr && pointsInto(after)) {
    // A real copy is needed here, since remove() would shift the source text before insert() reads
    // it.
    const ByteArray copy(after, alen);
    return replace(pos, len, copy.constData(), copy.size());
  }
  if (len >= 0 && len == alen && len <= d_->size - pos) {
    if (len > 0) memcpy(data() + pos, after, static_cast<size_t>(len));
    return *this;
  }
  remove(pos, len);
  return insert(pos, after, alen);
}

ByteArray& ByteArray::replace(const ByteArray& before, const ByteArray& after) {
  if (isNull() || before.d_ == after.d_) return *this;
  // The two local values keep pattern and replacement alive and unchanged even if one of them is
  // the array being edited.
  const ByteArray b(before);
  const ByteArray a(after);
  return replace(b.constData(), b.size(), a.constData(), a.size());
}

ByteArray& ByteArray::replace(const char* before, const ByteArray& after) {
  const ByteArray a(after);
  return replace(before, before ? static_cast<ssize>(strlen(before)) : 0, a.constData(), a.size());
}

ByteArray& ByteArray::replace(char before, const ByteArray& after) {
  const ByteArray a(after);
  return replace(&before, 1, a.constData(), a.size());
}

ByteArray& ByteArray::replace(char before, char after) {
  if (d_->size == 0) return *this;
  char* p = data();
  for (ssize i = 0; i < d_->size; ++i) {
    if (p[i] == before) p[i] = after;
  }
  return *this;
}

// Replaces matches from left to right and does not search the inserted text again. Equal lengths
// overwrite in place, a shorter replacement compacts the bytes towards the front, and a longer one
// grows the array and fills it from the back.
ByteArray& ByteArray::replace(const char* before, ssize bsize, const char* after, ssize asize) {
  if (isNull() || (before == after && bsize == asize)) return *this;
  if (before == nullptr) bsize = 0;
  if (after == nullptr) asize = 0;
  if (bsize < 0 || asize < 0) return *this;
  // Text that lies in our own bytes is copied first: the edits below move them.
  ByteArray afterCopy;
  ByteArray beforeCopy;
  if (asize > 0 && pointsInto(after)) {
    afterCopy = ByteArray(after, asize);
    after = afterCopy.constData();
  }
  if (bsize > 0 && pointsInto(before)) {
    beforeCopy = ByteArray(before, bsize);
    before = beforeCopy.constData();
  }

  ByteArrayMatcher matcher(before, bsize);
  ssize index = 0;
  ssize len = d_->size;
  // Detaching happens before the first edit, so the matcher reads the same bytes that d changes.
  char* d = data();

  if (bsize == asize) {
    if (bsize) {
      while ((index = matcher.indexIn(*this, index)) != -1) {
        memcpy(d + index, after, static_cast<size_t>(asize));
        index += bsize;
      }
    }
  } else if (asize < bsize) {
    // to is where the next output byte goes and movestart is where the bytes not yet moved begin.
    // Since to never passes the search position, unread text is not overwritten. Replacing "--" by
    // "+" in "a--b--c" moves "b" to 2 and "c" to 4, and the size becomes 7 - 2 * 1 = 5.
    ssize to = 0;
    ssize movestart = 0;
    ssize num = 0;
    while ((index = matcher.indexIn(*this, index)) != -1) {
      if (num) {
        ssize msize = index - movestart;
        if (msize > 0) {
          memmove(d + to, d + movestart, static_cast<size_t>(msize));
          to += msize;
        }
      } else {
        to = index;
      }
      if (asize) {
        memcpy(d + to, after, static_cast<size_t>(asize));
        to += asize;
      }
      index += bsize;
      movestart = index;
      ++num;
    }
    if (num) {
      ssize msize = len - movestart;
      if (msize > 0) memmove(d + to, d + movestart, static_cast<size_t>(msize));
      resize(len - num * (bsize - asize));
    }
  } else {
    // Growing: collect up to 4,095 matches, grow once, fill from the back.
    constexpr int kBatch = 4095;
    ssize* indices = static_cast<ssize*>(malloc(sizeof(ssize) * kBatch));
    VK_CHECK_PTR(indices);
    while (index != -1) {
      ssize pos = 0;
      while (pos < kBatch) {
        index = matcher.indexIn(*this, index);
        if (index == -1) break;
        indices[pos++] = index;
        index += bsize;
        // Without this extra step an empty pattern would be found at the same index again and
        // again.
        if (!bsize) ++index;  // an empty pattern matches before every byte
      }
      if (!pos) break;
      ssize adjust = pos * (asize - bsize);
      // The matches of this batch push the remaining text back by adjust bytes, so the next search
      // must start that much later.
      if (index != -1) index += adjust;
      ssize newlen = checkedAdd(len, adjust);
      ssize moveend = len;
      if (newlen > len) {
        resize(newlen);
        len = newlen;
      }
      // resize() may have moved the block, so the earlier pointer is no longer usable.
      d = bytesOf(d_);
      // Going backwards moves each stretch before its old place is overwritten. Replacing "-" by
      // "++" in "a-b-c" has matches at 1 and 3: "c" goes from 4 to 6 and "++" to 4, then "b" from
      // 2 to 3 and "++" to 1, giving "a++b++c".
      while (pos) {
        --pos;
        ssize movestart = indices[pos] + bsize;
        ssize insertstart = indices[pos] + pos * (asize - bsize);
        ssize moveto = insertstart + asize;
        memmove(d + moveto, d + movestart, static_cast<size_t>(moveend - movestart));
        if (asize) memcpy(d + insertstart, after, static_cast<size_t>(asize));
        moveend = movestart - bsize;
      }
    }
    free(indices);
  }
  return *this;
}

// Asking for the whole array shares the block, while a shorter piece is copied into a block of its
// own.
ByteArray ByteArray::left(ssize n) const {
  if (n >= d_->size) return *this;
  if (n <= 0) return ByteArray(ArrayData::sharedEmpty());
  return ByteArray(constData(), n);
}

ByteArray ByteArray::right(ssize n) const {
  if (n >= d_->size) return *this;
  if (n <= 0) return ByteArray(ArrayData::sharedEmpty());
  return ByteArray(constData() + d_->size - n, n);
}

// A start behind the end gives a null value, while an empty range inside the array gives an empty
// one. A negative pos uses up part of len: mid(-2, 5) of "abcdef" takes 5 - 2 = 3 bytes from 0 and
// returns "abc".
ByteArray ByteArray::mid(ssize pos, ssize len) const {
  if (isNull() || (d_->size == 0 && d_->isStatic()) || pos > d_->size) return ByteArray();
  if (pos < 0) {
    // len + pos, or size - pos + pos for the rest, without the overflow of
    // size - pos for a pos near INT64_MIN.
    len = len < 0 ? d_->size : len + pos;
    pos = 0;
  } else if (len < 0) {
    len = d_->size - pos;
  }
  if (len > d_->size - pos) len = d_->size - pos;
  if (pos == 0 && len == d_->size) return *this;
  if (len <= 0) return ByteArray(ArrayData::sharedEmpty());
  return ByteArray(constData() + pos, len);
}

List<ByteArray> ByteArray::split(char sep) const {
  List<ByteArray> list;
  ssize start = 0;
  ssize end;
  while ((end = indexOf(sep, start)) != -1) {
    list.append(mid(start, end - start));
    start = end + 1;
  }
  // The rest after the last separator is added even when it is empty, so n separators give n + 1
  // pieces: "a,,b" gives "a", "" and "b", and "a," gives "a" and "".
  list.append(mid(start));
  return list;
}

ByteArray ByteArray::repeated(ssize times) const {
  if (d_->size == 0) return *this;
  if (times <= 1) return times == 1 ? *this : ByteArray();
  ssize resultSize;
  // A product that overflows or is too large gives a null value instead of the fatal out-of-memory
  // report.
  if (__builtin_mul_overflow(d_->size, times, &resultSize) || resultSize >= INT64_MAX / 2) return ByteArray();
  ByteArray result;
  result.reserve(resultSize);
  if (static_cast<ssize>(result.d_->alloc) != resultSize + 1) return ByteArray();
  char* out = bytesOf(result.d_);
  memcpy(out, constData(), static_cast<size_t>(d_->size));
  ssize filled = d_->size;
  // Doubles the filled part instead of copying one piece at a time. Three bytes repeated 5 times
  // need 15: the filled part grows 3, 6, 12, and the final copy adds the last 3.
  while (filled <= resultSize / 2) {
    memcpy(out + filled, out, static_cast<size_t>(filled));
    filled *= 2;
  }
  memcpy(out + filled, out, static_cast<size_t>(resultSize - filled));
  result.d_->size = resultSize;
  out[resultSize] = '\0';
  return result;
}

namespace {

// Works on a copy and stops at the first zero byte, so bytes behind an embedded zero keep their
// case.
ByteArray caseMapped(const ByteArray& in, unsigned char (*map)(unsigned char)) {
  ByteArray result(in.constData(), in.size());
  if (result.isEmpty()) return result;
  unsigned char* p = reinterpret_cast<unsigned char*>(result.data());
  for (ssize i = 0; i < result.size() && p[i] != 0; ++i) p[i] = map(p[i]);
  return result;
}

}  // namespace

ByteArray ByteArray::toLower() const { return caseMapped(*this, privt::latin1ToLower); }

ByteArray ByteArray::toUpper() const { return caseMapped(*this, privt::latin1ToUpper); }

ByteArray ByteArray::simplified() const {
  if (d_->size == 0) return *this;
  // The result cannot outgrow the source, since each space written stands for at least one
  // whitespace byte that was read.
  ByteArray result(d_->size, NoInit);
  const char* from = constData();
  const char* fromEnd = from + d_->size;
  char* to = bytesOf(result.d_);
  ssize out = 0;
  for (;;) {
    while (from != fromEnd && isWhite(*from)) ++from;
    while (from != fromEnd && !isWhite(*from)) to[out++] = *from++;
    if (from == fromEnd) break;
    to[out++] = ' ';
  }
  // Whitespace at the end of the source has left one space behind the last word: "  a  b " is
  // built as "a b " and cut to "a b".
  if (out > 0 && to[out - 1] == ' ') --out;
  result.resize(out);
  return result;
}

ByteArray ByteArray::trimmed() const {
  if (d_->size == 0) return *this;
  const char* s = constData();
  // With no whitespace at either end nothing is copied and the block is shared.
  if (!isWhite(s[0]) && !isWhite(s[d_->size - 1])) return *this;
  ssize start = 0;
  ssize end = d_->size - 1;
  while (start <= end && isWhite(s[start])) ++start;
  // The array was whitespace throughout. Past this point s[start] is not whitespace, which gives
  // the backward scan its stop.
  if (start > end) return ByteArray(ArrayData::sharedEmpty());
  while (end > start && isWhite(s[end])) --end;
  return ByteArray(s + start, end - start + 1);
}

ByteArray ByteArray::leftJustified(ssize width, char fill, bool truncate) const {
  if (d_->size < width) {
    ByteArray result(width, NoInit);
    memcpy(bytesOf(result.d_), constData(), static_cast<size_t>(d_->size));
    memset(bytesOf(result.d_) + d_->size, static_cast<unsigned char>(fill), static_cast<size_t>(width - d_->size));
    return result;
  }
  return truncate ? left(width) : *this;
}

ByteArray ByteArray::rightJustified(ssize width, char fill, bool truncate) const {
  if (d_->size < width) {
    ByteArray result(width, NoInit);
    ssize pad = width - d_->size;
    memset(bytesOf(result.d_), static_cast<unsigned char>(fill), static_cast<size_t>(pad));
    memcpy(bytesOf(result.d_) + pad, constData(), static_cast<size_t>(d_->size));
    return result;
  }
  // Truncation goes through left() here as well, so an overlong value loses its tail: "abcdef" at
  // width 4 becomes "abcd".
  return truncate ? left(width) : *this;
}

ssize ByteArray::indexOf(char c, ssize from) const {
  // A negative from counts from the end, so -1 means the last byte; values that reach before the
  // start become 0.
  if (from < 0) from = from + d_->size < 0 ? 0 : from + d_->size;
  if (from >= d_->size) return -1;
  const void* hit = memchr(constData() + from, static_cast<unsigned char>(c), static_cast<size_t>(d_->size - from));
  return hit ? static_cast<const char*>(hit) - constData() : -1;
}

ssize ByteArray::indexOf(const ByteArray& b, ssize from) const {
  // An empty pattern matches at from itself, with no range check. The overload for const char*
  // tests the range first and returns -1 when from lies behind the end.
  if (b.isEmpty()) return from;
  if (b.size() == 1) return indexOf(b.constData()[0], from);
  // A negative from is counted from the end by findByteArray.
  if (from > d_->size || (from > 0 && b.size() > d_->size - from)) return -1;
  return findByteArray(constData(), d_->size, from, b.constData(), b.size());
}

ssize ByteArray::indexOf(const char* s, ssize from) const {
  ssize len = s ? static_cast<ssize>(strlen(s)) : 0;
  if (len == 1) return indexOf(s[0], from);
  if (from > d_->size || (from > 0 && len > d_->size - from)) return -1;
  if (len == 0) return from;
  return findByteArray(constData(), d_->size, from, s, len);
}

// Searches backwards from from. A negative value counts from the end, and one behind the end
// starts at the last byte; in an empty array both lead to -1.
ssize ByteArray::lastIndexOf(char c, ssize from) const {
  if (from < 0) {
    from += d_->size;
    if (from < 0) return -1;
  } else if (from >= d_->size) {
    from = d_->size - 1;
  }
  const char* p = constData();
  for (ssize i = from; i >= 0; --i) {
    if (p[i] == c) return i;
  }
  return -1;
}

ssize ByteArray::lastIndexOf(const ByteArray& b, ssize from) const {
  if (b.size() == 1) return lastIndexOf(b.constData()[0], from);
  return lastIndexOfHelper(constData(), d_->size, b.constData(), b.size(), from);
}

ssize ByteArray::lastIndexOf(const char* s, ssize from) const {
  ssize len = s ? static_cast<ssize>(strlen(s)) : 0;
  if (len == 1) return lastIndexOf(s[0], from);
  return lastIndexOfHelper(constData(), d_->size, s ? s : "", len, from);
}

ssize ByteArray::count(const ByteArray& b) const {
  if (b.isEmpty()) return -1;
  ssize num = 0;
  ssize i = -1;
  // Building a matcher is reserved for long arrays with longer patterns. Both loops go on one byte
  // after the last hit, so overlapping matches count: "aa" occurs 3 times in "aaaa".
  if (d_->size > 500 && b.size() > 5) {
    ByteArrayMatcher matcher(b);
    while ((i = matcher.indexIn(*this, i + 1)) != -1) ++num;
  } else {
    while ((i = indexOf(b, i + 1)) != -1) ++num;
  }
  return num;
}

ssize ByteArray::count(const char* s) const {
  if (s == nullptr) return -1;
  // Wraps the text without copying it; it only has to live until the count is done.
  return count(fromRawData(s, strlen(s)));
}

ssize ByteArray::count(char c) const {
  ssize num = 0;
  const char* p = constData();
  for (ssize i = 0; i < d_->size; ++i) num += p[i] == c;
  return num;
}

bool ByteArray::startsWith(const ByteArray& b) const {
  // The same header means the same content, so no bytes need comparing. An empty b, null included,
  // is a prefix of anything.
  if (d_ == b.d_ || b.isEmpty()) return true;
  return d_->size >= b.size() && memcmp(constData(), b.constData(), static_cast<size_t>(b.size())) == 0;
}

bool ByteArray::startsWith(const char* s) const {
  if (s == nullptr || *s == '\0') return true;
  ssize len = static_cast<ssize>(strlen(s));
  return d_->size >= len && memcmp(constData(), s, static_cast<size_t>(len)) == 0;
}

bool ByteArray::startsWith(char c) const { return d_->size != 0 && constData()[0] == c; }

bool ByteArray::endsWith(const ByteArray& b) const {
  if (d_ == b.d_ || b.isEmpty()) return true;
  return d_->size >= b.size() &&
         memcmp(constData() + d_->size - b.size(), b.constData(), static_cast<size_t>(b.size())) == 0;
}

bool ByteArray::endsWith(const char* s) const {
  if (s == nullptr || *s == '\0') return true;
  ssize len = static_cast<ssize>(strlen(s));
  return d_->size >= len && memcmp(constData() + d_->size - len, s, static_cast<size_t>(len)) == 0;
}

bool ByteArray::endsWith(char c) const { return d_->size != 0 && constData()[d_->size - 1] == c; }

namespace {

// Writes the digits of n (and a '-' for negative base-10 values) ending at `end`.
char* integerText(unsigned long long n, bool negative, int base, char* end) {
  char* p = end;
  // The loop runs at least once, so that 0 produces the digit "0". Digits appear lowest first,
  // which is why the text is built backwards from end.
  do {
    int digit = static_cast<int>(n % static_cast<unsigned>(base));
    *--p = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    n /= static_cast<unsigned>(base);
  } while (n != 0);
  if (negative) *--p = '-';
  return p;
}

bool validBase(int base) {
  if (base >= 2 && base <= 36) return true;
  VKX_REPORT(nullptr).warning("ByteArray::setNum: invalid base %d", base);
  return false;
}

}  // namespace

ByteArray& ByteArray::setNum(long long n, int base) {
  if (!validBase(base)) {
    clear();
    return *this;
  }
  bool negative = base == 10 && n < 0;
  // The subtraction is done in unsigned arithmetic, because negating the smallest long long would
  // overflow. In bases other than 10 a negative n is written as its 64-bit two's complement
  // pattern.
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  // Base 2 needs up to 64 digits, so 66 bytes also leave room for a sign.
  char buffer[66];
  char* start = integerText(magnitude, negative, base, buffer + sizeof(buffer));
  clear();
  return append(start, buffer + sizeof(buffer) - start);
}

ByteArray& ByteArray::setNum(unsigned long long n, int base) {
  if (!validBase(base)) {
    clear();
    return *this;
  }
  char buffer[66];
  char* start = integerText(n, false, base, buffer + sizeof(buffer));
  clear();
  return append(start, buffer + sizeof(buffer) - start);
}

ByteArray& ByteArray::setNum(int n, int base) {
  if (base == 10) return setNum(static_cast<long long>(n), base);
  // Converting through unsigned keeps the pattern at the width of an int: with 32 bits, -1 in base
  // 16 gives "ffffffff" and not 16 digits.
  return setNum(static_cast<unsigned long long>(static_cast<unsigned>(n)), base);
}

ByteArray ByteArray::number(int n, int base) { return ByteArray().setNum(n, base); }

ByteArray ByteArray::number(unsigned n, int base) {
  return ByteArray().setNum(static_cast<unsigned long long>(n), base);
}

ByteArray ByteArray::number(long long n, int base) { return ByteArray().setNum(n, base); }

ByteArray ByteArray::number(unsigned long long n, int base) { return ByteArray().setNum(n, base); }

bool operator==(const ByteArray& a, const ByteArray& b) {
  // Sizes are compared first and memcmp runs over the full length, so zero bytes inside the arrays
  // take part in the comparison.
  return a.size() == b.size() && (a.size() == 0 || memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0);
}

bool operator==(const ByteArray& a, const char* b) { return jstrcmp(a, b) == 0; }

bool operator==(const char* a, const ByteArray& b) { return jstrcmp(b, a) == 0; }

bool operator<(const ByteArray& a, const ByteArray& b) { return jstrcmp(a, b) < 0; }

// Appends to a copy of a, so neither operand changes.
ByteArray operator+(const ByteArray& a, const ByteArray& b) { return ByteArray(a).append(b); }

ByteArray operator+(const ByteArray& a, const char* b) { return ByteArray(a).append(b); }

}  // namespace VKX
