// Host text or IP plus port. A host text that is not an IP literal stays
// unresolved (AF_UNSPEC); nothing here resolves names. Plain value.
#ifndef KZPC_KZPCOMMON_SOCKET_ADDRESS_H_
#define KZPC_KZPCOMMON_SOCKET_ADDRESS_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "kzpc/kzpcommon/ip_address.h"

// The members have no initializers of their own, so each constructor must call Clear before the
// setters. Copying is memberwise.
class SocketAddress {
 public:
  SocketAddress();
  SocketAddress(const std::string& hostname, int port);
  SocketAddress(uint32_t ip_as_host_order_integer, int port);
  SocketAddress(const IPAddress& ip, int port);

  void Clear();
  bool IsNil() const;
  bool IsComplete() const;

  // The SetIP overloads replace the host identity: text is stored and parsed, while an IP erases
  // the text. All of them reset the scope and keep the port.
  void SetIP(const std::string& hostname);
  void SetIP(uint32_t ip_as_host_order_integer);
  void SetIP(const IPAddress& ip);
  // Stores a lookup result beside the existing host text instead of erasing it.
  void SetResolvedIP(uint32_t ip_as_host_order_integer);
  void SetResolvedIP(const IPAddress& ip);
  // Ports outside 0..65535 leave the port unchanged.
  void SetPort(int port);

  const std::string& hostname() const { return hostname_; }
  uint32_t ip() const;
  const IPAddress& ipaddr() const { return ip_; }
  int family() const { return ip_.family(); }
  uint16_t port() const { return port_; }
  int scope_id() const { return scope_id_; }
  // Call after setting the IP, because SetIP and SetResolvedIP reset the scope to 0.
  void SetScopeID(int id) { scope_id_ = id; }
  bool literal() const { return literal_; }

  std::string HostAsURIString() const;
  std::string PortAsString() const;
  std::string ToString() const;
  // A return of false means the address was not changed.
  bool FromString(const std::string& str);

  bool IsAnyIP() const;
  bool IsLoopbackIP() const;
  bool IsPrivateIP() const;
  bool IsUnresolvedIP() const;

  bool operator==(const SocketAddress& addr) const;
  bool operator!=(const SocketAddress& addr) const { return !(*this == addr); }
  bool operator<(const SocketAddress& addr) const;
  bool EqualIPs(const SocketAddress& addr) const;
  bool EqualPorts(const SocketAddress& addr) const;
  size_t Hash() const;

  void ToSockAddr(sockaddr_in* saddr) const;
  bool FromSockAddr(const sockaddr_in& saddr);
  // Zeroes *saddr and fills it; returns the length to pass to the system
  // call: 16 (IPv4), 28 (IPv6) or 0 (AF_UNSPEC).
  size_t ToSockAddrStorage(sockaddr_storage* saddr) const;
  // Writes IPv4 in its IPv6-mapped form, for sockets that serve both families.
  size_t ToDualStackSockAddrStorage(sockaddr_storage* saddr) const;

  static std::string IPToString(uint32_t ip_as_host_order_integer);
  static bool StringToIP(const std::string& str, uint32_t* ip);
  // str may be checked without keeping the result by passing a null ip.
  static bool StringToIP(const std::string& str, IPAddress* ip);
  static uint32_t StringToIP(const std::string& str);

 private:
  size_t ToSockAddrStorageHelper(sockaddr_storage* saddr, IPAddress ip) const;

  // Empty when the address was set from an IP alone; otherwise the text as given, literal or not.
  std::string hostname_;
  IPAddress ip_;
  // In host byte order; swapped when a socket structure is filled.
  uint16_t port_;
  // Written only to IPv6 socket structures.
  int scope_id_;
  // True only when hostname_ itself parsed as an IP.
  bool literal_;
};

std::ostream& operator<<(std::ostream& os, const SocketAddress& addr);

// Returns false, with *out unchanged, for families other than IPv4 and IPv6; a null out is also
// refused.
bool SocketAddressFromSockAddrStorage(const sockaddr_storage& saddr, SocketAddress* out);
SocketAddress EmptySocketAddressWithFamily(int family);

#endif  // KZPC_KZPCOMMON_SOCKET_ADDRESS_H_
