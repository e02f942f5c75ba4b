/*
 * Keeps queued bytes in a list of blocks, with head_ as the read offset in the first block and
 * tail_ as the write offset in the last. Blocks before the last are readable up to their full
 * size, so a block is cut to its used length before another follows it. size_ is the sum of the
 * readable parts and must change together with the offsets. The list keeps at least one block
 * between calls, because blocks_[0] and blocks_[tailIndex_] are used without a check. Counted
 * reads copy from the front and then call free(), while the block-wise read() takes the front
 * block out itself.
 */
#include "common/tools/ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace VKX {

RingBuffer::RingBuffer(ssize basicBlockSize) : basicBlockSize_(basicBlockSize < 1 ? 1 : basicBlockSize) {
  blocks_.append(ByteArray());
}

char* RingBuffer::reserve(ssize n) {
  if (n <= 0 || n >= kMaxBlockSize) return nullptr;
  if (size_ == 0) {
    // Nothing is queued: the tail block alone is kept and reused.
    while (blocks_.size() > 1) blocks_.removeFirst();
    tailIndex_ = 0;
    head_ = 0;
    blocks_[0].resize(std::max(basicBlockSize_, n));
    size_ = n;
    tail_ = n;
    return blocks_[0].data();
  }
  size_ += n;
  ByteArray& last = blocks_[tailIndex_];
  if (last.size() >= tail_ + n) {
    char* p = last.data() + tail_;
    tail_ += n;
    return p;
  }
  // With less than half of the block in use it is enlarged instead of closed: 3 bytes used of 16
  // and n = 14 give a block of 17.
  if (tail_ < last.size() / 2) {
    last.resize(tail_ + n);
    char* p = last.data() + tail_;
    tail_ += n;
    return p;
  }
  // This must come before the append, while tailIndex_ still names the old tail; spare room left
  // in it would later count as queued bytes.
  cutTailBlock();
  blocks_.append(ByteArray());
  ++tailIndex_;
  blocks_[tailIndex_].resize(std::max(basicBlockSize_, n));
  tail_ = n;
  return blocks_[tailIndex_].data();
}

void RingBuffer::cutTailBlock() {
  // A block already of that size stays shared (resizing would copy it).
  if (blocks_.at(tailIndex_).size() != tail_) blocks_[tailIndex_].resize(tail_);
}

void RingBuffer::putChar(char ch) { *reserve(1) = ch; }

void RingBuffer::append(const ByteArray& a) {
  cutTailBlock();
  blocks_.append(a);
  ++tailIndex_;
  tail_ = a.size();
  size_ += a.size();
}

void RingBuffer::free(ssize n) {
  // Returning before the subtraction also keeps size_ - n from overflowing when n is hugely
  // negative.
  if (n <= 0) return;
  size_ = std::max<ssize>(size_ - n, 0);
  // With blocks "abcd" and "efg" and n = 5, the first block goes, n becomes 1 and head_ moves to
  // 1, on 'f'. An n past the end works down to the last block, where clear() ends the loop.
  for (;;) {
    ssize readable = blockEnd(0) - head_;
    if (n < readable) {
      head_ += n;
      return;
    }
    if (blocks_.size() == 1) {
      clear();
      return;
    }
    blocks_.removeFirst();
    --tailIndex_;
    head_ = 0;
    n -= readable;
  }
}

void RingBuffer::chop(ssize n) {
  if (n <= 0) return;
  size_ = std::max<ssize>(size_ - n, 0);
  while (tailIndex_ > 0) {
    if (tail_ >= n) {
      tail_ -= n;
      return;
    }
    blocks_.removeLast();
    n -= tail_;
    --tailIndex_;
    tail_ = blocks_.at(tailIndex_).size();
  }
  // tail_ still counts the bytes before head_ that were already read. Chopping everything brings
  // tail_ down to head_ or lower, even below zero, so both offsets go back to 0.
  tail_ -= n;
  if (head_ >= tail_) head_ = tail_ = 0;
}

void RingBuffer::truncate(ssize pos) {
  if (pos >= size_) return;
  chop(size_ - std::max<ssize>(pos, 0));
}

void RingBuffer::clear() {
  while (blocks_.size() > 1) blocks_.removeLast();
  ByteArray& first = blocks_[0];
  first.resize(0);
  if (first.capacity() > 0) first.squeeze();
  head_ = tail_ = tailIndex_ = size_ = 0;
}

int RingBuffer::getChar() {
  if (size_ == 0) return -1;
  ssize length;
  const char* p = readPointerAtPosition(0, length);
  // The unsigned cast keeps byte 0xFF at 255, distinct from the -1 for empty.
  int c = static_cast<unsigned char>(*p);
  free(1);
  return c;
}

void RingBuffer::ungetChar(char ch) {
  if (head_ > 0) {
    --head_;
  } else {
    // There is no read byte to overwrite, so a new first block is filled from its end: with a
    // block size of 8 the byte lands at index 7, leaving room for seven more.
    blocks_.prepend(ByteArray());
    blocks_[0].resize(basicBlockSize_);
    head_ = basicBlockSize_ - 1;
    ++tailIndex_;
  }
  ByteArray& first = blocks_[0];
  if (head_ >= first.size()) first.resize(head_ + 1);
  first.data()[head_] = ch;
  ++size_;
}

ssize RingBuffer::indexOf(char ch) const { return indexOf(ch, size_); }

ssize RingBuffer::indexOf(char ch, ssize maxLength) const {
  const ssize limit = std::min(maxLength, size_);
  if (limit <= 0) return -1;
  ssize seen = 0;
  for (ssize i = 0; i <= tailIndex_ && seen < limit; ++i) {
    const ssize start = i == 0 ? head_ : 0;
    const ssize n = std::min(blockEnd(i) - start, limit - seen);
    if (n <= 0) continue;
    const char* p = blocks_.at(i).constData() + start;
    const void* hit = memchr(p, static_cast<unsigned char>(ch), static_cast<size_t>(n));
    // seen turns the offset within the block into a position counted from the first queued byte.
    if (hit) return seen + (static_cast<const char*>(hit) - p);
    seen += n;
  }
  return -1;
}

const char* RingBuffer::readPointerAtPosition(ssize pos, ssize& length) const {
  if (pos < 0 || pos >= size_) {
    length = 0;
    return nullptr;
  }
  for (ssize i = 0; i <= tailIndex_; ++i) {
    const ssize start = i == 0 ? head_ : 0;
    const ssize readable = blockEnd(i) - start;
    if (pos < readable) {
      length = readable - pos;
      return blocks_.at(i).constData() + start + pos;
    }
    pos -= readable;
  }
  length = 0;
  return nullptr;
}

ssize RingBuffer::read(char* data, ssize maxLength) {
  const ssize toRead = std::min(maxLength, size_);
  if (toRead <= 0) return 0;
  ssize done = 0;
  while (done < toRead) {
    ssize length;
    // The free() below moves the front, so position 0 is the next unread byte in each round.
    const char* p = readPointerAtPosition(0, length);
    const ssize n = std::min(toRead - done, length);
    if (data) memcpy(data + done, p, static_cast<size_t>(n));
    done += n;
    free(n);
  }
  return done;
}

ByteArray RingBuffer::read(ssize maxLength) {
  ByteArray out(std::max<ssize>(std::min(maxLength, size_), 0), NoInit);
  read(out.data(), out.size());
  return out;
}

ByteArray RingBuffer::readAll() { return read(size_); }

ByteArray RingBuffer::read() {
  if (size_ == 0) return ByteArray();
  if (head_ == 0) {
    ByteArray block = blocks_.takeFirst();
    if (blocks_.isEmpty()) {
      // Reserved room beyond tail_ was never queued and must not be handed out.
      if (block.size() != tail_) block.resize(tail_);
      blocks_.append(ByteArray());
      size_ = 0;
      tail_ = 0;
    } else {
      --tailIndex_;
      size_ -= block.size();
    }
    return block;
  }
  // Bytes before head_ were already read, so the rest is copied out, and that before the block is
  // removed.
  ByteArray part(blocks_.at(0).constData() + head_, blockEnd(0) - head_);
  const bool wasTail = tailIndex_ == 0;
  blocks_.removeFirst();
  head_ = 0;
  if (wasTail) {
    blocks_.append(ByteArray());
    tail_ = 0;
  } else {
    --tailIndex_;
  }
  size_ -= part.size();
  return part;
}

ByteArray RingBuffer::peek(ssize maxLength) const {
  if (maxLength <= 0) return ByteArray();
  const ssize n = std::min(maxLength, size_);
  ByteArray out(n, NoInit);
  char* o = out.data();
  ssize done = 0;
  while (done < n) {
    ssize length;
    const char* p = readPointerAtPosition(done, length);
    const ssize chunk = std::min(n - done, length);
    memcpy(o + done, p, static_cast<size_t>(chunk));
    done += chunk;
  }
  return out;
}

ssize RingBuffer::skip(ssize n) { return read(nullptr, n); }

ssize RingBuffer::readLine(char* data, ssize maxLength) {
  const ssize i = indexOf('\n');
  if (i == -1) return read(data, maxLength);
  if (maxLength <= 0) return -1;
  // One byte is held back for the NUL: for "ab\nc" and maxLength 2 this is min(3, 1) = 1, so only
  // 'a' is read.
  const ssize n = read(data, std::min(i + 1, maxLength - 1));
  data[n] = '\0';
  return n;
}

}  // namespace VKX
