/*
 * Maps a range of a file as shared memory. Both constructors hand their range to openInternal,
 * which opens the file, clamps the range to its size and stores address and range only after mmap
 * has succeeded. An early return leaves the object empty, and the destructor releases whatever was
 * acquired.
 */
#include "common/io/memory_mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace VKX {

MemoryMappedFile::MemoryMappedFile(const File& file, AccessMode mode) {
  openInternal(file, 0, std::numeric_limits<long long>::max(), mode);
}

MemoryMappedFile::MemoryMappedFile(const File& file, const Range<long long>& wanted, AccessMode mode) {
  openInternal(file, wanted.getStart() < 0 ? 0 : wanted.getStart(), wanted.getEnd(), mode);
}

MemoryMappedFile::~MemoryMappedFile() {
  if (address_ != nullptr) munmap(address_, static_cast<size_t>(range_.getLength()));
  // Closed independently of the mapping, since an empty file leaves an open descriptor without
  // one.
  if (handle_ >= 0) close(handle_);
}

void MemoryMappedFile::openInternal(const File& file, long long start, long long end, AccessMode mode) {
  if (file.getFullPathName().isEmpty()) return;
  ByteArray path = file.getFullPathNameUtf8();
  const int flags = mode == readWriteAccess ? O_CREAT | O_RDWR : O_RDONLY;
  handle_ = open(path.constData(), flags | O_CLOEXEC, 0644);
  if (handle_ < 0) return;
  // The size of the file actually opened bounds the range.
  struct stat st;
  if (fstat(handle_, &st) != 0) return;
  const long long size = st.st_size > 0 ? static_cast<long long>(st.st_size) : 0;
  if (end > size) end = size;
  if (start >= end) return;  // nothing to map: the empty range stays
  const long long page = sysconf(_SC_PAGESIZE);
  // mmap needs an offset that is a multiple of the page size: with 4096-byte pages, 5000 becomes
  // 4096.
  if (start > 0 && page > 0) start -= start % page;
  void* m = mmap(nullptr, static_cast<size_t>(end - start), mode == readWriteAccess ? PROT_READ | PROT_WRITE : PROT_READ,
                 MAP_SHARED, handle_, static_cast<off_t>(start));
  if (m == MAP_FAILED) return;
  address_ = m;
  range_ = Range<long long>(start, end);
  madvise(address_, static_cast<size_t>(end - start), MADV_SEQUENTIAL);
}

}  // namespace VKX
