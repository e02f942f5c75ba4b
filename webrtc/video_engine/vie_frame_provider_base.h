// Base of the video engine's frame sources: keeps the consumers of a source's
// frames (ViEFrameCallback, not owned, each registered at most once, in
// registration order) and hands every frame to each of them.
//
// With one consumer the frame goes by pointer; with several, each gets a copy
// in one spare frame of the provider (built once, then reused; built anew
// for a frame of another raw type). At every
// delivery the consumer's current encoding frame rate is read and the last
// positive value kept, for the capture module's rate drop. The colour-format
// question is answered by the consumer when there is exactly one.
//
// Threads: delivery runs on the source's thread ("ViECaptureThread"),
// registration may come from any thread. No lock of the provider is held
// while a consumer is called (a delivery, a delay, the colour-format or the
// format question): the list is read under the provider lock and each call
// is tracked (ViEObserverCalls), so DeregisterFrameCallback waits for calls
// to the consumers on other threads, and once it returns the consumer is not
// called any more; a consumer removed from inside a call on the same thread
// is not called by that call's remaining steps either. The provider lock is
// a leaf: taken under the source's locks, never held while calling out.
// Callbacks must outlive their registration.
#ifndef WEBRTC_VIDEO_ENGINE_VIE_FRAME_PROVIDER_BASE_H_
#define WEBRTC_VIDEO_ENGINE_VIE_FRAME_PROVIDER_BASE_H_

#include <atomic>
#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/common_video/raw_video_frame.h"
#include "webrtc/typedefs.h"
#include "webrtc/video_engine/vie_observer_calls.h"

namespace webrtc {

class CriticalSectionWrapper;

// A consumer of a frame source's frames.
class ViEFrameCallback {
 public:
  virtual void DeliverFrame(int id, IRawVideoFrame* video_frame, int num_csrcs = 0,
                            const uint32_t* csrcs = nullptr) = 0;
  // The source's capture delay in ms.
  virtual void DelayChanged(int id, int frame_delay) = 0;
  // The frame rate the consumer encodes at now; 0 or less when it has none.
  virtual int GetCurrentEncodingFrameRate() = 0;
  // The consumer's wish; 0 when given.
  virtual int GetPreferedFrameSettings(int* width, int* height, int* frame_rate) = 0;
  // The source is going away; no further calls to it.
  virtual void ProviderDestroyed(int id) = 0;
  // True when the consumer's encoder takes `offered` as it is; `preferred`
  // and `answered` are set by the encoder.
  virtual bool OnNegotiateColorFormatWithEncoder(int id, RawVideoType offered, RawVideoType& preferred,
                                                 bool& answered) = 0;
  virtual ~ViEFrameCallback() = default;
};

class ViEFrameProviderBase {
 public:
  ViEFrameProviderBase(int id, int engine_id);
  virtual ~ViEFrameProviderBase();

  int Id() const { return id_; }

  virtual int RegisterFrameCallback(int observer_id, ViEFrameCallback* callback);
  virtual int DeregisterFrameCallback(const ViEFrameCallback* callback);
  virtual bool IsFrameCallbackRegistered(const ViEFrameCallback* callback);
  // The concrete source reacts to a changed list.
  virtual int FrameCallbackChanged() = 0;

  int NumberOfRegisteredFrameCallbacks();
  // Last positive frame rate reported by a consumer (0 before any); any thread.
  int GetCurrentEncodingFrameRate() const { return current_encoding_frame_rate_.load(std::memory_order_relaxed); }

  bool OnNegotiateColorFormatWithEncoder(int id, RawVideoType offered, RawVideoType& preferred, bool& answered);

  // Stores the source's capture delay and tells every consumer.
  void SetFrameDelay(int frame_delay);
  int FrameDelay();
  // Largest width, height and frame rate the consumers prefer (0 when none).
  int GetBestFormat(int* best_width, int* best_height, int* best_frame_rate);

 protected:
  void DeliverFrame(IRawVideoFrame* video_frame, int num_csrcs = 0, const uint32_t* csrcs = nullptr);
  // The consumers as a call found them: a few are held inline, so that a
  // frame's delivery allocates nothing.
  class CallbackList {
   public:
    void Assign(const std::vector<ViEFrameCallback*>& callbacks);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    ViEFrameCallback* operator[](size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

   private:
    static constexpr size_t kInline = 4;
    ViEFrameCallback* inline_[kInline] = {};
    std::vector<ViEFrameCallback*> more_;
    size_t size_ = 0;
  };
  // Fills `callbacks` and, when there are any, begins their call (End once
  // done).
  void BeginCallbackCalls(CallbackList* callbacks);
  bool StillRegistered(const ViEFrameCallback* callback);
  // Reads a consumer's frame rate for the rate drop, when it is still
  // registered; keeps a positive answer.
  void AskEncodingFrameRate(ViEFrameCallback* callback);

  const int id_;
  const int engine_id_;
  std::atomic<int> current_encoding_frame_rate_{0};
  std::vector<ViEFrameCallback*> frame_callbacks_;
  CriticalSectionWrapper* const provider_cs_;

 private:
  ViEObserverCalls callback_calls_;
  IRawVideoFrame* extra_frame_ = nullptr;  // under provider_cs_; taken by a delivery while it runs
  int frame_delay_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_FRAME_PROVIDER_BASE_H_
