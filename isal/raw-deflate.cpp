// The ISA-L engine's block compressor: one ISA-L stream with its level's work space, reset for
// each block and run once over the whole block with end_of_stream set.
#include "raw-deflate.hpp"

#include <vector>

#include "errors.hpp"

namespace wrenfold::coders::isal {

namespace {

class isal_raw_deflater final : public raw_deflater {
 public:
  explicit isal_raw_deflater(int level)
      : work(level_buffer_sizes[static_cast<std::size_t>(level)]) {
    isal_deflate_init(&stream);
    stream.level = static_cast<std::uint32_t>(level);
    stream.level_buf = work.empty() ? nullptr : work.data();
    stream.level_buf_size = static_cast<std::uint32_t>(work.size());
    stream.gzip_flag = IGZIP_DEFLATE;
  }

  std::size_t bound(std::size_t size) const noexcept override { return raw_bound(size); }

  std::size_t compress(const element* in, std::size_t in_size, element* out,
                       std::size_t out_size) override {
    isal_deflate_reset(&stream);
    stream.next_in = const_cast<std::uint8_t*>(in);  // NOLINT: ISA-L does not write through it
    stream.avail_in = static_cast<std::uint32_t>(in_size);
    stream.next_out = out;
    stream.avail_out = static_cast<std::uint32_t>(out_size);
    stream.flush = NO_FLUSH;
    stream.end_of_stream = 1;
    // ISA-L may return before the end with room left (its level buffer holds only so much);
    // each call moves until the room runs out, which its level 0 reaches on data it cannot
    // shrink.
    while (stream.internal_state.state != ZSTATE_END) {
      const std::uint32_t room = stream.avail_out, left = stream.avail_in;
      if (room == 0) return 0;
      if (isal_deflate(&stream) != COMP_OK) {
        framing::raise(zlib::return_code_enum::STREAM_ERROR, "ISA-L refused to compress");
      }
      // A call that moves nothing would be repeated forever: the data is stored instead.
      if (stream.avail_out == room && stream.avail_in == left &&
          stream.internal_state.state != ZSTATE_END) {
        return 0;
      }
    }
    return out_size - stream.avail_out;
  }

 private:
  std::vector<std::uint8_t> work;
  isal_zstream stream{};
};

}  // namespace

std::unique_ptr<raw_deflater> open_raw_deflater(int level) {
  return std::make_unique<isal_raw_deflater>(level);
}

}  // namespace wrenfold::coders::isal
