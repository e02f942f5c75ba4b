/*
 * Builds typed values, text and bulk copies on the raw read() and write() of a stream, and
 * supplies memory streams and a buffered reader. The typed methods go through those virtual calls,
 * so a concrete stream gets them by providing raw access, position and length. Whole-stream reads
 * collect into a MemoryOutputStream through writeFromInputStream(). That class keeps its position
 * apart from its data size, and its block is usually larger than the data until trimmed.
 * BufferedInputStream serves reads from a window of its source, from bufferStart_ up to readEnd_,
 * and moves the source only when it refills.
 */
#include "common/io/streams.h"

#include <cstdint>
#include <cstring>

#include "common/text/string_conversion.h"

namespace VKX {
namespace {

// The operand is widened to int, so the left shift leaves bits above the low 16, which the cast
// drops: 0x1234 gives 0x123412 and then 0x3412.
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

// A value cut short by the end gives 0 as a whole, though the bytes that did arrive are consumed.
// Bytes are taken in machine order, so the plain readers are little endian, and the swapping ones
// big endian, on a little-endian machine.
template <typename T>
T ReadRaw(InputStream& in) {
  T v;
  if (in.read(&v, sizeof(v)) != static_cast<long long>(sizeof(v))) return T(0);
  return v;
}

String DecodeUtf8(const ByteArray& bytes) { return String::fromUtf8_helper(bytes.constData(), bytes.size()); }

}  // namespace

// ---- InputStream ----

char InputStream::readByte() {
  char c = 0;
  // A stored zero byte and the end of the stream look the same to the caller. Code that must tell
  // them apart has to call read() itself or ask isExhausted().
  if (read(&c, 1) != 1) return 0;
  return c;
}
bool InputStream::readBool() { return readByte() != 0; }
short InputStream::readShort() { return static_cast<short>(ReadRaw<uint16_t>(*this)); }
short InputStream::readShortBigEndian() { return static_cast<short>(Swap16(ReadRaw<uint16_t>(*this))); }
int InputStream::readInt() { return static_cast<int>(ReadRaw<uint32_t>(*this)); }
int InputStream::readIntBigEndian() { return static_cast<int>(Swap32(ReadRaw<uint32_t>(*this))); }
long long InputStream::readInt64() { return static_cast<long long>(ReadRaw<uint64_t>(*this)); }
long long InputStream::readInt64BigEndian() { return static_cast<long long>(Swap64(ReadRaw<uint64_t>(*this))); }
float InputStream::readFloat() {
  uint32_t v = static_cast<uint32_t>(readInt());
  float f;
  // The bits are copied with memcpy because reading the integer through a float pointer would
  // break the aliasing rules. A short read leaves all bits zero and so gives 0.0.
  memcpy(&f, &v, sizeof(f));
  return f;
}
float InputStream::readFloatBigEndian() {
  uint32_t v = static_cast<uint32_t>(readIntBigEndian());
  float f;
  memcpy(&f, &v, sizeof(f));
  return f;
}
double InputStream::readDouble() {
  uint64_t v = static_cast<uint64_t>(readInt64());
  double d;
  memcpy(&d, &v, sizeof(d));
  return d;
}
double InputStream::readDoubleBigEndian() {
  uint64_t v = static_cast<uint64_t>(readInt64BigEndian());
  double d;
  memcpy(&d, &v, sizeof(d));
  return d;
}

// The first byte holds the number of value bytes in its low 7 bits and the sign in its top bit;
// the value follows, lowest byte first. The bytes 82 2C 01 (hex) mean two bytes and negative: 0x01
// << 8 | 0x2C is 300, so the result is -300.
int InputStream::readCompressedInt() {
  const unsigned char head = static_cast<unsigned char>(readByte());
  if (head == 0) return 0;
  const int n = head & 0x7F;
  // More than four bytes cannot fit an int. Only the head byte has been consumed at this point, so
  // the stream then stands at the value bytes.
  if (n > 4) return 0;
  unsigned char bytes[4] = {0, 0, 0, 0};
  if (read(bytes, n) != n) return 0;
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[i];
  // Negation in unsigned arithmetic keeps the most negative int exact.
  if (head & 0x80) v = 0u - v;
  return static_cast<int>(v);
}

String InputStream::readNextLine() {
  ByteArray line;
  for (;;) {
    // readByte() gives 0 at the end too, so this one test stops at both a zero byte and the end.
    // An empty line and an exhausted stream both return empty text; isExhausted() tells them
    // apart.
    const char c = readByte();
    if (c == 0 || c == '\n') break;
    if (c == '\r') {
      const long long mark = getPosition();
      // "\r\n" counts as one line end. After a lone "\r" the byte read ahead belongs to the next
      // line, so the position is put back, which needs a source that can seek.
      if (readByte() != '\n') setPosition(mark);
      break;
    }
    line.append(c);
  }
  return DecodeUtf8(line);
}

String InputStream::readString() {
  ByteArray bytes;
  for (;;) {
    char c = 0;
    // The terminating zero is consumed but not kept, so the next read starts right behind it. Text
    // without one runs to the end of the stream.
    if (read(&c, 1) != 1 || c == 0) break;
    bytes.append(c);
  }
  return DecodeUtf8(bytes);
}

String InputStream::readEntireStreamAsString() {
  MemoryOutputStream mo(256);
  // Copying starts at the current position, not at the beginning of the stream.
  mo.writeFromInputStream(*this, -1);
  const char* data = mo.getData();
  // The text ends at the first zero byte, although the stream has been read to its end. The bound
  // is needed because getData() does not promise a terminator.
  return String::fromUtf8_helper(data, static_cast<ssize>(strnlen(data, mo.getDataSize())));
}

long long InputStream::readIntoMemoryBlock(ByteArray& block, long long maxBytes) {
  // While copying, the block may be larger than its content. The destructor of mo cuts it to the
  // written size before the caller sees it.
  MemoryOutputStream mo(block, true);
  return mo.writeFromInputStream(*this, maxBytes);
}

void InputStream::skipNextBytes(long long count) {
  if (count <= 0) return;
  // Bytes are skipped by reading them, so this also works on streams that cannot seek. Skipping
  // 40000 bytes takes reads of 16384, 16384 and 7232, if the source fills each one.
  const long long bufferSize = count < 16384 ? count : 16384;
  ByteArray buffer;
  buffer.resize(bufferSize);
  while (!isExhausted()) {
    const long long want = count < bufferSize ? count : bufferSize;
    const long long got = read(buffer.data(), want);
    if (got <= 0 || got >= count) break;
    count -= got;
  }
}

long long InputStream::getNumBytesRemaining() {
  const long long total = getTotalLength();
  // A negative length means unknown and is passed on as it is, since subtracting the position
  // would give a meaningless count.
  if (total < 0) return total;
  return total - getPosition();
}

// ---- OutputStream ----

bool OutputStream::writeByte(char ch) { return write(&ch, 1); }
bool OutputStream::writeBool(bool b) { return writeByte(b ? 1 : 0); }
bool OutputStream::writeShort(short v) {
  uint16_t u = static_cast<uint16_t>(v);
  return write(&u, 2);
}
bool OutputStream::writeShortBigEndian(short v) {
  uint16_t u = Swap16(static_cast<uint16_t>(v));
  return write(&u, 2);
}
bool OutputStream::writeInt(int v) {
  uint32_t u = static_cast<uint32_t>(v);
  return write(&u, 4);
}
bool OutputStream::writeIntBigEndian(int v) {
  uint32_t u = Swap32(static_cast<uint32_t>(v));
  return write(&u, 4);
}
bool OutputStream::writeInt64(long long v) {
  uint64_t u = static_cast<uint64_t>(v);
  return write(&u, 8);
}
bool OutputStream::writeInt64BigEndian(long long v) {
  uint64_t u = Swap64(static_cast<uint64_t>(v));
  return write(&u, 8);
}
bool OutputStream::writeFloat(float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  return writeInt(static_cast<int>(u));
}
bool OutputStream::writeFloatBigEndian(float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  return writeIntBigEndian(static_cast<int>(u));
}
bool OutputStream::writeDouble(double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  return writeInt64(static_cast<long long>(u));
}
bool OutputStream::writeDoubleBigEndian(double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  return writeInt64BigEndian(static_cast<long long>(u));
}

bool OutputStream::writeRepeatedByte(unsigned char byte, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Stops at the first failure; the bytes written before it stay in the stream.
    if (!writeByte(static_cast<char>(byte))) return false;
  }
  return true;
}

bool OutputStream::writeCompressedInt(int v) {
  // The size is taken in unsigned arithmetic, as negating the most negative int would overflow.
  // For -300 it is 0x12C, stored as 2C 01 behind the head 0x82. Four value bytes are the most
  // possible, so data[5] suffices, and 0 is written as a single zero byte.
  uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  unsigned char data[5];
  int n = 0;
  while (m != 0) {
    data[1 + n++] = static_cast<unsigned char>(m & 0xFF);
    m >>= 8;
  }
  data[0] = static_cast<unsigned char>(n | (v < 0 ? 0x80 : 0));
  return write(data, static_cast<size_t>(n + 1));
}

// No terminating zero is written. For readString() to find the end of the text, the caller has to
// write a zero byte after it.
bool OutputStream::writeString(const String& text) {
  ByteArray bytes = text.toUtf8();
  return write(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool OutputStream::writeText(const String& text, bool asUTF16, bool writeUTF16ByteOrderMark) {
  if (!asUTF16) return writeString(text);
  if (writeUTF16ByteOrderMark && !write("\xff\xfe", 2)) return false;
  ByteArray bytes;
  bytes.resize(text.size() * 2);
  char* out = bytes.data();
  const unsigned short* units = reinterpret_cast<const unsigned short*>(text.unicode());
  for (ssize i = 0; i < text.size(); ++i) {
    // Each unit is split by hand, low byte first, so the output matches the FF FE mark on any
    // machine: U+20AC becomes AC 20. Surrogate pairs pass through as two units.
    out[2 * i] = static_cast<char>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return write(bytes.constData(), static_cast<size_t>(bytes.size()));
}

long long OutputStream::writeFromInputStream(InputStream& source, long long maxBytes) {
  if (maxBytes == 0) return 0;
  long long total = 0;
  char buffer[8192];
  for (;;) {
    // Without a limit each round asks for a full buffer and only a read of 0 or less ends the
    // loop. With a limit of 10000 the rounds ask for 8192 and then 1808; a short read just leads
    // to another round.
    const long long remaining = maxBytes < 0 ? static_cast<long long>(sizeof(buffer)) : maxBytes - total;
    const long long want = remaining < static_cast<long long>(sizeof(buffer)) ? remaining : sizeof(buffer);
    const long long got = source.read(buffer, want);
    if (got <= 0) break;
    write(buffer, static_cast<size_t>(got));
    total += got;
    // Leaves as soon as the limit is met, without another read that could block or take bytes
    // beyond it.
    if (maxBytes >= 0 && got >= remaining) break;
  }
  return total;
}

// ---- MemoryInputStream ----

MemoryInputStream::MemoryInputStream(const void* data, size_t size, bool keepInternalCopy)
    : data_(data), dataSize_(size) {
  if (keepInternalCopy) createInternalCopy();
}

MemoryInputStream::MemoryInputStream(const ByteArray& data, bool keepInternalCopy)
    : data_(data.constData()), dataSize_(static_cast<unsigned long long>(data.size())) {
  if (keepInternalCopy) createInternalCopy();
}

void MemoryInputStream::createInternalCopy() {
  // The copy must be made while data_ still points at the caller's memory; afterwards data_ points
  // into ownCopy_ and the caller's memory is no longer used.
  ownCopy_ = ByteArray(static_cast<const char*>(data_), static_cast<ssize>(dataSize_));
  data_ = ownCopy_.constData();
}

long long MemoryInputStream::read(void* dest, long long count) {
  if (count <= 0 || position_ >= dataSize_) return 0;
  const unsigned long long avail = dataSize_ - position_;
  const unsigned long long k = static_cast<unsigned long long>(count) < avail ? count : avail;
  memcpy(dest, static_cast<const char*>(data_) + position_, k);
  position_ += k;
  return static_cast<long long>(k);
}

bool MemoryInputStream::setPosition(long long position) {
  if (position < 0) position = 0;
  // A position past the end is pulled back to it. This keeps position_ within dataSize_, which the
  // unsigned subtraction in read() relies on.
  position_ = static_cast<unsigned long long>(position) > dataSize_ ? dataSize_ : position;
  return true;
}

// ---- MemoryOutputStream ----

MemoryOutputStream::MemoryOutputStream(long long initialSize) : block_(&ownBlock_) {
  // This is only room: size_ stays 0, so none of these bytes count as data.
  ownBlock_.resize(initialSize > 0 ? initialSize : 0);
}

MemoryOutputStream::MemoryOutputStream(ByteArray& target, bool appendToExistingContent) : block_(&target) {
  // Without appending, writing starts at the front of target, and whatever old content lies beyond
  // the written size is cut off by the trim.
  if (appendToExistingContent) position_ = size_ = static_cast<unsigned long long>(target.size());
}

MemoryOutputStream::MemoryOutputStream(void* buffer, size_t capacity)
    : block_(nullptr), rawBuffer_(buffer), rawCapacity_(capacity) {}

MemoryOutputStream::~MemoryOutputStream() { trimExternalBlockSize(); }

void MemoryOutputStream::trimExternalBlockSize() {
  // Only a caller's array is cut. The stream's own block may stay larger, since getDataSize()
  // gives the real length, and a raw buffer has a fixed size.
  if (block_ != nullptr && block_ != &ownBlock_) block_->resize(static_cast<ssize>(size_));
}

const char* MemoryOutputStream::getData() {
  if (block_ == nullptr) return static_cast<const char*>(rawBuffer_);
  // Puts a zero behind the data if the block has a spare byte. A raw buffer, or a block trimmed to
  // its exact size, gets none, so callers should go by getDataSize().
  if (static_cast<unsigned long long>(block_->size()) > size_) block_->data()[size_] = 0;
  return block_->constData();
}

ByteArray MemoryOutputStream::getMemoryBlock() const {
  if (block_ == nullptr) {
    if (rawBuffer_ == nullptr) return ByteArray();
    return ByteArray(static_cast<const char*>(rawBuffer_), static_cast<ssize>(size_));
  }
  return ByteArray(block_->constData(), static_cast<ssize>(size_));
}

void MemoryOutputStream::preallocate(size_t n) {
  // n is the total size counted from the start of the block, not from the position. The extra byte
  // keeps reserve() from growing again when exactly n bytes are written.
  if (block_ != nullptr) block_->resize(static_cast<ssize>(n + 1));
}

char* MemoryOutputStream::reserve(size_t count) {
  const unsigned long long needed = position_ + count;
  char* base;
  if (block_ != nullptr) {
    // Grows even on an exact fit, which leaves a byte for the zero set by getData(). For 300 bytes
    // in a 256-byte block: 300 + 150 + 32 is 482, rounded down to 480. The added half is capped at
    // 1 MiB, so huge blocks do not grow by ever larger steps.
    if (needed >= static_cast<unsigned long long>(block_->size())) {
      const unsigned long long half = needed / 2 < 1048576 ? needed / 2 : 1048576;
      block_->resize(static_cast<ssize>((needed + half + 32) & ~31ULL));
    }
    base = block_->data();
  } else {
    // A raw buffer takes the whole request or nothing; on refusal position_ and size_ are
    // unchanged.
    if (rawBuffer_ == nullptr || needed > rawCapacity_) return nullptr;
    base = static_cast<char*>(rawBuffer_);
  }
  char* at = base + position_;
  position_ = needed;
  // Writing over earlier data after a seek back leaves the size alone; it rises only when the
  // position passes it.
  if (position_ > size_) size_ = position_;
  return at;
}

bool MemoryOutputStream::write(const void* data, size_t count) {
  if (count == 0) return true;
  char* at = reserve(count);
  if (at == nullptr) return false;
  memcpy(at, data, count);
  return true;
}

bool MemoryOutputStream::writeRepeatedByte(unsigned char byte, size_t count) {
  if (count == 0) return true;
  char* at = reserve(count);
  if (at == nullptr) return false;
  memset(at, byte, count);
  return true;
}

char* MemoryOutputStream::prepareToWrite(size_t n) {
  if (n != 0) return reserve(n);
  // Room for no bytes: the place of the next byte, with nothing grown or
  // detached, since nothing is written through it. A null raw buffer has no
  // place to give.
  if (block_ == nullptr) return rawBuffer_ == nullptr ? nullptr : static_cast<char*>(rawBuffer_) + position_;
  const unsigned long long end = static_cast<unsigned long long>(block_->size());
  return const_cast<char*>(block_->constData()) + (position_ < end ? position_ : end);
}

bool MemoryOutputStream::setPosition(long long position) {
  // Seeking past the data is refused, so no gap of unwritten bytes can arise. A negative position
  // means the end here, while in MemoryInputStream it means the start.
  if (position > static_cast<long long>(size_)) return false;
  position_ = position < 0 ? size_ : static_cast<unsigned long long>(position);
  return true;
}

long long MemoryOutputStream::writeFromInputStream(InputStream& source, long long maxBytes) {
  const long long total = source.getTotalLength();
  const long long available = total < 0 ? -1 : total - source.getPosition();
  if (available > 0) {
    // Limits the growth below to what the source can give: a limit of a billion on a source with
    // 1000 bytes left becomes 1000.
    if (maxBytes > available) maxBytes = available;
    if (block_ != nullptr) {
      const long long extra = maxBytes < 0 ? available : maxBytes;
      // Makes the room in one step instead of letting reserve() grow block by block. The extra 1
      // matters because reserve() also grows on an exact fit: 1000 bytes from position 0 need a
      // block of 1001.
      const long long want = static_cast<long long>(position_) + extra + 1;
      if (want > block_->size()) block_->resize(want);
    }
  }
  return OutputStream::writeFromInputStream(source, maxBytes);
}

// ---- operators ----

OutputStream& operator<<(OutputStream& out, int v) { return out << static_cast<long long>(v); }
OutputStream& operator<<(OutputStream& out, long long v) {
  ByteArray text = ByteArray::number(v);
  out.write(text.constData(), static_cast<size_t>(text.size()));
  return out;
}
OutputStream& operator<<(OutputStream& out, double v) {
  // Six significant digits are kept, so a double written this way may not read back as the same
  // value.
  ByteArray text = ByteArray::number(v, 'g', 6);
  out.write(text.constData(), static_cast<size_t>(text.size()));
  return out;
}
OutputStream& operator<<(OutputStream& out, char ch) {
  out.writeByte(ch);
  return out;
}
OutputStream& operator<<(OutputStream& out, const char* text) {
  // Null text writes nothing; strlen() must not be called on it.
  if (text != nullptr) out.write(text, strlen(text));
  return out;
}
OutputStream& operator<<(OutputStream& out, const ByteArray& bytes) {
  if (!bytes.isEmpty()) out.write(bytes.constData(), static_cast<size_t>(bytes.size()));
  return out;
}
OutputStream& operator<<(OutputStream& out, InputStream& in) {
  out.writeFromInputStream(in, -1);
  return out;
}
OutputStream& operator<<(OutputStream& out, const MemoryOutputStream& mem) {
  if (mem.getDataSize() > 0) {
    // Works on a separate array because getData() is not const: it may write a zero into the
    // block.
    ByteArray bytes = mem.getMemoryBlock();
    out.write(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  return out;
}
OutputStream& operator<<(OutputStream& out, const NewLine&) {
  out.writeByte('\n');
  return out;
}

}  // namespace VKX

namespace VKX {
namespace {

long long BufferSizeFor(InputStream* source, long long requested) {
  // At least 256 bytes are wanted, but a shorter source of known length gets a buffer of its own
  // size, down to 32. With 8192 requested, a total of 100 gives 100, a total of 10 gives 32 and an
  // unknown total gives 8192.
  const long long wanted = requested > 256 ? requested : 256;
  const long long total = source->getTotalLength();
  if (total >= 0 && total < wanted) return total > 32 ? total : 32;
  return static_cast<int>(wanted);
}

}  // namespace

// source must not be null, as it is asked for its length and position here. Reading goes on from
// where the source stands. bufferStart_ takes its value from position_, which works because
// position_ is declared before it in the class.
BufferedInputStream::BufferedInputStream(InputStream* source, long long bufferSize, bool deleteSourceWhenDestroyed)
    : source_(source),
      bufferSize_(BufferSizeFor(source, bufferSize)),
      deleteSource_(deleteSourceWhenDestroyed),
      position_(source->getPosition()),
      bufferStart_(position_) {
  buffer_.resize(bufferSize_);
}

BufferedInputStream::BufferedInputStream(InputStream& source, long long bufferSize)
    : BufferedInputStream(&source, bufferSize, false) {}

BufferedInputStream::~BufferedInputStream() {
  if (deleteSource_) delete source_;
}

// Bytes still in the window count as unread even when the source itself has reached its end.
bool BufferedInputStream::isExhausted() { return position_ < readEnd_ ? false : source_->isExhausted(); }

bool BufferedInputStream::setPosition(long long position) {
  // Only the number changes; the source is moved by the next refill. A position past the end is
  // accepted, and reads there give nothing.
  position_ = position > 0 ? position : 0;
  return true;
}

void BufferedInputStream::ensureBuffered() {
  const long long overlapStart = readEnd_ - overlap_;
  // Nothing to do while the position is in the window and more than overlap_ bytes before its end.
  if (position_ >= bufferStart_ && position_ < overlapStart) return;
  char* data = buffer_.data();
  if (position_ < readEnd_ && position_ >= overlapStart && position_ >= bufferStart_) {
    const long long kept = readEnd_ - position_;
    // Near the end, the unread bytes move to the front and the rest is filled up. With a 256-byte
    // window from 0 and position 200, 56 bytes are kept and up to 200 read, so the window becomes
    // 200 to 456. The two ranges can overlap in small buffers, hence memmove.
    memmove(data, data + (position_ - bufferStart_), static_cast<size_t>(kept));
    bufferStart_ = position_;
    // There is no seek here: the source is taken to stand at readEnd_. Code that moves the source
    // from outside while this stream is in use would break the sequence.
    long long got = source_->read(data + kept, bufferSize_ - kept);
    if (got < 0) got = 0;
    readEnd_ += got;
  } else {
    bufferStart_ = position_;
    source_->setPosition(bufferStart_);
    long long got = source_->read(data, bufferSize_);
    if (got < 0) got = 0;
    readEnd_ = bufferStart_ + got;
  }
  const long long used = readEnd_ - bufferStart_;
  // Clears the unused tail so that no bytes of an earlier window stay behind the valid ones.
  if (used < bufferSize_) memset(data + used, 0, static_cast<size_t>(bufferSize_ - used));
}

long long BufferedInputStream::read(void* dest, long long count) {
  // Nothing asked, nothing read: the source is not touched (a read of it may
  // block or consume what cannot be read again).
  if (count <= 0) return 0;
  if (position_ >= bufferStart_ && position_ + count <= readEnd_) {
    memcpy(dest, buffer_.constData() + (position_ - bufferStart_), static_cast<size_t>(count));
    position_ += count;
    return count;
  }
  // Outside the window, which includes the first read with its empty window, the buffer must be
  // filled before the loop can take from it.
  if (position_ < bufferStart_ || position_ >= readEnd_) ensureBuffered();
  char* out = static_cast<char*>(dest);
  long long done = 0;
  while (count > 0) {
    const long long avail = readEnd_ - position_;
    const long long take = avail < count ? (avail > 0 ? avail : 0) : count;
    if (take > 0) {
      memcpy(out, buffer_.constData() + (position_ - bufferStart_), static_cast<size_t>(take));
      out += take;
      done += take;
      count -= take;
      position_ += take;
    }
    const long long oldEnd = readEnd_;
    ensureBuffered();
    // An unchanged end means that the source gave nothing more or that no refill was needed.
    // Reading 300 bytes through a 256-byte buffer on a long source takes 256, refills to 512,
    // takes 44 and stops here.
    if (readEnd_ == oldEnd || count <= 0 || isExhausted()) break;
  }
  return done;
}

String BufferedInputStream::readString() {
  if (position_ >= bufferStart_ && position_ < readEnd_) {
    const char* start = buffer_.constData() + (position_ - bufferStart_);
    const size_t avail = static_cast<size_t>(readEnd_ - position_);
    // If the terminator is already in the window, the text is decoded straight from the buffer and
    // the position moves past the zero: "abc" at position 10 leaves it at 14. Otherwise the base
    // method reads byte by byte, refilling as it goes.
    const void* zero = memchr(start, 0, avail);
    if (zero != nullptr) {
      const size_t n = static_cast<size_t>(static_cast<const char*>(zero) - start);
      position_ += static_cast<long long>(n) + 1;
      return String::fromUtf8_helper(start, static_cast<ssize>(n));
    }
  }
  return InputStream::readString();
}

}  // namespace VKX
