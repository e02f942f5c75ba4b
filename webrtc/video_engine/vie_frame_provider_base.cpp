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
  for (ViEFrameCallback* callback : frame_callbacks_) callback->ProviderDestroyed(id_);
  frame_callbacks_.clear();
  delete extra_frame_;
  delete provider_cs_;
}

void ViEFrameProviderBase::DeliverFrame(IRawVideoFrame* video_frame, int num_csrcs, const uint32_t* csrcs) {
  CriticalSectionScoped cs(provider_cs_);
  if (frame_callbacks_.empty()) return;
  if (frame_callbacks_.size() == 1) {
    ViEFrameCallback* callback = frame_callbacks_.front();
    const int rate = callback->GetCurrentEncodingFrameRate();
    if (rate > 0) current_encoding_frame_rate_.store(rate, std::memory_order_relaxed);
    callback->DeliverFrame(id_, video_frame, num_csrcs, csrcs);
    return;
  }
  int align_width = 0;
  int align_height = 0;
  video_frame->get_align(align_width, align_height);
  for (ViEFrameCallback* callback : frame_callbacks_) {
    if (extra_frame_ == nullptr) {
      extra_frame_ =
          RawVideoFrameFactory::ConstructorRawVideoFrame(video_frame->raw_video_type(), align_width, align_height);
    }
    // A raw type the factory cannot build leaves nothing to copy into: those
    // consumers get no frame rather than a shared, writable original.
    if (extra_frame_ == nullptr || extra_frame_->CopyFrame(*video_frame) != 0) continue;
    callback->DeliverFrame(id_, extra_frame_, num_csrcs, csrcs);
    const int rate = callback->GetCurrentEncodingFrameRate();
    if (rate > 0) current_encoding_frame_rate_.store(rate, std::memory_order_relaxed);
  }
}

bool ViEFrameProviderBase::OnNegotiateColorFormatWithEncoder(int id, RawVideoType offered, RawVideoType& preferred,
                                                             bool& answered) {
  CriticalSectionScoped cs(provider_cs_);
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, id_),
               "OnNegotiateColorFormatWithEncoder() frame_callbacks(ViEEncoder) num %d",
               static_cast<int>(frame_callbacks_.size()));
  if (frame_callbacks_.size() != 1) return false;
  return frame_callbacks_.front()->OnNegotiateColorFormatWithEncoder(id, offered, preferred, answered);
}

void ViEFrameProviderBase::SetFrameDelay(int frame_delay) {
  CriticalSectionScoped cs(provider_cs_);
  frame_delay_ = frame_delay;
  for (ViEFrameCallback* callback : frame_callbacks_) callback->DelayChanged(id_, frame_delay);
}

int ViEFrameProviderBase::FrameDelay() {
  CriticalSectionScoped cs(provider_cs_);
  return frame_delay_;
}

int ViEFrameProviderBase::GetBestFormat(int* best_width, int* best_height, int* best_frame_rate) {
  int largest_width = 0;
  int largest_height = 0;
  int highest_frame_rate = 0;
  CriticalSectionScoped cs(provider_cs_);
  for (ViEFrameCallback* callback : frame_callbacks_) {
    int prefered_width = 0;
    int prefered_height = 0;
    int prefered_frame_rate = 0;
    if (callback->GetPreferedFrameSettings(&prefered_width, &prefered_height, &prefered_frame_rate) == 0) {
      largest_width = std::max(largest_width, prefered_width);
      largest_height = std::max(largest_height, prefered_height);
      highest_frame_rate = std::max(highest_frame_rate, prefered_frame_rate);
    }
  }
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
  }
  // Inform the new callback and the source without holding the lock.
  callback->DelayChanged(id_, FrameDelay());
  FrameCallbackChanged();
  return 0;
}

int ViEFrameProviderBase::DeregisterFrameCallback(const ViEFrameCallback* callback) {
  CriticalSectionScoped cs(provider_cs_);
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, id_), "%s(0x%p)", "DeregisterFrameCallback",
               static_cast<const void*>(callback));
  auto it = std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback);
  if (it == frame_callbacks_.end()) {
    WEBRTC_TRACE(kTraceWarning, kTraceVideo, ViEId(engine_id_, id_), "%s 0x%p not found",
                 "DeregisterFrameCallback", static_cast<const void*>(callback));
    return -1;
  }
  frame_callbacks_.erase(it);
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
