// One image plane of a raw frame. It either presents memory it allocated
// itself (64-byte aligned, grows but never shrinks, reused by every later
// picture that fits) or references a caller's buffer for one hop
// (CreatePlaneWithoutAlloc), which it never frees or writes. Owned by its
// frame; used by one thread at a time.
#ifndef WEBRTC_COMMON_VIDEO_PLANE_H_
#define WEBRTC_COMMON_VIDEO_PLANE_H_

#include "webrtc/typedefs.h"

namespace webrtc {

enum PlaneType : int32_t { kYPlane = 0, kUPlane = 1, kVPlane = 2, kNumOfPlanes = 3 };

class Plane {
 public:
  Plane() = default;
  ~Plane();

  // -1 when any argument is below 1; else sets the stride and plane size,
  // growing the memory when needed. Contents are undefined.
  int CreateEmptyPlane(int allocated_size, int stride, int plane_size);
  // -1 below 1; grows when `new_size` is more than the plane holds.
  int MaybeResize(int new_size);
  // Copies `size` bytes of `buffer` into owned memory; plane size = size.
  int Copy(int size, int stride, const uint8_t* buffer);
  // Copies the other's plane-size bytes, taking its stride and plane size.
  int Copy(const Plane& other);
  // Presents `buffer` (size bytes, unchecked) without copying; the owned
  // memory is kept for later. Always 0.
  int CreatePlaneWithoutAlloc(int size, int stride, const uint8_t* buffer);
  void Swap(Plane& other);

  int allocated_size() const { return allocated_size_; }
  int stride() const { return stride_; }
  int plane_size() const { return plane_size_; }
  bool IsZeroSize() const { return plane_size_ == 0; }
  void ResetSize() { plane_size_ = 0; }
  bool owns_memory() const { return owns_memory_; }

  // The presented memory. While it is a caller's buffer, nothing may write
  // through the writable form.
  uint8_t* buffer() { return owns_memory_ ? owned_ : const_cast<uint8_t*>(outside_); }
  const uint8_t* buffer() const { return owns_memory_ ? owned_ : outside_; }

 private:
  // Makes the plane present owned memory of at least `size` bytes, keeping the
  // first plane-size bytes of previously presented owned memory.
  int Grow(int size);

  uint8_t* owned_ = nullptr;
  int owned_capacity_ = 0;  // bytes behind owned_
  int allocated_size_ = 0;  // bytes of the presented memory
  int plane_size_ = 0;
  int stride_ = 0;
  const uint8_t* outside_ = nullptr;
  bool owns_memory_ = true;

  DISALLOW_COPY_AND_ASSIGN(Plane);
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_VIDEO_PLANE_H_
