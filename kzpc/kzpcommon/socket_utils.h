// Free socket helpers beside the runtime: descriptor options, IPv4 text
// conversions, the machine's own IPv4 addresses with the rule that picks the
// one announced to a box, dotted-text splitting, and a blocking connect probe
// with a time limit. Messages go to standard output / standard error, not to
// the signalling log. Thread-safe; s_local_ip is read and written atomically.
#ifndef KZPC_KZPCOMMON_SOCKET_UTILS_H_
#define KZPC_KZPCOMMON_SOCKET_UTILS_H_

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

int socket_nonblock(int fd);
int socket_block(int fd);
int socket_solinger(int fd, int on);
int socket_reuseaddr(int fd, int on);
int socket_nodelay(int fd, int on);
int socket_cork(int fd, int on);
int socket_deferaccept(int fd, int on);
int socket_keepalive(int fd, int on);

// "a.b.c.d:port" into buf (at least 22 bytes); returns buf.
char* u_addr_to_str(struct sockaddr_in* addr, char* buf);
// "a.b.c.d" into buf (at least 16 bytes); returns buf.
char* u_addr_to_str_only_ip(struct sockaddr_in* addr, char* buf);
// Resolves host to the dotted text of its first IPv4 result, into buf (at
// least 16 bytes); null (buf untouched) when nothing resolves.
char* u_domain_to_ip(const char* host, char* buf);

// The machine's IPv4 addresses starting with prefix (every one for ""),
// except on the loopback interface, in interface-list order; appended to out.
int get_local_ip_list_mac(std::string prefix, std::vector<std::string>& out);
// The same through the interface ioctls (loopback not excluded).
int get_local_ip_list_linux(std::string prefix, std::vector<std::string>& out);
// The address the client announces: the first not beginning "127", "192" or
// "169"; else the first beginning "192"; else "" and -1.
int get_local_ip_by_prefix(const std::string& prefix, std::string& out);
// The rule of get_local_ip_by_prefix over a given list (what it applies to
// the interface list).
int pick_announced_ip(const std::vector<std::string>& candidates, std::string& out);
// The last address get_local_ip_by_prefix found (network byte order), or 0.
uint32_t get_local_ip();

std::vector<std::string>& split(const std::string& s, char delim, std::vector<std::string>& elems);
std::vector<std::string> split(const std::string& s, char delim);
int get_first_part_of_ip(const std::string& ip, std::string& out);

// 0 when a TCP connection to ip:port comes up within `seconds`, else -1.
// Blocks the caller; the probe's socket is always closed.
int connect_timeout(const std::string& ip, int port, int seconds);

#endif  // KZPC_KZPCOMMON_SOCKET_UTILS_H_
