/*
 * Turns host text, IP values and system socket structures into one address value and back again.
 * Constructors clear the fields and then go through SetIP and SetPort, so parsing and range checks
 * sit in one place. Host text that parses as an IP fills the IP and marks it literal; other text
 * is kept with an unspecified IP until SetResolvedIP supplies one. Printing picks between the text
 * and the IP by that mark, while comparison and hashing rest on the IP and port. Ports and IPv4
 * integers are in host order here and are swapped only where socket structures are read or
 * written.
 */
#include "kzpc/kzpcommon/socket_address.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

SocketAddress::SocketAddress() { Clear(); }

// Clear has to run first: SetPort ignores an out-of-range port, and the address then keeps the 0
// that Clear stored.
SocketAddress::SocketAddress(const std::string& hostname, int port) {
  Clear();
  SetIP(hostname);
  SetPort(port);
}

SocketAddress::SocketAddress(uint32_t ip_as_host_order_integer, int port) {
  Clear();
  SetIP(IPAddress(ip_as_host_order_integer));
  SetPort(port);
}

SocketAddress::SocketAddress(const IPAddress& ip, int port) {
  Clear();
  SetIP(ip);
  SetPort(port);
}

void SocketAddress::Clear() {
  hostname_.clear();
  literal_ = false;
  ip_ = IPAddress();
  port_ = 0;
  scope_id_ = 0;
}

bool SocketAddress::IsNil() const { return hostname_.empty() && IPIsUnspec(ip_) && port_ == 0; }

bool SocketAddress::IsComplete() const { return !IPIsAny(ip_) && port_ != 0; }

void SocketAddress::SetIP(const std::string& hostname) {
  hostname_ = hostname;
  literal_ = IPFromString(hostname, &ip_);
  if (!literal_) ip_ = IPAddress();
  scope_id_ = 0;
}

void SocketAddress::SetIP(uint32_t ip_as_host_order_integer) { SetIP(IPAddress(ip_as_host_order_integer)); }

void SocketAddress::SetIP(const IPAddress& ip) {
  hostname_.clear();
  literal_ = false;
  ip_ = ip;
  scope_id_ = 0;
}

void SocketAddress::SetResolvedIP(uint32_t ip_as_host_order_integer) {
  SetResolvedIP(IPAddress(ip_as_host_order_integer));
}

void SocketAddress::SetResolvedIP(const IPAddress& ip) {
  ip_ = ip;
  scope_id_ = 0;
}

void SocketAddress::SetPort(int port) {
  // The check comes before the narrowing cast, which would otherwise turn 70000 into port 4464.
  if (port < 0 || port > 65535) return;
  port_ = static_cast<uint16_t>(port);
}

uint32_t SocketAddress::ip() const { return ip_.v4AddressAsHostOrderInteger(); }

std::string SocketAddress::HostAsURIString() const {
  // Literal text is skipped here so that it prints from the parsed IP; an IPv6 literal such as
  // "::1" thereby gains its brackets.
  if (!literal_ && !hostname_.empty()) return hostname_;
  if (ip_.family() == AF_INET6) return "[" + ip_.ToString() + "]";
  return ip_.ToString();
}

std::string SocketAddress::PortAsString() const { return std::to_string(port_); }

std::string SocketAddress::ToString() const { return HostAsURIString() + ":" + PortAsString(); }

// Accepts "host:port" and "[ipv6]:port". Text without a colon, or with a closed bracket and no
// colon after it, returns false before any field is changed.
bool SocketAddress::FromString(const std::string& str) {
  if (str.empty()) return false;
  if (str[0] == '[') {
    std::string::size_type closebracket = str.rfind(']');
    if (closebracket != std::string::npos) {
      // For "[::1]:80" the bracket is at 4 and the colon at 5, so the port text is "80" and the
      // host text is the 3 characters "::1". Searching from the bracket skips the colons inside
      // the address.
      std::string::size_type colon = str.find(':', closebracket);
      if (colon != std::string::npos && colon > closebracket) {
        unsigned long port = strtoul(str.substr(colon + 1).c_str(), nullptr, 10);
        if (port <= 65535) SetPort(static_cast<int>(port));
        SetIP(str.substr(1, closebracket - 1));
      } else {
        return false;
      }
    }
    return true;
  }
  std::string::size_type pos = str.find(':');
  if (pos == std::string::npos) return false;
  unsigned long port = strtoul(str.substr(pos + 1).c_str(), nullptr, 10);
  // A port above 65535 is not stored, but the host is still set and the call still succeeds.
  if (port <= 65535) SetPort(static_cast<int>(port));
  SetIP(str.substr(0, pos));
  return true;
}

bool SocketAddress::IsAnyIP() const { return IPIsAny(ip_); }

bool SocketAddress::IsLoopbackIP() const { return IPIsLoopback(ip_) || (IPIsAny(ip_) && hostname_ == "localhost"); }

bool SocketAddress::IsPrivateIP() const { return IPIsPrivate(ip_); }

// Turns false once SetResolvedIP stores a real IP, even though the host name stays.
bool SocketAddress::IsUnresolvedIP() const { return IPIsUnspec(ip_) && !literal_ && !hostname_.empty(); }

bool SocketAddress::operator==(const SocketAddress& addr) const { return EqualIPs(addr) && EqualPorts(addr); }

// Orders by IP, then by host name when the IP is the any address, then by port. The name is
// skipped for other IPs so that the order agrees with operator==.
bool SocketAddress::operator<(const SocketAddress& addr) const {
  if (ip_ != addr.ip_) return ip_ < addr.ip_;
  if (IPIsAny(addr.ip_) && hostname_ != addr.hostname_) return hostname_ < addr.hostname_;
  return port_ < addr.port_;
}

bool SocketAddress::EqualIPs(const SocketAddress& addr) const {
  return ip_ == addr.ip_ && (!IPIsAny(addr.ip_) || hostname_ == addr.hostname_);
}

bool SocketAddress::EqualPorts(const SocketAddress& addr) const { return port_ == addr.port_; }

// The host name is left out, as equal addresses may differ in it and must still hash alike. The
// factor 65537 copies the port into both 16-bit halves: port 1 gives 0x00010001.
size_t SocketAddress::Hash() const { return HashIP(ip_) ^ (static_cast<size_t>(port_) * 65537u); }

void SocketAddress::ToSockAddr(sockaddr_in* saddr) const {
  memset(saddr, 0, sizeof(*saddr));
  // Only IPv4 fits in sockaddr_in; other families yield a zeroed structure marked AF_UNSPEC.
  if (ip_.family() != AF_INET) {
    saddr->sin_family = AF_UNSPEC;
    return;
  }
  saddr->sin_family = AF_INET;
  saddr->sin_port = htons(port_);
  if (IPIsAny(ip_)) {
    saddr->sin_addr.s_addr = INADDR_ANY;
  } else {
    saddr->sin_addr = ip_.ipv4_address();
  }
}

// Other families return false and leave the address as it was. On success SetIP also drops any
// host name.
bool SocketAddress::FromSockAddr(const sockaddr_in& saddr) {
  if (saddr.sin_family != AF_INET) return false;
  SetIP(ntohl(saddr.sin_addr.s_addr));
  SetPort(ntohs(saddr.sin_port));
  literal_ = false;
  return true;
}

// The IP is a parameter so that the dual-stack variant can pass a converted one while port and
// scope still come from this object. An unspecified family leaves the rest zeroed and returns
// length 0.
size_t SocketAddress::ToSockAddrStorageHelper(sockaddr_storage* addr, IPAddress ip) const {
  memset(addr, 0, sizeof(sockaddr_storage));
  addr->ss_family = static_cast<sa_family_t>(ip.family());
  if (ip.family() == AF_INET6) {
    sockaddr_in6* saddr = reinterpret_cast<sockaddr_in6*>(addr);
    saddr->sin6_addr = ip.ipv6_address();
    saddr->sin6_port = htons(port_);
    saddr->sin6_scope_id = static_cast<uint32_t>(scope_id_);
    return sizeof(sockaddr_in6);
  }
  if (ip.family() == AF_INET) {
    sockaddr_in* saddr = reinterpret_cast<sockaddr_in*>(addr);
    saddr->sin_addr = ip.ipv4_address();
    saddr->sin_port = htons(port_);
    return sizeof(sockaddr_in);
  }
  return 0;
}

size_t SocketAddress::ToSockAddrStorage(sockaddr_storage* addr) const { return ToSockAddrStorageHelper(addr, ip_); }

size_t SocketAddress::ToDualStackSockAddrStorage(sockaddr_storage* addr) const {
  return ToSockAddrStorageHelper(addr, ip_.AsIPv6Address());
}

std::string SocketAddress::IPToString(uint32_t ip_as_host_order_integer) {
  return IPAddress(ip_as_host_order_integer).ToString();
}

bool SocketAddress::StringToIP(const std::string& hostname, uint32_t* ip) {
  in_addr addr;
  // inet_pton returns 0 for malformed text and a negative value on error; both leave *ip
  // unwritten.
  if (inet_pton(AF_INET, hostname.c_str(), &addr) <= 0) return false;
  *ip = ntohl(addr.s_addr);
  return true;
}

bool SocketAddress::StringToIP(const std::string& hostname, IPAddress* ip) {
  IPAddress scratch;
  return IPFromString(hostname, ip != nullptr ? ip : &scratch);
}

uint32_t SocketAddress::StringToIP(const std::string& hostname) {
  uint32_t ip = 0;
  StringToIP(hostname, &ip);
  return ip;
}

std::ostream& operator<<(std::ostream& os, const SocketAddress& addr) { return os << addr.ToString(); }

bool SocketAddressFromSockAddrStorage(const sockaddr_storage& addr, SocketAddress* out) {
  if (out == nullptr) return false;
  if (addr.ss_family == AF_INET) {
    const sockaddr_in* saddr = reinterpret_cast<const sockaddr_in*>(&addr);
    *out = SocketAddress(IPAddress(saddr->sin_addr), ntohs(saddr->sin_port));
    return true;
  }
  if (addr.ss_family == AF_INET6) {
    const sockaddr_in6* saddr = reinterpret_cast<const sockaddr_in6*>(&addr);
    SocketAddress result(IPAddress(saddr->sin6_addr), ntohs(saddr->sin6_port));
    *out = result;
    // The scope is set last, since both the constructor and the assignment leave it at 0.
    out->SetScopeID(static_cast<int>(saddr->sin6_scope_id));
    return true;
  }
  return false;
}

SocketAddress EmptySocketAddressWithFamily(int family) {
  // A known family gives its any address with port 0; other values give a cleared address of
  // family AF_UNSPEC.
  if (family == AF_INET) return SocketAddress(IPAddress(0u), 0);
  if (family == AF_INET6) return SocketAddress(IPAddress(in6addr_any), 0);
  return SocketAddress();
}
