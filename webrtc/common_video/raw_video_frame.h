// Uncompressed picture passed between the stages of the video path: three
// planes and the common picture attributes. Concrete classes: I420VideoFrame,
// NV21VideoFrame (NV21 and NV12) and YUY2VideoFrame. Frames are not reference
// counted (AddRef/Release do nothing and return -1): a frame belongs to
// whoever created it. A frame is used by one thread at a time and crosses
// threads only by hand-over. A frame that wraps a caller's buffer is valid
// only while that buffer is.
#ifndef WEBRTC_COMMON_VIDEO_RAW_VIDEO_FRAME_H_
#define WEBRTC_COMMON_VIDEO_RAW_VIDEO_FRAME_H_

#include "webrtc/common_types.h"
#include "webrtc/common_video/plane.h"

namespace webrtc {

class IRawVideoFrame {
 public:
  virtual ~IRawVideoFrame() = default;

  virtual int32_t AddRef() { return -1; }
  virtual int32_t Release() { return -1; }

  // Allocate owned planes for a picture; clear timestamp and render time.
  virtual int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v) = 0;
  virtual int CreateEmptyFrame(int width, int height, int stride_y, int stride_uv) = 0;
  virtual int CreateEmptyFrame(int width, int height) = 0;
  // Copy the given planes into owned memory.
  virtual int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u, int size_v,
                          const uint8_t* buffer_v, int width, int height, int stride_y, int stride_u,
                          int stride_v) = 0;
  virtual int CreateFrame(int size_y, const uint8_t* buffer_y, int size_uv, const uint8_t* buffer_uv, int width,
                          int height, int stride_y, int stride_uv) = 0;
  virtual int CreateFrame(int size, const uint8_t* buffer, int width, int height, int stride) = 0;
  // Reference the caller's memory without copying.
  virtual int WrapFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u, int size_v,
                        const uint8_t* buffer_v, int width, int height, int stride_y, int stride_u,
                        int stride_v) = 0;
  virtual int WrapFrame(int size_y, const uint8_t* buffer_y, int size_uv, const uint8_t* buffer_uv, int width,
                        int height, int stride_y, int stride_uv) = 0;
  virtual int WrapFrame(int size, const uint8_t* buffer, int width, int height, int stride) = 0;

  virtual int CopyFrame(const IRawVideoFrame& source) = 0;
  // New frame of the same class with a deep copy, or null; the caller owns it.
  virtual IRawVideoFrame* CloneFrame() const = 0;
  virtual void SwapFrame(IRawVideoFrame* other) = 0;

  // Null / -1 for a plane type the frame lacks.
  virtual uint8_t* buffer(PlaneType type) = 0;
  virtual const uint8_t* buffer(PlaneType type) const = 0;
  virtual int allocated_size(PlaneType type) const = 0;
  virtual int stride(PlaneType type) const = 0;
  virtual bool IsZeroSize() const = 0;
  // True when `rows` (at least one) rows of `row_bytes` bytes, stride()
  // apart, lie within the plane: buffer present, stride at least `row_bytes`.
  bool PlaneHoldsRows(PlaneType type, int row_bytes, int rows) const;
  virtual void ResetSize() = 0;  // marks the planes empty, keeps the memory

  virtual int set_width(int width);
  virtual int set_height(int height);
  virtual const Plane* GetPlane(PlaneType type) const;
  virtual Plane* GetPlane(PlaneType type);
  virtual void set_align(int align_width, int align_height);  // negatives become 0
  virtual void get_align(int& align_width, int& align_height) const;
  virtual int width() const { return width_; }
  virtual int height() const { return height_; }
  virtual void set_timestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  virtual uint32_t timestamp() const { return timestamp_; }
  virtual void set_render_time_ms(int64_t render_time_ms) { render_time_ms_ = render_time_ms; }
  virtual int64_t render_time_ms() const { return render_time_ms_; }
  virtual RawVideoType raw_video_type() const { return raw_type_; }
  virtual void* native_handle() const { return nullptr; }

 protected:
  // Alignments are stored as given (the two-integer constructors).
  IRawVideoFrame(RawVideoType type, int align_width, int align_height)
      : align_width_(align_width), align_height_(align_height), raw_type_(type) {}

  // Accessors shared by the concrete classes.
  uint8_t* PlaneBuffer(PlaneType type);
  const uint8_t* PlaneBuffer(PlaneType type) const;
  int PlaneAllocatedSize(PlaneType type) const;
  int PlaneStride(PlaneType type) const;
  void SwapAttributes(IRawVideoFrame* other);
  // Takes `source`'s timestamp and render time (the end of every CopyFrame).
  void CopyTimes(const IRawVideoFrame& source) {
    timestamp_ = source.timestamp();
    render_time_ms_ = source.render_time_ms();
  }
  // CloneFrame of every concrete class: a new `Frame` copied from `source`,
  // or null when the copy fails. The caller owns it.
  template <typename Frame>
  static IRawVideoFrame* CloneAs(const Frame& source) {
    Frame* copy = new Frame();
    if (copy->CopyFrame(source) < 0) {
      delete copy;
      return nullptr;
    }
    return copy;
  }

  Plane y_plane_;
  Plane u_plane_;
  Plane v_plane_;
  int width_ = 0;
  int height_ = 0;
  int align_width_ = 0;
  int align_height_ = 0;
  uint32_t timestamp_ = 0;
  int64_t render_time_ms_ = 0;
  const RawVideoType raw_type_;

 private:
  DISALLOW_COPY_AND_ASSIGN(IRawVideoFrame);
};

// Builds frames of the class that holds a raw type: 0 I420VideoFrame, 11 and
// 12 NV21VideoFrame, 2 YUY2VideoFrame; null for any other type. The caller
// owns what it gets (the array form: the array and every frame in it).
class RawVideoFrameFactory {
 public:
  static IRawVideoFrame* ConstructorRawVideoFrame(RawVideoType type);
  static IRawVideoFrame* ConstructorRawVideoFrame(RawVideoType type, int align_width, int align_height);
  // `count` below 1 counts as 1. Null when the type is not held.
  static IRawVideoFrame** ConstructorRawVideoFrame(RawVideoType type, int align_width, int align_height,
                                                   int count);
};

// Rounds `value` up by `align` (two's complement rule; align <= 0 keeps it).
inline int64_t AlignDimension(int64_t value, int align) {
  return align > 0 ? ((value + align - 1) & -static_cast<int64_t>(align)) : value;
}

}  // namespace webrtc

#endif  // WEBRTC_COMMON_VIDEO_RAW_VIDEO_FRAME_H_
