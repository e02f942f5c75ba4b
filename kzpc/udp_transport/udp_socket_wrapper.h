// Socket objects of the UDP transport and the shared socket manager that
// reads them. A socket is non-blocking, registered with the manager at
// creation and read on a worker thread, which hands each datagram to the
// socket's callback while the socket wants incoming data. Sending happens on
// the caller's thread.
//
// Ownership: the transport creates sockets through CreateSocket and ends
// them with CloseBlocking (or CleanUp); after either, the worker deletes the
// socket and the caller must not touch it again. CloseBlocking from a
// receive callback on the socket's worker does not wait (it would wait for
// itself): the socket closes once that delivery has returned.
#ifndef KZPC_UDP_TRANSPORT_UDP_SOCKET_WRAPPER_H_
#define KZPC_UDP_TRANSPORT_UDP_SOCKET_WRAPPER_H_

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace webrtc {
namespace test {

// A platform socket address (IPv4 or IPv6), zero beyond the address; two
// addresses are equal when all their bytes are.
struct SocketAddress {
  sockaddr_storage storage;
  SocketAddress() { std::memset(&storage, 0, sizeof(storage)); }
  int family() const { return storage.ss_family; }
  sockaddr* sa() { return reinterpret_cast<sockaddr*>(&storage); }
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&storage); }
  socklen_t length() const;
  uint16_t port() const;  // host order
  bool operator==(const SocketAddress& o) const {
    return std::memcmp(&storage, &o.storage, sizeof(storage)) == 0;
  }
};

typedef void* CallbackObj;
typedef void (*IncomingSocketCallback)(CallbackObj obj, const int8_t* buf, int32_t len,
                                       const SocketAddress* from);

class UdpSocketManager;

class UdpSocketWrapper {
 public:
  static UdpSocketWrapper* CreateSocket(int32_t id, UdpSocketManager* manager, CallbackObj obj,
                                        IncomingSocketCallback cb, bool ipv6 = false,
                                        bool disable_gqos = false);
  virtual ~UdpSocketWrapper() = default;

  virtual int32_t ChangeUniqueId(int32_t id) = 0;
  virtual bool SetCallback(CallbackObj obj, IncomingSocketCallback cb) = 0;
  virtual bool Bind(const SocketAddress& name) = 0;
  virtual bool StartReceiving() {
    wants_incoming_ = true;
    return true;
  }
  virtual bool StartReceiving(uint32_t /*buffers*/) { return StartReceiving(); }
  virtual bool StopReceiving() {
    wants_incoming_ = false;
    return true;
  }
  virtual bool ValidHandle() = 0;
  virtual bool SetSockopt(int32_t level, int32_t optname, const int8_t* optval,
                          int32_t optlen) = 0;
  virtual int32_t SetTOS(int32_t service_type, SocketAddress* address = nullptr) = 0;
  virtual int32_t SetPCP(int32_t /*pcp*/) { return -1; }
  virtual int32_t SendTo(const int8_t* buf, int32_t len, const SocketAddress& to) = 0;
  virtual void SetEventToNull() {}
  virtual void CloseBlocking() {}
  virtual bool SetQos(int32_t service_type, int32_t token_rate, int32_t bucket_size,
                      int32_t peek_bandwith, int32_t min_policed_size, int32_t max_sdu_size,
                      const SocketAddress& stor, int32_t override_dscp = 0) = 0;
  virtual int32_t ReceiveBuffers() { return 0; }

 protected:
  std::atomic<bool> wants_incoming_{false};
};

}  // namespace test
}  // namespace webrtc

#endif  // KZPC_UDP_TRANSPORT_UDP_SOCKET_WRAPPER_H_
