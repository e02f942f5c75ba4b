/*
 * Wraps socket options, IPv4 text conversion, interface listing and a timed connect probe in free
 * functions that report failure through their return value. The announced address is found in a
 * chain: get_local_ip_by_prefix lists the interfaces with get_local_ip_list_mac, lets
 * pick_announced_ip choose one and stores its binary form in s_local_ip, which get_local_ip reads.
 * That atomic is the one piece of state kept between calls, so get_local_ip gives 0 until a lookup
 * has succeeded.
 */
#include "kzpc/kzpcommon/socket_utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

// Network byte order, as in_addr holds it. A failed lookup leaves the earlier value in place.
std::atomic<uint32_t> s_local_ip{0};

// The loopback interface of this platform.
const char kLoopbackInterface[] = "lo";

}  // namespace

// The current flags are read first because F_SETFL replaces the whole set: writing O_NONBLOCK
// alone would drop others such as O_APPEND. Negative when either fcntl fails.
int socket_nonblock(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return flags;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int socket_block(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return flags;
  return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The linger time is fixed at 0, so with a nonzero `on` a close drops unsent data and resets the
// TCP connection instead of ending it in order.
int socket_solinger(int fd, int on) {
  struct linger l;
  l.l_onoff = on;
  l.l_linger = 0;
  return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

int socket_reuseaddr(int fd, int on) { return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)); }

int socket_nodelay(int fd, int on) { return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)); }

// Does nothing and reports success, like the two functions below; the descriptor is not touched.
int socket_cork(int, int) { return 0; }

int socket_deferaccept(int, int) { return 0; }

int socket_keepalive(int, int) { return 0; }

char* u_addr_to_str(struct sockaddr_in* addr, char* buf) {
  if (addr == nullptr || buf == nullptr) return buf;
  char ip[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &addr->sin_addr, ip, sizeof(ip));
  snprintf(buf, 22, "%s:%u", ip, static_cast<unsigned>(ntohs(addr->sin_port)));
  return buf;
}

char* u_addr_to_str_only_ip(struct sockaddr_in* addr, char* buf) {
  if (addr == nullptr || buf == nullptr) return buf;
  inet_ntop(AF_INET, &addr->sin_addr, buf, INET_ADDRSTRLEN);
  return buf;
}

char* u_domain_to_ip(const char* host, char* buf) {
  if (host == nullptr || buf == nullptr) return nullptr;
  struct addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, nullptr, &result) != 0 || result == nullptr) {
    if (result != nullptr) freeaddrinfo(result);
    return nullptr;
  }
  // Take the first IPv4 result: formatting another family as IPv4 would
  // produce a wrong address.
  char* out = nullptr;
  for (struct addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr != nullptr) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, INET_ADDRSTRLEN);
      out = buf;
      break;
    }
  }
  freeaddrinfo(result);
  return out;
}

// Returns how many addresses this call added, not the size of out; 0 also when the interface list
// cannot be read.
int get_local_ip_list_mac(std::string prefix, std::vector<std::string>& out) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int added = 0;
  for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (ifa->ifa_name != nullptr && strcmp(ifa->ifa_name, kLoopbackInterface) == 0) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr, text, sizeof(text));
    if (strncmp(text, prefix.c_str(), prefix.size()) != 0) continue;
    out.push_back(text);
    ++added;
  }
  freeifaddrs(list);
  return added;
}

int get_local_ip_list_linux(std::string prefix, std::vector<std::string>& out) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    printf("Create socket failed");
    return 0;
  }
  // Room for 16 entries. The ioctl sets ifc_len to the bytes it filled, so with 40-byte entries
  // and two interfaces n becomes 80 / 40 = 2.
  struct ifreq buf[16];
  struct ifconf ifc;
  ifc.ifc_len = sizeof(buf);
  ifc.ifc_buf = reinterpret_cast<char*>(buf);
  if (ioctl(fd, SIOCGIFCONF, &ifc) != 0) {
    printf("Get a list of interface addresses failed");
    close(fd);
    return 0;
  }
  int added = 0;
  int n = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
  // Counts down, so addresses are appended from the last entry to the first.
  while (n-- > 0) {
    struct ifreq req = buf[n];
    if (ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
      printf("Get the active flag word of the device");
      continue;
    }
    if (req.ifr_flags & IFF_PROMISC) printf("Interface is in promiscuous mode");
    // The flags came back in the union that also holds the address, so the entry is copied afresh
    // before the next request.
    req = buf[n];
    if (ioctl(fd, SIOCGIFADDR, &req) != 0) {
      printf("Get interface address failed");
      continue;
    }
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr, text, sizeof(text));
    if (strncmp(text, prefix.c_str(), prefix.size()) == 0) {
      out.push_back(text);
      ++added;
    }
  }
  close(fd);
  return added;
}

int pick_announced_ip(const std::vector<std::string>& candidates, std::string& out) {
  const std::string* taken = nullptr;
  for (const std::string& ip : candidates) {
    std::string head = ip.substr(0, 3);
    if (head != "127" && head != "192" && head != "169") {
      taken = &ip;
      break;
    }
  }
  if (taken == nullptr) {
    for (const std::string& ip : candidates) {
      if (ip.compare(0, 3, "192") == 0) {
        taken = &ip;
        break;
      }
    }
  }
  if (taken == nullptr) {
    out.clear();
    return -1;
  }
  out = *taken;
  return 0;
}

int get_local_ip_by_prefix(const std::string& prefix, std::string& out) {
  std::vector<std::string> list;
  if (get_local_ip_list_mac(prefix, list) <= 0) {
    out.clear();
    return -1;
  }
  // pick_announced_ip has already cleared out when it fails, and s_local_ip is then left alone.
  if (pick_announced_ip(list, out) != 0) return -1;
  in_addr addr;
  if (inet_pton(AF_INET, out.c_str(), &addr) == 1) s_local_ip.store(addr.s_addr);
  return 0;
}

uint32_t get_local_ip() { return s_local_ip.load(); }

// Appends to elems without clearing it. getline yields no item after a final delimiter, so "a."
// gives one element, while "a..b" keeps the empty one in the middle.
std::vector<std::string>& split(const std::string& s, char delim, std::vector<std::string>& elems) {
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, delim)) elems.push_back(item);
  return elems;
}

std::vector<std::string> split(const std::string& s, char delim) {
  std::vector<std::string> elems;
  split(s, delim, elems);
  return elems;
}

int get_first_part_of_ip(const std::string& ip, std::string& out) {
  std::vector<std::string> parts = split(ip, '.');
  // Counts the parts without checking that they are numbers; out is untouched unless there are
  // exactly four.
  if (parts.size() != 4) return -1;
  out = parts[0];
  return 0;
}

int connect_timeout(const std::string& ip, int port, int seconds) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    perror("Netwrok test...\n");
    return -1;
  }
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    perror("Netwrok test...\n");
    close(fd);
    return -1;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    perror("Network test...\n");
    close(fd);
    return -1;
  }
  // FD_SET on a descriptor of FD_SETSIZE or more would write past the end of the fd_set.
  if (fd >= FD_SETSIZE) {
    close(fd);
    return -1;
  }
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
  int ret = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  if (ret == 0) {
    puts("Connected");
    close(fd);
    return 0;
  }
  // EINPROGRESS means the handshake is under way and select can wait for it; another error is
  // final.
  if (errno != EINPROGRESS) {
    perror("Network test...\n");
    close(fd);
    return -1;
  }
  fd_set rset;
  fd_set wset;
  FD_ZERO(&rset);
  FD_SET(fd, &rset);
  wset = rset;
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  int n = select(fd + 1, &rset, &wset, nullptr, &tv);
  if (n < 0) {
    perror("Network test...\n");
    close(fd);
    return -1;
  }
  if (n == 0) {
    close(fd);
    return -1;
  }
  // select counts a descriptor once per set. A connection that has just come up is writable only,
  // so n is 1; a refused one is both readable and writable, so n is 2 and it ends in the failure
  // lines below.
  if (n == 1 && FD_ISSET(fd, &wset) && !FD_ISSET(fd, &rset)) {
    // Writable alone is success unless the connect left an error behind.
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
      close(fd);
      return 0;
    }
  }
  printf("Connect server timeout");
  fflush(stdout);
  close(fd);
  return -1;
}
