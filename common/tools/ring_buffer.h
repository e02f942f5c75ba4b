// VKX::RingBuffer: a byte queue of chained ByteArray blocks for stream
// buffering. Writers reserve room at the end and fill it in place, or hand
// over whole arrays (shared, not copied); readers take bytes from the front
// by count, by line or block by block, and may push one byte back. Queued
// bytes never move when more are appended; read blocks are dropped from the
// front, and a buffer emptied by reading releases its memory.
//
// One thread at a time; no locking. Pointers from reserve() and
// readPointerAtPosition() stay valid until the next change of the buffer.
#ifndef COMMON_TOOLS_RING_BUFFER_H_
#define COMMON_TOOLS_RING_BUFFER_H_

#include "common/global/global_types.h"
#include "common/tools/byte_array.h"
#include "common/tools/list.h"

namespace VKX {

class RingBuffer {
 public:
  // New blocks get at least `basicBlockSize` bytes (values below 1 count as 1).
  explicit RingBuffer(ssize basicBlockSize);

  ssize size() const { return size_; }
  bool isEmpty() const { return size_ == 0; }

  // A block is kept below 2 GiB.
  static constexpr ssize kMaxBlockSize = ssize{1} << 31;

  // Makes n bytes of room at the end, counts them as queued and returns
  // where to write them; null, with nothing changed, when n is not positive
  // or would not fit in one block (kMaxBlockSize or more).
  char* reserve(ssize n);
  void putChar(char ch);
  void append(const ByteArray& a);

  // Drop the first (free) or last (chop) n queued bytes, all of them when n
  // is past the size; n of 0 or less changes nothing.
  void free(ssize n);
  void chop(ssize n);
  // Keeps the first pos bytes (none when pos is negative).
  void truncate(ssize pos);
  void clear();

  // -1 when empty, else the first byte (0..255), which is removed.
  int getChar();
  void ungetChar(char ch);
  ssize indexOf(char ch) const;
  ssize indexOf(char ch, ssize maxLength) const;
  // The byte at `pos` and how many bytes follow it in its block; null and 0
  // when pos is outside the queued bytes.
  const char* readPointerAtPosition(ssize pos, ssize& length) const;

  // Moves up to maxLength bytes into data (null: drops them); returns the count.
  ssize read(char* data, ssize maxLength);
  ByteArray read(ssize maxLength);
  ByteArray readAll();
  // The next block, without copying when it is read from its start.
  ByteArray read();
  ByteArray peek(ssize maxLength) const;
  ssize skip(ssize n);
  // Reads a line with its line feed, at most maxLength - 1 bytes, and writes
  // a NUL after them; -1 when maxLength is not positive. Without a queued
  // line feed it reads like read(data, maxLength) and writes no NUL.
  ssize readLine(char* data, ssize maxLength);
  bool canReadLine() const { return indexOf('\n') != -1; }

  ssize blockCountForTesting() const { return blocks_.size(); }

 private:
  // End of the readable part of block i (its size, or tail_ for the tail block).
  void cutTailBlock();
  ssize blockEnd(ssize i) const { return i == tailIndex_ ? tail_ : blocks_.at(i).size(); }

  List<ByteArray> blocks_;
  ssize head_ = 0;
  ssize tail_ = 0;
  ssize tailIndex_ = 0;
  ssize basicBlockSize_;
  ssize size_ = 0;
};

}  // namespace VKX

#endif  // COMMON_TOOLS_RING_BUFFER_H_
