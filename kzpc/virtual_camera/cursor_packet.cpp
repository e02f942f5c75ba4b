/*
 * Turns cursor headers and pictures into packet bytes and reads the headers back.
 * BuildCursorPacket and ParseCursorPacketHeader keep no common table of offsets, so a field moved
 * in one must move in the other. bgra2rgba stands apart and only reorders pixel bytes.
 */
#include "kzpc/virtual_camera/cursor_packet.h"

#include "common/logging/message_logger.h"

namespace {

void PutLe32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  // Shifting instead of copying memory makes the bytes the same on any host: -2 is 0xFFFFFFFE and
  // is stored as FE FF FF FF.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t GetLe32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

}  // namespace

std::vector<uint8_t> BuildCursorPacket(const CursorPacketHeader& header, const uint8_t* picture, size_t picture_len) {
  // A null picture counts as empty, whatever picture_len says.
  std::vector<uint8_t> packet(kCursorPacketHeaderSize + (picture ? picture_len : 0));
  const int32_t fields[] = {header.new_shape,     header.x,           header.y,           header.cursor_width,
                            header.cursor_height, header.screen_width, header.screen_height};
  for (size_t i = 0; i < 7; ++i) PutLe32(&packet[4 * i], fields[i]);
  if (picture != nullptr && picture_len > 0) std::copy(picture, picture + picture_len, packet.begin() + 28);
  return packet;
}

bool ParseCursorPacketHeader(const uint8_t* data, size_t len, CursorPacketHeader* header) {
  // Tested before the first write, so a refused packet leaves the caller's header unchanged.
  if (data == nullptr || len < kCursorPacketHeaderSize || header == nullptr) return false;
  header->new_shape = GetLe32(data);
  header->x = GetLe32(data + 4);
  header->y = GetLe32(data + 8);
  header->cursor_width = GetLe32(data + 12);
  header->cursor_height = GetLe32(data + 16);
  header->screen_width = GetLe32(data + 20);
  header->screen_height = GetLe32(data + 24);
  return true;
}

int bgra2rgba(uint8_t* dst, const uint8_t* src, int width, int height) {
  if (width <= 0) return 0;
  if (dst == nullptr || src == nullptr) {
    VKX_LOGGER(nullptr).error("invalid dst:%p or src:%p!", static_cast<void*>(dst), static_cast<const void*>(src));
    return -1;
  }
  // A zero or negative height gives no pixels, and the product is formed in size_t, not int.
  const size_t count = static_cast<size_t>(width) * (height > 0 ? height : 0);
  for (size_t i = 0; i < count; ++i, src += 4, dst += 4) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    dst[3] = src[3];
  }
  return 0;
}
