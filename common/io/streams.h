// Byte streams: the abstract VKX::InputStream and VKX::OutputStream with their
// typed readers and writers (little and big endian, compressed integers,
// UTF-8 text), and the memory-backed VKX::MemoryInputStream and
// VKX::MemoryOutputStream.
//
// A stream belongs to its creator and is used by one thread at a time. Readers
// never fail loudly: a short read gives 0 or a shorter text. Writers report
// failure through their bool.
#ifndef COMMON_IO_STREAMS_H_
#define COMMON_IO_STREAMS_H_

#include <cstddef>

#include "common/text/string.h"
#include "common/tools/byte_array.h"

namespace VKX {

class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual long long getTotalLength() = 0;  // -1 when unknown
  virtual bool isExhausted() = 0;
  virtual long long read(void* dest, long long count) = 0;  // 0 at the end
  virtual char readByte();
  virtual bool readBool();
  virtual short readShort();
  virtual short readShortBigEndian();
  virtual int readInt();
  virtual int readIntBigEndian();
  virtual long long readInt64();
  virtual long long readInt64BigEndian();
  virtual float readFloat();
  virtual float readFloatBigEndian();
  virtual double readDouble();
  virtual double readDoubleBigEndian();
  virtual int readCompressedInt();
  virtual String readNextLine();
  virtual String readString();
  virtual String readEntireStreamAsString();
  // Appends up to maxBytes (negative: all) to block; the bytes read.
  virtual long long readIntoMemoryBlock(ByteArray& block, long long maxBytes = -1);
  virtual long long getPosition() = 0;
  virtual bool setPosition(long long position) = 0;
  virtual void skipNextBytes(long long count);
  long long getNumBytesRemaining();
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void flush() = 0;
  virtual bool setPosition(long long position) = 0;
  virtual long long getPosition() = 0;
  // True when all count bytes were written.
  virtual bool write(const void* data, size_t count) = 0;
  virtual bool writeByte(char ch);
  virtual bool writeBool(bool b);
  virtual bool writeShort(short v);
  virtual bool writeShortBigEndian(short v);
  virtual bool writeInt(int v);
  virtual bool writeIntBigEndian(int v);
  virtual bool writeInt64(long long v);
  virtual bool writeInt64BigEndian(long long v);
  virtual bool writeFloat(float v);
  virtual bool writeFloatBigEndian(float v);
  virtual bool writeDouble(double v);
  virtual bool writeDoubleBigEndian(double v);
  virtual bool writeRepeatedByte(unsigned char byte, size_t count);
  virtual bool writeCompressedInt(int v);
  virtual bool writeString(const String& text);
  virtual bool writeText(const String& text, bool asUTF16, bool writeUTF16ByteOrderMark);
  // Copies up to maxBytes (negative: all) in 8 KiB blocks; the bytes read.
  virtual long long writeFromInputStream(InputStream& source, long long maxBytes);
};

class MemoryInputStream : public InputStream {
 public:
  // Without keepInternalCopy the caller's memory must outlive the stream.
  MemoryInputStream(const void* data, size_t size, bool keepInternalCopy);
  MemoryInputStream(const ByteArray& data, bool keepInternalCopy);

  long long getTotalLength() override { return static_cast<long long>(dataSize_); }
  bool isExhausted() override { return position_ >= dataSize_; }
  long long read(void* dest, long long count) override;
  long long getPosition() override { return static_cast<long long>(position_); }
  bool setPosition(long long position) override;

 private:
  void createInternalCopy();
  const void* data_;
  unsigned long long dataSize_;
  unsigned long long position_ = 0;
  ByteArray ownCopy_;
};

class MemoryOutputStream : public OutputStream {
 public:
  explicit MemoryOutputStream(long long initialSize = 256);
  // Writes into target (which must outlive the stream); trimmed to the written
  // size on flush and destruction.
  MemoryOutputStream(ByteArray& target, bool appendToExistingContent);
  // Writes into a fixed buffer of capacity bytes; refuses writes past it.
  MemoryOutputStream(void* buffer, size_t capacity);
  ~MemoryOutputStream() override;

  const char* getData();
  ByteArray getMemoryBlock() const;
  size_t getDataSize() const { return static_cast<size_t>(size_); }
  void preallocate(size_t n);
  void reset() { position_ = size_ = 0; }
  // Room for n bytes at the position, which moves past them; null when they
  // do not fit a raw buffer. For 0 bytes the place of the next byte, with
  // nothing changed.
  char* prepareToWrite(size_t n);
  void trimExternalBlockSize();

  void flush() override { trimExternalBlockSize(); }
  bool setPosition(long long position) override;
  long long getPosition() override { return static_cast<long long>(position_); }
  bool write(const void* data, size_t count) override;
  bool writeRepeatedByte(unsigned char byte, size_t count) override;
  long long writeFromInputStream(InputStream& source, long long maxBytes) override;

 private:
  char* reserve(size_t count);
  ByteArray* block_;
  ByteArray ownBlock_;
  void* rawBuffer_ = nullptr;
  unsigned long long position_ = 0;
  unsigned long long size_ = 0;
  unsigned long long rawCapacity_ = 0;
};

// Reads its source through a buffer; the last 128 bytes are kept when it
// refills near the end, so short backward seeks do not read again.
class BufferedInputStream : public InputStream {
 public:
  // With deleteSourceWhenDestroyed the stream owns source.
  BufferedInputStream(InputStream* source, long long bufferSize, bool deleteSourceWhenDestroyed);
  // source must outlive the stream.
  BufferedInputStream(InputStream& source, long long bufferSize);
  ~BufferedInputStream() override;
  BufferedInputStream(const BufferedInputStream&) = delete;
  BufferedInputStream& operator=(const BufferedInputStream&) = delete;

  long long getTotalLength() override { return source_->getTotalLength(); }
  bool isExhausted() override;
  long long read(void* dest, long long count) override;
  String readString() override;
  long long getPosition() override { return position_; }
  bool setPosition(long long position) override;
  long long bufferSizeForTesting() const { return bufferSize_; }

 private:
  void ensureBuffered();
  InputStream* source_;
  long long bufferSize_;
  ByteArray buffer_;
  bool deleteSource_;
  long long position_;
  long long readEnd_ = 0;
  long long bufferStart_;
  long long overlap_ = 128;
};

struct NewLine {};

OutputStream& operator<<(OutputStream& out, int v);
OutputStream& operator<<(OutputStream& out, long long v);
OutputStream& operator<<(OutputStream& out, double v);
OutputStream& operator<<(OutputStream& out, char ch);
OutputStream& operator<<(OutputStream& out, const char* text);
OutputStream& operator<<(OutputStream& out, const ByteArray& bytes);
OutputStream& operator<<(OutputStream& out, InputStream& in);
OutputStream& operator<<(OutputStream& out, const MemoryOutputStream& mem);
OutputStream& operator<<(OutputStream& out, const NewLine&);

}  // namespace VKX

#endif  // COMMON_IO_STREAMS_H_
