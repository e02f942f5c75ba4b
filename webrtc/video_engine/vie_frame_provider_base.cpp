/*
 * Fans a source's frames, delay and format questions out to its consumers. Apart from the
 * destructor, a call copies the list and begins a tracked call under provider_cs_, releases the
 * lock, talks to the consumers, then ends the tracked call. Deregistration erases the entry under
 * the same lock and then waits, so a running call either never saw the consumer or is waited for.
 * Every path that begins a tracked call must therefore end it, early returns included.
 */
#include "webrtc/video_engine/vie_frame_provider_base.h"

#include <algorithm>

#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/trace.h"
#include "webrtc/video_engine/vie_defines.h"

namespace webrtc {

ViEFrameProviderBase::ViEFrameProviderBase(int id, int engine_id)
    : id_(id), engine_id_(engine_id), provider_cs_(CriticalSectionWrapper::CreateCriticalSection()) {}

ViEFrameProviderBase::~ViEFrameProviderBase() {
  if (!frame_callbacks_.empty()) {
    WEBRTC_TRACE(kTraceWarning, kTraceVideo, ViEId(engine_id_, id_),
                 "FrameCallbacks still exist when Provider deleted %d", static_cast<int>(frame_callbacks_.size()));
  }
  // No lock is taken and no call is tracked here, so deliveries must have stopped and the
  // remaining consumers must still be alive. ProviderDestroyed must not deregister: that would
  // erase from the list being walked.
  for (ViEFrameCallback* callback : frame_callbacks_) callback->ProviderDestroyed(id_);
  frame_callbacks_.clear();
  delete extra_frame_;
  delete provider_cs_;
}

void ViEFrameProviderBase::CallbackList::Assign(const std::vector<ViEFrameCallback*>& callbacks) {
  size_ = callbacks.size();
  more_.clear();
  // With six consumers, entries 0 to 3 go inline and 4 and 5 into more_, so operator[](5) reads
  // more_[1]. Up to four, more_ needs no memory.
  for (size_t i = 0; i < size_; ++i) {
    if (i < kInline) {
      inline_[i] = callbacks[i];
    } else {
      more_.push_back(callbacks[i]);
    }
  }
}

void ViEFrameProviderBase::BeginCallbackCalls(CallbackList* callbacks) {
  CriticalSectionScoped cs(provider_cs_);
  callbacks->Assign(frame_callbacks_);
  // Begun under the same lock as the copy: were the lock released in between, a deregistration
  // could erase, find nothing to wait for and return while this list still holds the consumer. An
  // empty list begins nothing, so the caller must not call End for it.
  if (!frame_callbacks_.empty()) callback_calls_.Begin();
}

// Compares pointers without calling the consumer. Inside a tracked call the answer stays usable
// after the lock is released, because another thread's deregistration waits for that call to end.
bool ViEFrameProviderBase::StillRegistered(const ViEFrameCallback* callback) {
  CriticalSectionScoped cs(provider_cs_);
  return std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback) != frame_callbacks_.end();
}

void ViEFrameProviderBase::DeliverFrame(IRawVideoFrame* video_frame, int num_csrcs, const uint32_t* csrcs) {
  CallbackList callbacks;
  BeginCallbackCalls(&callbacks);
  if (callbacks.empty()) return;
  if (callbacks.size() == 1) {
    ViEFrameCallback* callback = callbacks[0];
    // Asked before the delivery here, but after it when there are several consumers. The question
    // may itself deregister the consumer, hence the check on the next line.
    AskEncodingFrameRate(callback);
    if (StillRegistered(callback)) callback->DeliverFrame(id_, video_frame, num_csrcs, csrcs);
    callback_calls_.End();
    return;
  }
  // The spare frame is this delivery's while it runs; a delivery on another
  // thread meanwhile builds its own.
  IRawVideoFrame* spare = nullptr;
  {
    CriticalSectionScoped cs(provider_cs_);
    // Leaves null in extra_frame_, which is how an overlapping delivery knows it must build its
    // own.
    std::swap(spare, extra_frame_);
  }
  int align_width = 0;
  int align_height = 0;
  video_frame->get_align(align_width, align_height);
  for (size_t i = 0; i < callbacks.size(); ++i) {
    ViEFrameCallback* const callback = callbacks[i];
    // One removed by an earlier consumer's call on this thread is not called.
    if (!StillRegistered(callback)) continue;
    if (spare != nullptr && spare->raw_video_type() != video_frame->raw_video_type()) {
      // A frame of another raw type than the spare was built for (NV12 after
      // I420): a spare of its own type, which the copy can fill.
      delete spare;
      spare = nullptr;
    }
    if (spare == nullptr) {
      spare = RawVideoFrameFactory::ConstructorRawVideoFrame(video_frame->raw_video_type(), align_width, align_height);
    }
    // A raw type the factory cannot build leaves nothing to copy into: those
    // consumers get no frame rather than a shared, writable original.
    if (spare == nullptr || spare->CopyFrame(*video_frame) != 0) continue;
    callback->DeliverFrame(id_, spare, num_csrcs, csrcs);
    AskEncodingFrameRate(callback);
  }
  callback_calls_.End();
  {
    CriticalSectionScoped cs(provider_cs_);
    // Of two overlapping deliveries, the first to finish puts its spare back; the second finds the
    // slot taken and still holds its own for the delete below.
    if (extra_frame_ == nullptr) std::swap(spare, extra_frame_);
  }
  delete spare;  // null, or one built by a delivery that overlapped
}

void ViEFrameProviderBase::AskEncodingFrameRate(ViEFrameCallback* callback) {
  // Not a consumer that deregistered itself in its last call.
  if (!StillRegistered(callback)) return;
  const int rate = callback->GetCurrentEncodingFrameRate();
  // Nor the answer of one that deregistered itself while answering.
  if (rate > 0 && StillRegistered(callback)) current_encoding_frame_rate_.store(rate, std::memory_order_relaxed);
}

bool ViEFrameProviderBase::OnNegotiateColorFormatWithEncoder(int id, RawVideoType offered, RawVideoType& preferred,
                                                             bool& answered) {
  CallbackList callbacks;
  BeginCallbackCalls(&callbacks);
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, id_),
               "OnNegotiateColorFormatWithEncoder() frame_callbacks(ViEEncoder) num %d",
               static_cast<int>(callbacks.size()));
  if (callbacks.empty()) return false;
  // With two or more consumers nobody is asked, and `preferred` and `answered` keep the caller's
  // values. The result is stored first so that the tracked call ends before returning.
  const bool accepted =
      callbacks.size() == 1 && callbacks[0]->OnNegotiateColorFormatWithEncoder(id, offered, preferred, answered);
  callback_calls_.End();
  return accepted;
}

void ViEFrameProviderBase::SetFrameDelay(int frame_delay) {
  CallbackList callbacks;
  {
    CriticalSectionScoped cs(provider_cs_);
    // Stored in the same locked section as the list copy, so a consumer registering meanwhile
    // cannot miss the value: either it is in the copy and told below, or RegisterFrameCallback
    // reads the new delay.
    frame_delay_ = frame_delay;
    callbacks.Assign(frame_callbacks_);
    if (!callbacks.empty()) callback_calls_.Begin();
  }
  if (callbacks.empty()) return;
  for (size_t i = 0; i < callbacks.size(); ++i) {
    if (StillRegistered(callbacks[i])) callbacks[i]->DelayChanged(id_, frame_delay);
  }
  callback_calls_.End();
}

int ViEFrameProviderBase::FrameDelay() {
  CriticalSectionScoped cs(provider_cs_);
  return frame_delay_;
}

int ViEFrameProviderBase::GetBestFormat(int* best_width, int* best_height, int* best_frame_rate) {
  int largest_width = 0;
  int largest_height = 0;
  int highest_frame_rate = 0;
  CallbackList callbacks;
  BeginCallbackCalls(&callbacks);
  for (size_t i = 0; i < callbacks.size(); ++i) {
    ViEFrameCallback* const callback = callbacks[i];
    if (!StillRegistered(callback)) continue;
    int prefered_width = 0;
    int prefered_height = 0;
    int prefered_frame_rate = 0;
    // Each maximum is taken separately, so the result can be a format nobody asked for: 640x720 at
    // 15 and 1280x360 at 30 give 1280x720 at 30. A nonzero return discards whatever the consumer
    // wrote.
    if (callback->GetPreferedFrameSettings(&prefered_width, &prefered_height, &prefered_frame_rate) == 0) {
      largest_width = std::max(largest_width, prefered_width);
      largest_height = std::max(largest_height, prefered_height);
      highest_frame_rate = std::max(highest_frame_rate, prefered_frame_rate);
    }
  }
  if (!callbacks.empty()) callback_calls_.End();
  *best_width = largest_width;
  *best_height = largest_height;
  *best_frame_rate = highest_frame_rate;
  return 0;
}

int ViEFrameProviderBase::RegisterFrameCallback(int /*observer_id*/, ViEFrameCallback* callback) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, id_), "ViEFrameProviderBase::%s(0x%p)",
               "RegisterFrameCallback", static_cast<void*>(callback));
  {
    CriticalSectionScoped cs(provider_cs_);
    if (std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback) != frame_callbacks_.end()) {
      WEBRTC_TRACE(kTraceWarning, kTraceVideo, ViEId(engine_id_, id_), "%s 0x%p already registered",
                   "RegisterFrameCallback", static_cast<void*>(callback));
      return -1;
    }
    frame_callbacks_.push_back(callback);
    callback_calls_.Begin();
  }
  // Inform the new callback and the source without holding the lock (a
  // deregistration on another thread meanwhile waits for this call).
  const int frame_delay = FrameDelay();
  if (StillRegistered(callback)) callback->DelayChanged(id_, frame_delay);
  callback_calls_.End();
  // Called with neither the lock nor a tracked call held, and only after a successful change; a
  // duplicate has already returned -1. Its result is not passed on.
  FrameCallbackChanged();
  return 0;
}

int ViEFrameProviderBase::DeregisterFrameCallback(const ViEFrameCallback* callback) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, id_), "%s(0x%p)", "DeregisterFrameCallback",
               static_cast<const void*>(callback));
  {
    CriticalSectionScoped cs(provider_cs_);
    auto it = std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback);
    if (it == frame_callbacks_.end()) {
      WEBRTC_TRACE(kTraceWarning, kTraceVideo, ViEId(engine_id_, id_), "%s 0x%p not found",
                   "DeregisterFrameCallback", static_cast<const void*>(callback));
      return -1;
    }
    // Erased before waiting, so no new call can pick the consumer up while the old ones finish.
    frame_callbacks_.erase(it);
  }
  // A delivery (or another call) to it on another thread ends first.
  callback_calls_.WaitForOtherThreads();
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, id_), "%s 0x%p deregistered",
               "DeregisterFrameCallback", static_cast<const void*>(callback));
  FrameCallbackChanged();
  return 0;
}

bool ViEFrameProviderBase::IsFrameCallbackRegistered(const ViEFrameCallback* callback) {
  if (callback == nullptr) return false;
  CriticalSectionScoped cs(provider_cs_);
  return std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback) != frame_callbacks_.end();
}

int ViEFrameProviderBase::NumberOfRegisteredFrameCallbacks() {
  CriticalSectionScoped cs(provider_cs_);
  return static_cast<int>(frame_callbacks_.size());
}

}  // namespace webrtc
