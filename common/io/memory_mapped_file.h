// VKX::MemoryMappedFile: a byte range of a file mapped into memory
// (MAP_SHARED) for the life of the object.
//
// The start of the range is rounded down to a page boundary, so getData()
// points at the page holding the requested start and getRange() reports the
// rounded range. A file that cannot be opened or mapped, or an empty range,
// leaves a null address and the empty range (0, 0). A read-write mapping
// opens (or creates, mode 0644) the file for writing; the file's size is not
// changed. The object owns the mapping and its descriptor; one thread at a
// time may use it, and touching the mapping after the file shrank is the
// caller's risk, as with any shared mapping.
#ifndef COMMON_IO_MEMORY_MAPPED_FILE_H_
#define COMMON_IO_MEMORY_MAPPED_FILE_H_

#include <cstddef>

#include "common/io/file.h"
#include "common/tools/range.h"

namespace VKX {

class MemoryMappedFile {
 public:
  enum AccessMode { readOnlyAccess = 0, readWriteAccess = 1 };

  // The whole file.
  MemoryMappedFile(const File& file, AccessMode mode);
  // wanted clamped to the file: start at least 0, end at most the size.
  MemoryMappedFile(const File& file, const Range<long long>& wanted, AccessMode mode);
  ~MemoryMappedFile();
  MemoryMappedFile(const MemoryMappedFile&) = delete;
  MemoryMappedFile& operator=(const MemoryMappedFile&) = delete;

  void* getData() const { return address_; }
  size_t getSize() const { return static_cast<size_t>(range_.getLength()); }
  const Range<long long>& getRange() const { return range_; }

 private:
  void openInternal(const File& file, long long start, long long end, AccessMode mode);
  void* address_ = nullptr;
  Range<long long> range_;
  int handle_ = -1;
};

}  // namespace VKX

#endif  // COMMON_IO_MEMORY_MAPPED_FILE_H_
