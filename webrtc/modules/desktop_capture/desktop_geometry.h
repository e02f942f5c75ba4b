// Points, sizes and rectangles of the desktop, in pixels.
#ifndef WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_GEOMETRY_H_
#define WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_GEOMETRY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

class DesktopVector {
 public:
  DesktopVector() = default;
  DesktopVector(int32_t x, int32_t y) : x_(x), y_(y) {}
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  bool equals(const DesktopVector& other) const { return x_ == other.x_ && y_ == other.y_; }
  DesktopVector add(const DesktopVector& other) const { return DesktopVector(x_ + other.x_, y_ + other.y_); }
  DesktopVector subtract(const DesktopVector& other) const { return DesktopVector(x_ - other.x_, y_ - other.y_); }

 private:
  int32_t x_ = 0;
  int32_t y_ = 0;
};

class DesktopSize {
 public:
  DesktopSize() = default;
  DesktopSize(int32_t width, int32_t height) : width_(width), height_(height) {}
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Negative dimensions count as empty too.
  bool is_empty() const { return width_ <= 0 || height_ <= 0; }
  bool equals(const DesktopSize& other) const { return width_ == other.width_ && height_ == other.height_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// Right and bottom lie just outside the rectangle, so width is right minus left, and neighbours
// that share an edge value don't overlap: 0..1920 and 1920..3200 meet without a gap.
class DesktopRect {
 public:
  static DesktopRect MakeSize(const DesktopSize& size) { return DesktopRect(0, 0, size.width(), size.height()); }
  static DesktopRect MakeWH(int32_t width, int32_t height) { return DesktopRect(0, 0, width, height); }
  static DesktopRect MakeXYWH(int32_t x, int32_t y, int32_t width, int32_t height) {
    return DesktopRect(x, y, x + width, y + height);
  }
  static DesktopRect MakeLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return DesktopRect(left, top, right, bottom);
  }

  DesktopRect() = default;
  int32_t left() const { return left_; }
  int32_t top() const { return top_; }
  int32_t right() const { return right_; }
  int32_t bottom() const { return bottom_; }
  int32_t width() const { return right_ - left_; }
  int32_t height() const { return bottom_ - top_; }
  DesktopVector top_left() const { return DesktopVector(left_, top_); }
  DesktopSize size() const { return DesktopSize(width(), height()); }
  bool is_empty() const { return left_ >= right_ || top_ >= bottom_; }
  // Compares edges, so two empty rectangles with different edges are not equal.
  bool equals(const DesktopRect& other) const {
    return left_ == other.left_ && top_ == other.top_ && right_ == other.right_ && bottom_ == other.bottom_;
  }
  void IntersectWith(const DesktopRect& rect) {
    left_ = std::max(left_, rect.left_);
    top_ = std::max(top_, rect.top_);
    right_ = std::min(right_, rect.right_);
    bottom_ = std::min(bottom_, rect.bottom_);
    // Rectangles that miss each other would leave crossed edges, such as left 2000 and right 1920.
    // Zeroing them gives every empty result the same form and keeps width and height from going
    // negative.
    if (is_empty()) left_ = top_ = right_ = bottom_ = 0;
  }
  // Grows to the bounding rectangle of both; an empty side adds nothing.
  void UnionWith(const DesktopRect& rect) {
    if (rect.is_empty()) return;
    // Without this, an empty rectangle at 0,0 would pull the origin in: joined with
    // 200,100..840,460 it would give 0,0..840,460.
    if (is_empty()) {
      *this = rect;
      return;
    }
    left_ = std::min(left_, rect.left_);
    top_ = std::min(top_, rect.top_);
    right_ = std::max(right_, rect.right_);
    bottom_ = std::max(bottom_, rect.bottom_);
  }
  void Translate(int32_t dx, int32_t dy) {
    left_ += dx;
    right_ += dx;
    top_ += dy;
    bottom_ += dy;
  }

 private:
  // Private, so callers go through the named makers, which tell whether the last two numbers are a
  // size or edges.
  DesktopRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
      : left_(left), top_(top), right_(right), bottom_(bottom) {}
  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t right_ = 0;
  int32_t bottom_ = 0;
};

// The changed parts of a frame: a short list of rectangles (they may
// overlap) and their bounding rectangle. Past kMaxRects rectangles the list
// collapses into its bounds, so whoever walks it does bounded work.
class DesktopRegion {
 public:
  // The longest the list can get; the next rectangle after that triggers the collapse.
  static constexpr size_t kMaxRects = 64;

  DesktopRegion() = default;
  explicit DesktopRegion(const DesktopRect& rect) { AddRect(rect); }
  bool is_empty() const { return rects_.empty(); }
  void Clear() {
    rects_.clear();
    bounds_ = DesktopRect();
  }
  void SetRect(const DesktopRect& rect) {
    Clear();
    AddRect(rect);
  }
  void AddRect(const DesktopRect& rect) {
    // Empty rectangles are never stored, so is_empty can go by the list alone.
    if (rect.is_empty()) return;
    // Must come before the list is touched: on a collapse the bounds stand in for the whole list
    // and have to include the new rectangle already.
    bounds_.UnionWith(rect);
    if (rects_.size() < kMaxRects) {
      rects_.push_back(rect);
    } else {
      // The 65th rectangle leaves one entry covering all of them, and the list then grows again
      // from there. The region may now cover unchanged pixels, but it never loses a changed one.
      rects_.assign(1, bounds_);
    }
  }
  const DesktopRect& bounds() const { return bounds_; }
  const std::vector<DesktopRect>& rects() const { return rects_; }
  // Exchanges both members together, so each region's bounds stay matched to its list, and no
  // rectangles are copied one by one.
  void Swap(DesktopRegion* other) {
    std::swap(bounds_, other->bounds_);
    rects_.swap(other->rects_);
  }

 private:
  std::vector<DesktopRect> rects_;
  // The bounding rectangle of everything added since the last Clear, kept up to date on each add
  // so that reading it needs no walk.
  DesktopRect bounds_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_DESKTOP_CAPTURE_DESKTOP_GEOMETRY_H_
