#include "webrtc/common_video/plane.h"

#include <cstring>
#include <utility>

#include "webrtc/system_wrappers/aligned_malloc.h"

namespace webrtc {

namespace {
const size_t kBufferAlignment = 64;
}

Plane::~Plane() { AlignedFree(owned_); }

int Plane::Grow(int size) {
  if (!owns_memory_) {
    // Leave the caller's buffer untouched and go back to our own memory; its
    // old contents are of no use.
    owns_memory_ = true;
    plane_size_ = 0;
    allocated_size_ = owned_capacity_;
  }
  if (size <= allocated_size_) return 0;
  uint8_t* fresh = AlignedMalloc<uint8_t>(static_cast<size_t>(size), kBufferAlignment);
  if (fresh == nullptr) return -1;
  if (owned_ != nullptr && plane_size_ > 0) memcpy(fresh, owned_, static_cast<size_t>(plane_size_));
  AlignedFree(owned_);
  owned_ = fresh;
  owned_capacity_ = size;
  allocated_size_ = size;
  return 0;
}

int Plane::CreateEmptyPlane(int allocated_size, int stride, int plane_size) {
  if (allocated_size < 1 || stride < 1 || plane_size < 1) return -1;
  stride_ = stride;
  if (Grow(allocated_size) < 0) return -1;
  plane_size_ = plane_size;
  return 0;
}

int Plane::MaybeResize(int new_size) {
  if (new_size < 1) return -1;
  if (owns_memory_ && new_size <= allocated_size_) return 0;
  return Grow(new_size);
}

int Plane::Copy(int size, int stride, const uint8_t* buffer) {
  if (size < 1 || buffer == nullptr) return -1;
  if (Grow(size) < 0) return -1;
  memcpy(owned_, buffer, static_cast<size_t>(size));
  plane_size_ = size;
  stride_ = stride;
  return 0;
}

int Plane::Copy(const Plane& other) {
  if (other.allocated_size_ < 1) return -1;
  if (&other == this) return 0;
  if (Grow(other.allocated_size_) < 0) return -1;
  const uint8_t* src = other.buffer();
  if (src != nullptr && other.plane_size_ > 0) memcpy(owned_, src, static_cast<size_t>(other.plane_size_));
  stride_ = other.stride_;
  plane_size_ = other.plane_size_;
  return 0;
}

int Plane::CreatePlaneWithoutAlloc(int size, int stride, const uint8_t* buffer) {
  allocated_size_ = size;
  plane_size_ = size;
  stride_ = stride;
  outside_ = buffer;
  owns_memory_ = false;
  return 0;
}

void Plane::Swap(Plane& other) {
  if (&other == this) return;
  if (!other.owns_memory_ && !(owns_memory_ && owned_ != nullptr && allocated_size_ >= other.allocated_size_)) {
    // Make sure the memory the other plane receives can hold its picture.
    CreateEmptyPlane(other.allocated_size_, other.stride_, other.plane_size_);
  }
  // Every field moves, so each plane keeps presenting memory that matches its
  // recorded sizes: this one takes over the other's (possibly outside)
  // buffer, the other our memory.
  std::swap(owned_, other.owned_);
  std::swap(owned_capacity_, other.owned_capacity_);
  std::swap(allocated_size_, other.allocated_size_);
  std::swap(plane_size_, other.plane_size_);
  std::swap(stride_, other.stride_);
  std::swap(outside_, other.outside_);
  std::swap(owns_memory_, other.owns_memory_);
}

}  // namespace webrtc
