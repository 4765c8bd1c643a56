// Fixed-width integers read from file bytes in either byte order. The caller
// checks that the bytes at `at` are there.
#ifndef PELORIN_PICTURE_BYTE_ORDER_H_
#define PELORIN_PICTURE_BYTE_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace pelorin {

inline uint32_t BigEndian16(std::span<const unsigned char> b, size_t at) {
  return (uint32_t{b[at]} << 8) | b[at + 1];
}
inline uint32_t BigEndian32(std::span<const unsigned char> b, size_t at) {
  return (BigEndian16(b, at) << 16) | BigEndian16(b, at + 2);
}
inline uint32_t LittleEndian16(std::span<const unsigned char> b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8);
}
inline uint32_t LittleEndian32(std::span<const unsigned char> b, size_t at) {
  return LittleEndian16(b, at) | (LittleEndian16(b, at + 2) << 16);
}

}  // namespace pelorin

#endif  // PELORIN_PICTURE_BYTE_ORDER_H_
