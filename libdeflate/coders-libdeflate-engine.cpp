// The libdeflate engine as a value: libdeflate's CRC-32 and Adler-32, its block compressor, and
// no streaming decoder, which libdeflate does not have.
#include <libdeflate.h>

#include <wrenfold/coders-libdeflate.hpp>

#include "errors.hpp"
#include "libdeflate-handles.hpp"

namespace wrenfold::coders::libdeflate {

namespace {

std::uint32_t crc32(std::uint32_t value, const element* data, std::size_t size) {
  return libdeflate_crc32(value, data, size);
}

std::uint32_t adler32(std::uint32_t value, const element* data, std::size_t size) {
  return libdeflate_adler32(value, data, size);
}

// One libdeflate compressor at one level; libdeflate keeps no state between calls.
class libdeflate_raw_deflater final : public raw_deflater {
 public:
  explicit libdeflate_raw_deflater(int level) : compressor(open_compressor(level)) {}

  std::size_t bound(std::size_t size) const noexcept override {
    return libdeflate_deflate_compress_bound(compressor.get(), size);
  }

  std::size_t compress(const element* in, std::size_t in_size, element* out,
                       std::size_t out_size) override {
    const std::size_t written =
        libdeflate_deflate_compress(compressor.get(), in, in_size, out, out_size);
    if (written == 0) {
      framing::raise(zlib::return_code_enum::BUF_ERROR,
                     "libdeflate's output did not fit in its own bound");
    }
    return written;
  }

 private:
  compressor_handle compressor;
};

std::unique_ptr<raw_deflater> open_raw_deflater(int level) {
  return std::make_unique<libdeflate_raw_deflater>(level);
}

constexpr engine_type libdeflate_engine{
    "libdeflate", crc32, adler32, nullptr, {0, best_level, default_level}, open_raw_deflater};

}  // namespace

const engine_type& engine() { return libdeflate_engine; }

}  // namespace wrenfold::coders::libdeflate
