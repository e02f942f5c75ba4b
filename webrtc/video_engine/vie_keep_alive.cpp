#include "webrtc/video_engine/vie_keep_alive.h"

namespace webrtc {
namespace {
// Scopes open (or opening, or closing) on this thread.
thread_local int t_scope_depth = 0;
}  // namespace

void ViEKeepAlive::Bind(std::weak_ptr<void> owner) {
  std::lock_guard<std::mutex> lock(lock_);
  owner_ = std::move(owner);
  bound_ = true;
}

bool ViEKeepAlive::Close() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
  }
  // Inside a call this thread may hold what the other threads' calls wait
  // for (a coding module's lock): it does not wait for them.
  if (InsideAScope()) return false;
  return calls_.WaitForOtherThreads();
}

bool ViEKeepAlive::Closed() const {
  std::lock_guard<std::mutex> lock(lock_);
  return closed_;
}

bool ViEKeepAlive::InsideAScope() { return t_scope_depth > 0; }

ViEKeepAlive::Scope::Scope(ViEKeepAlive& keep_alive) : keep_alive_(keep_alive) {
  ++t_scope_depth;
  std::lock_guard<std::mutex> lock(keep_alive_.lock_);
  if (!keep_alive_.bound_) {
    open_ = true;
    return;
  }
  if (keep_alive_.closed_) return;
  owner_ = keep_alive_.owner_.lock();
  if (!owner_) return;  // on its way out
  keep_alive_.calls_.Begin();
  counted_ = true;
  open_ = true;
}

ViEKeepAlive::Scope::~Scope() {
  if (counted_) keep_alive_.calls_.End();
  // May be the last reference: the owner's deleter then sees this thread
  // inside a scope.
  owner_.reset();
  --t_scope_depth;
}

}  // namespace webrtc
