// Little- and big-endian 16- and 32-bit fields, as the gzip (little) and zlib (big) formats store
// them. Private to the libraries.
#pragma once

#include <cstdint>
#include <wrenfold/coders.hpp>

namespace wrenfold::coders::framing {

constexpr std::uint32_t load_le16(const element* at) noexcept {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8;
}

constexpr std::uint32_t load_le32(const element* at) noexcept {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

constexpr std::uint32_t load_be32(const element* at) noexcept {
  return std::uint32_t{at[3]} | std::uint32_t{at[2]} << 8 | std::uint32_t{at[1]} << 16 |
         std::uint32_t{at[0]} << 24;
}

constexpr void put_le16(element* at, std::uint32_t value) noexcept {
  at[0] = static_cast<element>(value);
  at[1] = static_cast<element>(value >> 8);
}

constexpr void put_le32(element* at, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<element>(value >> (8 * i));
}

constexpr void put_be32(element* at, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<element>(value >> (8 * (3 - i)));
}

}  // namespace wrenfold::coders::framing
