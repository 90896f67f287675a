// The zlib engine as a value: zlib's raw inflater, opened once and reset between streams, its
// raw deflater for whole blocks, zlib's CRC-32 and Adler-32; and the zlib member decoder, the
// generic one on this engine.
#include <limits>
#include <wrenfold/coders-engine.hpp>
#include <wrenfold/coders-zlib-members.hpp>

#include "errors.hpp"
#include "zlib-version-gate.hpp"

namespace wrenfold::coders::zlib {

namespace {

using framing::raise;

// zlib's check functions take 32-bit lengths; longer data goes in parts.
template <uLong (*update)(uLong, const Bytef*, uInt)>
std::uint32_t checked(std::uint32_t value, const element* data, std::size_t size) {
  constexpr std::size_t part = std::size_t{1} << 30;
  uLong result = value;
  for (; size > part; data += part, size -= part) result = update(result, data, part);
  return static_cast<std::uint32_t>(update(result, data, static_cast<uInt>(size)));
}

class zlib_raw_inflater final : public raw_inflater {
 public:
  explicit zlib_raw_inflater(int window_bits) : window_size(std::size_t{1} << window_bits) {
    require_header_support(header_type::NONE);
    const int result = thin::inflate_init(&stream, -window_bits);
    if (result != Z_OK) {
      throw zlib_error(return_code(result), thin::last_error_message(stream));
    }
    // zlib allocates its window at the first call that writes output; a dictionary of no bytes
    // makes it allocate now, so that a refusal comes from the init and decoding allocates
    // nothing.
    constexpr Bytef none = 0;
    if (inflateSetDictionary(&stream, &none, 0) != Z_OK) {
      inflateEnd(&stream);
      throw zlib_error(return_code_enum::MEM_ERROR, "insufficient memory");
    }
  }
  ~zlib_raw_inflater() override { inflateEnd(&stream); }
  zlib_raw_inflater(const zlib_raw_inflater&) = delete;
  zlib_raw_inflater& operator=(const zlib_raw_inflater&) = delete;

  void reset() override { inflateReset(&stream); }

  step_type inflate(const element* in, std::size_t in_size, element* out,
                    std::size_t out_size) override {
    thin::set_in(stream, in, static_cast<std::uint32_t>(in_size));
    thin::set_out(stream, out, static_cast<std::uint32_t>(out_size));
    const int result = checked_inflate(Z_NO_FLUSH);
    return {in_size - thin::avail_in(stream), out_size - thin::avail_out(stream),
            result == Z_STREAM_END};
  }

  step_type inflate_to_boundary(const element* in, std::size_t in_size, element* out,
                                std::size_t out_size) override {
    thin::set_in(stream, in, static_cast<std::uint32_t>(in_size));
    thin::set_out(stream, out, static_cast<std::uint32_t>(out_size));
    // Z_BLOCK returns at the end of every block. data_type then has 128 (between blocks) and
    // the count of unused bits of the last byte taken in its low three bits; with 64 too the
    // block was the last, and one more call (which takes nothing) ends the stream.
    constexpr int between_blocks = 128;
    constexpr int after_last = 64;
    int result = checked_inflate(Z_BLOCK);
    if ((stream.data_type & (between_blocks | after_last)) == (between_blocks | after_last)) {
      result = checked_inflate(Z_BLOCK);
    }
    step_type step{in_size - thin::avail_in(stream), out_size - thin::avail_out(stream),
                   result == Z_STREAM_END};
    if (result != Z_STREAM_END &&
        (stream.data_type & (between_blocks | after_last)) == between_blocks) {
      step.boundary = true;
      step.bits = static_cast<unsigned>(stream.data_type & 7);
    }
    return step;
  }

  void resume(const element* window, std::size_t size, unsigned bits, element byte) override {
    if (bits > 7) throw constraint_error("raw_inflater::resume: bits outside 0..7");
    inflateReset(&stream);
    // The boundary's unread bits go in first, as the low bits of the bit buffer, where decoding
    // takes the next block's header from.
    if (bits != 0) inflatePrime(&stream, static_cast<int>(bits), byte >> (8 - bits));
    if (size > window_size) {
      window += size - window_size;
      size = window_size;
    }
    // Raw streams take a dictionary at any time; the window was allocated when the inflater
    // opened, so this allocates nothing.
    constexpr Bytef none = 0;
    inflateSetDictionary(&stream, size == 0 ? &none : window, static_cast<uInt>(size));
  }

 private:
  int checked_inflate(int flush) {
    const int result = ::inflate(&stream, flush);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      const return_code_enum code = return_code(result);
      raise(code, thin::last_error_message(stream));
    }
    return result;
  }

  thin::z_stream stream{};
  std::size_t window_size;  ///< the window's bytes: a dictionary keeps its last ones
};

std::unique_ptr<raw_inflater> open_raw_inflater(int window_bits) {
  return std::make_unique<zlib_raw_inflater>(window_bits);
}

// One zlib raw deflate stream at one level, reset for each block.
class zlib_raw_deflater final : public raw_deflater {
 public:
  explicit zlib_raw_deflater(int level) {
    require_header_support(header_type::NONE);
    const int result = thin::deflate_init(&stream, level, Z_DEFLATED, -default_window_bits,
                                          default_memory_level, default_strategy);
    if (result != Z_OK) raise(return_code(result), thin::last_error_message(stream));
  }
  ~zlib_raw_deflater() override { deflateEnd(&stream); }
  zlib_raw_deflater(const zlib_raw_deflater&) = delete;
  zlib_raw_deflater& operator=(const zlib_raw_deflater&) = delete;

  std::size_t bound(std::size_t size) const noexcept override {
    // deflateBound reads the stream's settings only; it takes a non-const pointer.
    return deflateBound(const_cast<thin::z_stream*>(&stream), size);
  }

  std::size_t compress(const element* in, std::size_t in_size, element* out,
                       std::size_t out_size) override {
    deflateReset(&stream);
    thin::set_in(stream, in, static_cast<std::uint32_t>(in_size));
    thin::set_out(stream, out, static_cast<std::uint32_t>(out_size));
    const int result = ::deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END) return out_size - thin::avail_out(stream);
    if (result == Z_OK || result == Z_BUF_ERROR) {
      raise(return_code_enum::BUF_ERROR, "zlib's output did not fit in its own bound");
    }
    raise(return_code(result), thin::last_error_message(stream));
  }

 private:
  thin::z_stream stream{};
};

std::unique_ptr<raw_deflater> open_raw_deflater(int level) {
  return std::make_unique<zlib_raw_deflater>(level);
}

constexpr engine_type zlib_engine{"zlib",
                                  checked<::crc32>,
                                  checked<::adler32>,
                                  open_raw_inflater,
                                  {no_compression, best_compression, 6},
                                  open_raw_deflater};

}  // namespace

const engine_type& engine() { return zlib_engine; }

member_decoder::member_decoder() noexcept : basic_member_decoder(zlib_engine) {}

member_decoder::~member_decoder() = default;

}  // namespace wrenfold::coders::zlib
