// How the engine's own threads ("ViECaptureThread", "ProcessThread",
// "ViEDecodeThread", "NetSimulatorThread") keep the channel they call into
// alive over the call. The channel binds its keep-alive to itself (a weak
// reference); each entry point of an engine thread into the channel's parts
// opens a Scope before the call: the Scope holds a strong reference and
// counts as a call in progress until it closes. A deletion of the channel
// from inside such a call (a callback to the application) therefore never
// frees what that thread still runs; the last reference goes when the call
// returns.
//
// Close() is the channel's deletion: no Scope opens afterwards. From outside
// every Scope the calls in progress on other threads are waited for (not one
// whose wait would close a cycle of waits, see ViEObserverCalls). From inside
// a Scope (of any keep-alive) nothing is waited for: this thread may hold a
// lock that those calls wait for; they end as their threads return.
//
// A keep-alive that was never bound (a part used on its own, as in tests)
// opens every Scope and holds nothing.
//
// Threads: any. The owner's deleter may ask InsideAScope() to learn whether
// the last reference went on a thread that is inside one of these calls (it
// must then not destroy the channel there, where a join or a module's
// deregistration would wait for the thread itself).
#ifndef WEBRTC_VIDEO_ENGINE_VIE_KEEP_ALIVE_H_
#define WEBRTC_VIDEO_ENGINE_VIE_KEEP_ALIVE_H_

#include <memory>
#include <mutex>

#include "webrtc/modules/interface/module.h"
#include "webrtc/video_engine/vie_observer_calls.h"

namespace webrtc {

class ViEKeepAlive {
 public:
  ViEKeepAlive() = default;
  ViEKeepAlive(const ViEKeepAlive&) = delete;
  ViEKeepAlive& operator=(const ViEKeepAlive&) = delete;

  // Once, before any engine thread calls in.
  void Bind(std::weak_ptr<void> owner);
  // No Scope opens after this; from outside every Scope, waits for the open
  // ones of other threads (without a lock that such a call takes). False
  // when a call of another thread may still run: inside a Scope, or where
  // waiting for it would have closed a cycle of waits.
  bool Close();
  bool Closed() const;

  class Scope {
   public:
    explicit Scope(ViEKeepAlive& keep_alive);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // False: the owner is gone or closed; the thread must not call in.
    explicit operator bool() const { return open_; }

   private:
    ViEKeepAlive& keep_alive_;
    std::shared_ptr<void> owner_;
    bool open_ = false;
    bool counted_ = false;
  };

  // Whether this thread is inside an open Scope (of any keep-alive), or is
  // opening or closing one.
  static bool InsideAScope();

 private:
  mutable std::mutex lock_;
  bool bound_ = false;  // under lock_; set once
  std::weak_ptr<void> owner_;
  bool closed_ = false;  // under lock_
  ViEObserverCalls calls_;
};

// One of the owner's modules as "ProcessThread" sees it: every call runs in
// a Scope of the owner's keep-alive (a closed owner's module is not due).
// Register this in place of the module; both must outlive the registration.
class ViEHeldModule : public Module {
 public:
  ViEHeldModule(Module& module, ViEKeepAlive& keep_alive) : module_(module), keep_alive_(keep_alive) {}
  int32_t ChangeUniqueId(const int32_t id) override { return module_.ChangeUniqueId(id); }
  int32_t TimeUntilNextProcess() override {
    ViEKeepAlive::Scope scope(keep_alive_);
    return scope ? module_.TimeUntilNextProcess() : kNotDue;
  }
  int32_t Process() override {
    ViEKeepAlive::Scope scope(keep_alive_);
    return scope ? module_.Process() : 0;
  }

 private:
  Module& module_;
  ViEKeepAlive& keep_alive_;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_KEEP_ALIVE_H_
