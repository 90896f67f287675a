// The ISA-L engine as a value (ISA-L's raw inflater and block compressor, its CRC-32 and
// Adler-32), and the layers on it: the one-shot calls and member decoding, through the generic
// loops and framing logic.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <string>
#include <wrenfold/coders-isal.hpp>

#include "errors.hpp"
#include "format.hpp"
#include "gzip-header.hpp"
#include "raw-deflate.hpp"
#include "raw-inflate.hpp"

namespace wrenfold::coders::isal {

namespace {

class isal_raw_inflater final : public raw_inflater {
 public:
  explicit isal_raw_inflater(int window_bits) noexcept { inflater.open(window_bits); }
  void reset() override { inflater.reset(); }
  step_type inflate(const element* in, std::size_t in_size, element* out,
                    std::size_t out_size) override {
    return inflater.step(in, in_size, out, out_size);
  }
  step_type inflate_to_boundary(const element* in, std::size_t in_size, element* out,
                                std::size_t out_size) override {
    return inflater.step_to_boundary(in, in_size, out, out_size);
  }
  void resume(const element* window, std::size_t window_size, unsigned bits,
              element byte) override {
    if (bits > 7) throw constraint_error("raw_inflater::resume: bits outside 0..7");
    inflater.resume(window, window_size, bits, byte);
  }

 private:
  raw_inflate inflater;
};

std::unique_ptr<raw_inflater> open_raw_inflater(int window_bits) {
  return std::make_unique<isal_raw_inflater>(window_bits);
}

std::uint32_t crc32(std::uint32_t value, const element* data, std::size_t size) {
  return crc32_gzip_refl(value, data, size);
}

std::uint32_t adler32(std::uint32_t value, const element* data, std::size_t size) {
  return isal_adler32(value, data, size);
}

constexpr engine_type isal_engine{
    "isal",           crc32, adler32, open_raw_inflater, {fastest, best_level, default_level},
    open_raw_deflater};

void check_range(const char* name, int value, int low, int high) {
  if (value >= low && value <= high) return;
  throw constraint_error("deflate_options: " + std::string(name) + ' ' + std::to_string(value) +
                         " outside " + std::to_string(low) + ".." + std::to_string(high));
}

// Any raw stream's bound plus the framing; the loop grows the output should ISA-L ever write
// more.
std::size_t compressed_bound(std::size_t n, header_type header) {
  return raw_bound(n) + framing::framing_overhead[static_cast<std::size_t>(header)];
}

}  // namespace

const engine_type& engine() { return isal_engine; }

std::vector<element> compress(const_element_array data, const deflate_options& options) {
  check_range("level", options.level, fastest, best_level);
  check_range("window_bits", options.window_bits, 8, 15);
  framing::require_valid(options.header);
  coder_type coder;
  if (options.header == header_type::GZIP && !framing::default_fields(options.gzip)) {
    // A header with fields: as long as it says, beyond the ten bytes the bound counts.
    const std::size_t header_size = framing::gzip_header_bytes(options.gzip).size();
    coder.deflate_init(options.level, options.gzip, options.window_bits);
    return compress_with(
        coder, data,
        compressed_bound(data.length(), options.header) + header_size - framing::gzip_fixed_size);
  }
  coder.deflate_init(options.level, options.header, options.window_bits);
  return compress_with(coder, data, compressed_bound(data.length(), options.header));
}

std::vector<element> decompress(const_element_array data, const zlib::decompress_options& options) {
  return decompress_with(isal_engine, data, options);
}

member_decoder::member_decoder() noexcept : basic_member_decoder(isal_engine) {}

member_decoder::~member_decoder() = default;

}  // namespace wrenfold::coders::isal
