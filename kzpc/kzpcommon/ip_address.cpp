/*
 * Stores, parses, compares and classifies IPv4 and IPv6 addresses. An IPAddress holds a family tag
 * and a union of the two address forms in network byte order, and the tag decides which form is
 * read. Parsed text or a resolver entry becomes such a value, which Normalized and AsIPv6Address
 * convert between plain IPv4 and its IPv4-mapped IPv6 form. The range tests match leading bits of
 * the address, and IPAddressPrecedence ranks an address by running them in a fixed order.
 * Arithmetic on IPv4 goes through host order, while IPv6 is handled as bytes or 32-bit words.
 */
#include "kzpc/kzpcommon/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// Bytes not listed are zero. IPIsHelper compares just the leading bits its caller asks for; this
// prefix is also the template AsIPv6Address fills in.
const in6_addr kV4MappedPrefix = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}}};
const in6_addr k6To4Prefix = {{{0x20, 0x02, 0}}};
const in6_addr kTeredoPrefix = {{{0x20, 0x01, 0x00, 0x00}}};
const in6_addr kV4CompatibilityPrefix = {{{0}}};
const in6_addr k6BonePrefix = {{{0x3f, 0xfe, 0}}};

// Returns the i-th four bytes as they lie in memory, so a caller that needs the numeric value must
// apply ntohl. The memcpy avoids an unaligned or aliased read.
uint32_t Word(const in6_addr& a, int i) {
  uint32_t w;
  memcpy(&w, a.s6_addr + 4 * i, 4);
  return w;
}

int CountTrailingZeros(uint32_t n) {
  // Without this case the loop would never end, as zero has no set bit to stop at.
  if (n == 0) return 32;
  int zeros = 0;
  while ((n & 1) == 0) {
    n >>= 1;
    ++zeros;
  }
  return zeros;
}

}  // namespace

IPAddress::IPAddress(uint32_t ip_in_host_byte_order) : family_(AF_INET) {
  memset_zero();
  u_.ip4.s_addr = htonl(ip_in_host_byte_order);
}

void IPAddress::memset_zero() { memset(&u_, 0, sizeof(u_)); }

bool IPAddress::operator==(const IPAddress& other) const {
  if (family_ != other.family_) return false;
  if (family_ == AF_INET) return memcmp(&u_.ip4, &other.u_.ip4, sizeof(u_.ip4)) == 0;
  if (family_ == AF_INET6) return memcmp(&u_.ip6, &other.u_.ip6, sizeof(u_.ip6)) == 0;
  return family_ == AF_UNSPEC;
}

// Sorts unspecified before IPv4 before IPv6. IPv4 is compared in host order because the stored
// bytes, read as an integer on a little-endian machine, would sort by the last octet first; memcmp
// already gives numeric order for IPv6.
bool IPAddress::operator<(const IPAddress& other) const {
  if (family_ != other.family_) {
    if (family_ == AF_UNSPEC) return true;
    if (family_ == AF_INET && other.family_ == AF_INET6) return true;
    return false;
  }
  if (family_ == AF_INET) return v4AddressAsHostOrderInteger() < other.v4AddressAsHostOrderInteger();
  if (family_ == AF_INET6) return memcmp(&u_.ip6, &other.u_.ip6, 16) < 0;
  return false;
}

bool IPAddress::operator>(const IPAddress& other) const { return *this != other && !(*this < other); }

std::string IPAddress::ToString() const {
  if (family_ != AF_INET && family_ != AF_INET6) return std::string();
  char buf[INET6_ADDRSTRLEN] = {0};
  const void* src = family_ == AF_INET ? static_cast<const void*>(&u_.ip4) : static_cast<const void*>(&u_.ip6);
  if (inet_ntop(family_, src, buf, sizeof(buf)) == nullptr) return std::string();
  return std::string(buf);
}

size_t IPAddress::Size() const {
  if (family_ == AF_INET) return 4;
  if (family_ == AF_INET6) return 16;
  return 0;
}

uint32_t IPAddress::v4AddressAsHostOrderInteger() const { return family_ == AF_INET ? ntohl(u_.ip4.s_addr) : 0; }

IPAddress IPAddress::Normalized() const {
  if (family_ != AF_INET6 || !IPIsV4Mapped(*this)) return *this;
  in_addr v4;
  memcpy(&v4.s_addr, u_.ip6.s6_addr + 12, 4);
  return IPAddress(v4);
}

IPAddress IPAddress::AsIPv6Address() const {
  if (family_ != AF_INET) return *this;
  in6_addr v6 = kV4MappedPrefix;
  memcpy(v6.s6_addr + 12, &u_.ip4.s_addr, 4);
  return IPAddress(v6);
}

std::ostream& operator<<(std::ostream& os, const IPAddress& ip) { return os << ip.ToString(); }

// On failure `out` is reset to an unspecified address, whereas IPFromAddrInfo leaves it untouched.
bool IPFromString(const std::string& str, IPAddress* out) {
  if (out == nullptr) return false;
  in_addr v4;
  if (inet_pton(AF_INET, str.c_str(), &v4) > 0) {
    *out = IPAddress(v4);
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, str.c_str(), &v6) > 0) {
    *out = IPAddress(v6);
    return true;
  }
  *out = IPAddress();
  return false;
}

bool IPFromAddrInfo(struct addrinfo* info, IPAddress* out) {
  if (info == nullptr || info->ai_addr == nullptr || out == nullptr) return false;
  if (info->ai_addr->sa_family == AF_INET) {
    *out = IPAddress(reinterpret_cast<sockaddr_in*>(info->ai_addr)->sin_addr);
    return true;
  }
  if (info->ai_addr->sa_family == AF_INET6) {
    *out = IPAddress(reinterpret_cast<sockaddr_in6*>(info->ai_addr)->sin6_addr);
    return true;
  }
  return false;
}

bool IPIsAny(const IPAddress& ip) {
  if (ip.family() == AF_INET) return ip.v4AddressAsHostOrderInteger() == 0;
  if (ip.family() == AF_INET6) {
    in6_addr any = IN6ADDR_ANY_INIT;
    in6_addr a = ip.ipv6_address();
    return memcmp(&a, &any, 16) == 0;
  }
  return false;
}

bool IPIsLoopback(const IPAddress& ip) {
  if (ip.family() == AF_INET) return ip.v4AddressAsHostOrderInteger() == INADDR_LOOPBACK;
  if (ip.family() == AF_INET6) {
    in6_addr lo = IN6ADDR_LOOPBACK_INIT;
    in6_addr a = ip.ipv6_address();
    return memcmp(&a, &lo, 16) == 0;
  }
  return false;
}

bool IPIsPrivate(const IPAddress& ip) {
  if (ip.family() == AF_INET) {
    uint32_t v = ip.v4AddressAsHostOrderInteger();
    return (v >> 24) == 10 || (v >> 24) == 127 || (v >> 20) == ((172u << 4) | 1) || (v >> 16) == ((192u << 8) | 168) ||
           (v >> 16) == ((169u << 8) | 254);
  }
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    return (a.s6_addr[0] == 0xFE && a.s6_addr[1] == 0x80) || IPIsLoopback(ip);
  }
  return false;
}

bool IPIsUnspec(const IPAddress& ip) { return ip.family() == AF_UNSPEC; }

// Compares whole bytes, so `length` must be a multiple of 8; further bits would be ignored.
// Callers check for IPv6 first.
bool IPIsHelper(const IPAddress& ip, const in6_addr& tomatch, int length) {
  in6_addr addr = ip.ipv6_address();
  return memcmp(&addr, &tomatch, static_cast<size_t>(length >> 3)) == 0;
}

bool IPIsV4Mapped(const IPAddress& ip) { return ip.family() == AF_INET6 && IPIsHelper(ip, kV4MappedPrefix, 96); }
bool IPIsV4Compatibility(const IPAddress& ip) {
  return ip.family() == AF_INET6 && IPIsHelper(ip, kV4CompatibilityPrefix, 96);
}
bool IPIs6Bone(const IPAddress& ip) { return ip.family() == AF_INET6 && IPIsHelper(ip, k6BonePrefix, 16); }
bool IPIs6To4(const IPAddress& ip) { return ip.family() == AF_INET6 && IPIsHelper(ip, k6To4Prefix, 16); }
bool IPIsTeredo(const IPAddress& ip) { return ip.family() == AF_INET6 && IPIsHelper(ip, kTeredoPrefix, 32); }
bool IPIsSiteLocal(const IPAddress& ip) {
  if (ip.family() != AF_INET6) return false;
  in6_addr a = ip.ipv6_address();
  return a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0xC0;
}
bool IPIsULA(const IPAddress& ip) {
  if (ip.family() != AF_INET6) return false;
  return (ip.ipv6_address().s6_addr[0] & 0xFE) == 0xFC;
}

// Equal addresses hash equally, since the same bytes that operator== compares are used. The IPv4
// value is in network order, so it differs between machines of different endianness.
size_t HashIP(const IPAddress& ip) {
  if (ip.family() == AF_INET) return ip.ipv4_address().s_addr;
  if (ip.family() == AF_INET6) {
    in6_addr a = ip.ipv6_address();
    return Word(a, 0) ^ Word(a, 1) ^ Word(a, 2) ^ Word(a, 3);
  }
  return 0;
}

IPAddress TruncateIP(const IPAddress& ip, int length) {
  if (length < 0) return IPAddress();
  if (ip.family() == AF_INET) {
    if (length >= 32) return ip;
    if (length == 0) return IPAddress(0u);
    uint32_t mask = 0xFFFFFFFFu << (32 - length);
    return IPAddress(ip.v4AddressAsHostOrderInteger() & mask);
  }
  if (ip.family() == AF_INET6) {
    if (length >= 128) return ip;
    in6_addr a = ip.ipv6_address();
    // Clears each bit from `length` on, counting from the top of byte 0: bit 12 is mask 0x08 in
    // byte 1.
    for (int bit = length; bit < 128; ++bit) a.s6_addr[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    return IPAddress(a);
  }
  return IPAddress();
}

int CountIPMaskBits(const IPAddress& mask) {
  uint32_t word = 0;
  int bits = 0;
  if (mask.family() == AF_INET) {
    word = mask.v4AddressAsHostOrderInteger();
  } else if (mask.family() == AF_INET6) {
    in6_addr a = mask.ipv6_address();
    int i = 0;
    for (; i < 4; ++i) {
      uint32_t w = ntohl(Word(a, i));
      if (w != 0xFFFFFFFFu) {
        word = w;
        break;
      }
      bits += 32;
    }
    if (i == 4) return bits;
  } else {
    return 0;
  }
  if (word == 0) return bits;
  return bits + 32 - CountTrailingZeros(word);
}

int IPAddressPrecedence(const IPAddress& ip) {
  if (ip.family() == AF_INET) return 30;
  if (ip.family() != AF_INET6) return 0;
  // Order matters: ::1 also begins with 96 zero bits, so it would rank 1 as IPv4-compatible if it
  // were not caught here.
  if (IPIsLoopback(ip)) return 60;
  if (IPIsULA(ip)) return 50;
  if (IPIsV4Mapped(ip)) return 30;
  if (IPIs6To4(ip)) return 20;
  if (IPIsTeredo(ip)) return 10;
  if (IPIsV4Compatibility(ip) || IPIsSiteLocal(ip) || IPIs6Bone(ip)) return 1;
  return 40;
}
