// VKX::Flags<Enum>: a set of enumerator bits of one enum in one 32-bit int,
// passed by value. The enum gives the bit values; members combine with |.
#ifndef COMMON_GLOBAL_FLAGS_H_
#define COMMON_GLOBAL_FLAGS_H_

namespace VKX {

template <typename Enum>
class Flags {
 public:
  using enum_type = Enum;

  constexpr Flags() noexcept : i_(0) {}
  constexpr Flags(Enum e) noexcept : i_(static_cast<int>(e)) {}  // NOLINT: implicit by design
  // Takes the bits as they are, without checking that each belongs to an enumerator.
  constexpr static Flags fromInt(int i) noexcept { return Flags(i, 0); }

  constexpr int toInt() const noexcept { return i_; }
  // Every bit of e must be set, and a zero enumerator matches only the empty set. With i_ = 9,
  // testing 8 gives true, testing 3 gives false (9 & 3 is 1), and testing 0 gives false because i_
  // is not 0.
  constexpr bool testFlag(Enum e) const noexcept {
    return (i_ & static_cast<int>(e)) == static_cast<int>(e) && (static_cast<int>(e) != 0 || i_ == 0);
  }
  // Explicit, so a set works in a condition but does not slip into integer arithmetic as 0 or 1.
  constexpr explicit operator bool() const noexcept { return i_ != 0; }
  constexpr bool operator!() const noexcept { return i_ == 0; }

  constexpr Flags operator|(Flags o) const noexcept { return Flags(i_ | o.i_, 0); }
  constexpr Flags operator|(Enum e) const noexcept { return Flags(i_ | static_cast<int>(e), 0); }
  constexpr Flags operator&(Flags o) const noexcept { return Flags(i_ & o.i_, 0); }
  constexpr Flags operator&(Enum e) const noexcept { return Flags(i_ & static_cast<int>(e), 0); }
  constexpr Flags operator^(Flags o) const noexcept { return Flags(i_ ^ o.i_, 0); }
  // Flips all 32 bits, also those without an enumerator, so the result serves as a mask for &: 9 &
  // ~1 = 8. On its own it can be non-zero even if every enumerator was set.
  constexpr Flags operator~() const noexcept { return Flags(~i_, 0); }
  Flags& operator|=(Flags o) noexcept { i_ |= o.i_; return *this; }
  Flags& operator&=(Flags o) noexcept { i_ &= o.i_; return *this; }
  Flags& operator^=(Flags o) noexcept { i_ ^= o.i_; return *this; }
  constexpr bool operator==(Flags o) const noexcept { return i_ == o.i_; }
  constexpr bool operator!=(Flags o) const noexcept { return i_ != o.i_; }

 private:
  // The unused second int sets this raw-bits constructor apart from the public one that takes an
  // Enum.
  constexpr Flags(int i, int) noexcept : i_(i) {}
  int i_;
};

}  // namespace VKX

// Lets two enumerators of `FlagsType`'s enum combine into a FlagsType.
#define VKX_DECLARE_OPERATORS_FOR_FLAGS(FlagsType)                                                   \
  constexpr inline FlagsType operator|(FlagsType::enum_type a, FlagsType::enum_type b) noexcept { \
    return FlagsType(a) | b;                                                                         \
  }                                                                                                  \
  constexpr inline FlagsType operator|(FlagsType::enum_type a, FlagsType b) noexcept { return b | a; }

#endif  // COMMON_GLOBAL_FLAGS_H_
