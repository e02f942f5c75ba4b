// VKX::Range<T>: a half-open span [start, end) of numbers, such as the byte
// range of a file that is mapped. A plain value; end is never below start.
#ifndef COMMON_TOOLS_RANGE_H_
#define COMMON_TOOLS_RANGE_H_

namespace VKX {

template <typename T>
class Range {
 public:
  constexpr Range() = default;
  // An end below start is raised to start.
  constexpr Range(T start, T end) : start_(start), end_(end < start ? start : end) {}

  constexpr T getStart() const { return start_; }
  constexpr T getEnd() const { return end_; }
  constexpr T getLength() const { return end_ - start_; }
  constexpr bool isEmpty() const { return start_ == end_; }
  constexpr bool operator==(const Range& o) const { return start_ == o.start_ && end_ == o.end_; }
  constexpr bool operator!=(const Range& o) const { return !(*this == o); }

 private:
  T start_{};
  T end_{};
};

}  // namespace VKX

#endif  // COMMON_TOOLS_RANGE_H_
