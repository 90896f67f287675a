// The libdeflate engine as a value: libdeflate's CRC-32 and Adler-32, and no streaming decoder,
// which libdeflate does not have.
#include <libdeflate.h>

#include <wrenfold/coders-libdeflate.hpp>

namespace wrenfold::coders::libdeflate {

namespace {

std::uint32_t crc32(std::uint32_t value, const element* data, std::size_t size) {
  return libdeflate_crc32(value, data, size);
}

std::uint32_t adler32(std::uint32_t value, const element* data, std::size_t size) {
  return libdeflate_adler32(value, data, size);
}

constexpr engine_type libdeflate_engine{"libdeflate", crc32, adler32, nullptr};

}  // namespace

const engine_type& engine() { return libdeflate_engine; }

}  // namespace wrenfold::coders::libdeflate
