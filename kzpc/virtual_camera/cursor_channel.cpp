/*
 * Turns cursor reports into packets in two stages that share the header and the picture buffer. A
 * shape report only stores the converted picture and raises new_shape; the position report that
 * follows decides whether to send, compresses a pending picture and clears the flag.
 */
#include "kzpc/virtual_camera/cursor_channel.h"

#include <zlib.h>

#include <memory>
#include <utility>

#include "common/logging/message_logger.h"

#define CURSOR_LOG VKX_LOGGER(nullptr)

CursorChannel::CursorChannel(std::function<void(const std::vector<uint8_t>&)> send) : send_(std::move(send)) {}

void CursorChannel::OnMouseCursor(webrtc::MouseCursor* cursor) {
  // Takes ownership first, so every return below frees the cursor.
  std::unique_ptr<webrtc::MouseCursor> owned(cursor);
  const webrtc::DesktopFrame* image = cursor ? cursor->image() : nullptr;
  const int width = image ? image->size().width() : 0;
  const int height = image ? image->size().height() : 0;
  const long size = static_cast<long>(width) * 4 * height;
  // Refusing before anything is written keeps the previous picture and its sizes usable.
  if (size > static_cast<long>(kCursorImageMaxBytes)) {
    CURSOR_LOG.error("ERROR in OnMouseCursor, too big cursor");
    return;
  }
  if (image == nullptr || image->data() == nullptr) {
    bgra2rgba(cursor_image, nullptr, width > 0 ? width : 1, height);
    return;
  }
  // Rows may be padded in the picture; the packet carries them packed.
  for (int y = 0; y < height; ++y) {
    // With width 3 and stride 16, row 1 is read from byte 16 and written at byte 12.
    bgra2rgba(cursor_image + static_cast<size_t>(y) * width * 4, image->data() + static_cast<size_t>(y) * image->stride(),
              width, 1);
  }
  header.new_shape = 1;
  header.cursor_width = width;
  header.cursor_height = height;
  cursor_image_size = static_cast<int>(size);
}

void CursorChannel::OnMouseCursorPosition(webrtc::MouseCursorMonitor::CursorState,
                                          const webrtc::DesktopVector& position) {
  const webrtc::DesktopRect screen = mouse_monitor ? mouse_monitor->GetScreenRect() : webrtc::DesktopRect();
  // A pending shape must pass even with the pointer at rest.
  if (header.new_shape == 0 && position.x() == header.x && position.y() == header.y &&
      screen.width() == header.screen_width && screen.height() == header.screen_height) {
    return;
  }
  header.screen_width = screen.width();
  header.screen_height = screen.height();
  header.x = position.x();
  header.y = position.y();
  if (header.new_shape == 1) {
    uLongf out_len = sizeof(cursor_zlib);
    // out_len goes in as the buffer's capacity and comes back as the compressed length. On failure
    // new_shape stays 1, so the next report tries again.
    if (compress(cursor_zlib, &out_len, cursor_image, static_cast<uLong>(cursor_image_size)) != Z_OK) {
      CURSOR_LOG.error("ERROR in OnMouseCursorPosition, zlib encode failed!");
      return;
    }
    send_(BuildCursorPacket(header, cursor_zlib, out_len));
  } else {
    send_(BuildCursorPacket(header, nullptr, 0));
  }
  header.new_shape = 0;
}
