// IPv4 / IPv6 address value (or none: AF_UNSPEC), stored in network byte
// order, with the predicates and helpers the signalling client uses. Plain
// value; no name resolution.
#ifndef KZPC_KZPCOMMON_IP_ADDRESS_H_
#define KZPC_KZPCOMMON_IP_ADDRESS_H_

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <ostream>
#include <string>

class IPAddress {
 public:
  IPAddress() : family_(AF_UNSPEC) { memset_zero(); }
  explicit IPAddress(const in_addr& ip4) : family_(AF_INET) {
    memset_zero();
    u_.ip4 = ip4;
  }
  explicit IPAddress(const in6_addr& ip6) : family_(AF_INET6) { u_.ip6 = ip6; }
  // Host-order IPv4.
  explicit IPAddress(uint32_t ip_in_host_byte_order);

  int family() const { return family_; }
  bool operator==(const IPAddress& other) const;
  bool operator!=(const IPAddress& other) const { return !(*this == other); }
  bool operator<(const IPAddress& other) const;
  bool operator>(const IPAddress& other) const;

  std::string ToString() const;
  size_t Size() const;
  in_addr ipv4_address() const { return u_.ip4; }
  in6_addr ipv6_address() const { return u_.ip6; }
  uint32_t v4AddressAsHostOrderInteger() const;
  // IPv4-mapped IPv6 becomes IPv4; anything else unchanged.
  IPAddress Normalized() const;
  // IPv4 becomes ::ffff:a.b.c.d; anything else unchanged.
  IPAddress AsIPv6Address() const;

 private:
  void memset_zero();
  int family_;
  union {
    in_addr ip4;
    in6_addr ip6;
  } u_;
};

std::ostream& operator<<(std::ostream& os, const IPAddress& ip);

bool IPFromString(const std::string& str, IPAddress* out);
bool IPFromAddrInfo(struct addrinfo* info, IPAddress* out);
bool IPIsAny(const IPAddress& ip);
bool IPIsLoopback(const IPAddress& ip);
bool IPIsPrivate(const IPAddress& ip);
bool IPIsUnspec(const IPAddress& ip);
bool IPIsV4Mapped(const IPAddress& ip);
bool IPIsV4Compatibility(const IPAddress& ip);
bool IPIs6Bone(const IPAddress& ip);
bool IPIs6To4(const IPAddress& ip);
bool IPIsSiteLocal(const IPAddress& ip);
bool IPIsULA(const IPAddress& ip);
bool IPIsTeredo(const IPAddress& ip);
bool IPIsHelper(const IPAddress& ip, const in6_addr& tomatch, int length);
size_t HashIP(const IPAddress& ip);
IPAddress TruncateIP(const IPAddress& ip, int length);
int CountIPMaskBits(const IPAddress& mask);
int IPAddressPrecedence(const IPAddress& ip);

#endif  // KZPC_KZPCOMMON_IP_ADDRESS_H_
