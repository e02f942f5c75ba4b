// Static helpers of UdpTransport: creation and destruction with the shared
// socket manager, IP text checks and address conversions.
#include "kzpc/udp_transport/udp_transport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "kzpc/udp_transport/udp_socket_manager.h"
#include "kzpc/udp_transport/udp_transport_impl.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace test {
namespace {

class SocketFactory : public UdpTransportImpl::SocketFactoryInterface {
 public:
  UdpSocketWrapper* CreateSocket(int32_t id, UdpSocketManager* mgr, CallbackObj obj,
                                 IncomingSocketCallback cb, bool ipv6, bool disable_gqos) override {
    return UdpSocketWrapper::CreateSocket(id, mgr, obj, cb, ipv6, disable_gqos);
  }
};

bool IsIpV6Valid(const char* ip) {
  const size_t len = std::strlen(ip);
  // Eight groups of four digits and seven colons make 39 characters.
  if (len < 1 || len > 39) return false;
  int colons = 0, dots = 0, since_colon = 0;
  bool seen_dot = false, double_colon = false;
  for (size_t i = 0; i < len; ++i) {
    const char c = ip[i];
    if (c == ':') {
      // A colon may not follow a dotted part, and the group it ends has at most four digits, so
      // "12345::" fails here.
      if (seen_dot || since_colon > 4) return false;
      if (i > 0 && ip[i - 1] == ':') {
        // A second "::" would leave the number of omitted groups ambiguous; ":::" is caught here
        // too, as two overlapping pairs.
        if (double_colon) return false;
        double_colon = true;
      }
      ++colons;
      since_colon = 0;
    } else if (c == '.') {
      seen_dot = true;
      ++dots;
      ++since_colon;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      ++since_colon;
    } else {
      return false;
    }
  }
  if (colons < 2 || colons > 7) return false;
  if (dots != 0 && dots != 3) return false;
  if (dots == 0 && since_colon > 4) return false;
  in6_addr a;
  return inet_pton(AF_INET6, ip, &a) == 1;
}

}  // namespace

UdpTransport* UdpTransport::Create(int32_t id, uint8_t& num_socket_threads) {
  UdpSocketManager* mgr = UdpSocketManager::Create(id, num_socket_threads);
  return new UdpTransportImpl(id, new SocketFactory(), mgr);
}

void UdpTransport::Destroy(UdpTransport* transport) {
  // A null transport leaves the manager alone, so Return is called only for a transport that
  // existed.
  if (transport == nullptr) return;
  // The transport goes first, while the manager it was created with has not yet been given back.
  delete transport;
  UdpSocketManager::Return();
}

bool UdpTransport::IsIpAddressValid(const char* ip, bool ipv6) {
  if (ip == nullptr) return false;
  if (ipv6) return IsIpV6Valid(ip);
  // Dotted decimal only: no signs, spaces, letters or missing parts.
  if (std::strlen(ip) > 15) return false;
  in_addr a;
  return inet_pton(AF_INET, ip, &a) == 1;
}

int32_t UdpTransport::IPAddress(const SocketAddress& address, char* ip, uint32_t& ip_size,
                                uint16_t& source_port) {
  if (ip == nullptr || ip_size == 0) return -1;
  const void* src;
  if (address.family() == AF_INET) {
    src = &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr;
  } else if (address.family() == AF_INET6) {
    src = &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
  } else {
    return -1;
  }
  if (inet_ntop(address.family(), src, ip, ip_size) == nullptr) return -1;
  ip_size = static_cast<uint32_t>(std::strlen(ip));
  source_port = address.port();
  return 0;
}

int32_t UdpTransport::InetPresentationToNumeric(int32_t af, const char* src, void* dst) {
  // inet_pton gives 0 for malformed text and -1 for an unsupported family; both become -1 here.
  return inet_pton(af, src, dst) == 1 ? 0 : -1;
}
uint16_t UdpTransport::Htons(uint16_t port) { return htons(port); }
uint32_t UdpTransport::Htonl(uint32_t a) { return htonl(a); }
uint32_t UdpTransport::InetAddrIPV4(const char* ip) {
  in_addr a;
  return ip != nullptr && inet_pton(AF_INET, ip, &a) == 1 ? a.s_addr : INADDR_NONE;
}

int32_t UdpTransport::LocalHostAddress(uint32_t& local_ip) {
  char name[256];
  if (gethostname(name, sizeof(name)) != 0) {
    WEBRTC_TRACE(kTraceWarning, kTraceTransport, -1, "gethostname failed");
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) {
    WEBRTC_TRACE(kTraceWarning, kTraceTransport, -1, "gethostname failed");
    return -1;
  }
  int32_t result = -1;
  // Only the first entry of the result list is examined; if it is not IPv4 the call fails,
  // whatever follows it.
  if (res->ai_family == AF_INET) {
    local_ip = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    result = 0;
  } else {
    WEBRTC_TRACE(kTraceError, kTraceTransport, -1,
                 "LocalHostAddress can only get local IP for IP Version 4");
  }
  freeaddrinfo(res);
  return result;
}

int32_t UdpTransport::LocalHostAddressIPV6(char local_ip[16]) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int32_t result = -1;
  // Stops at the first address accepted, since result turns 0 there.
  for (ifaddrs* i = list; i != nullptr && result != 0; i = i->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6) continue;
    const in6_addr& a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
    // Loopback addresses do not leave the host, and link-local ones are ambiguous without an
    // interface index, which 16 raw bytes cannot carry.
    if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) continue;
    std::memcpy(local_ip, &a, 16);
    result = 0;
  }
  freeifaddrs(list);
  return result;
}

// Takes host byte order, so a value from LocalHostAddress can be passed directly. The buffer must
// have room for kIpAddressVersion4Length bytes, as no size is passed in.
int32_t UdpTransport::IPV4AddrFromInet(char* ip, uint32_t address) {
  in_addr a;
  a.s_addr = htonl(address);
  return inet_ntop(AF_INET, &a, ip, kIpAddressVersion4Length) != nullptr ? 0 : -1;
}

}  // namespace test
}  // namespace webrtc
