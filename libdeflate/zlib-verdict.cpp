// zlib's verdict on a raw deflate stream, decoded through a fixed scratch buffer so that a
// stream of any length costs 32 KiB of window and 64 KiB of output room.
#include "zlib-verdict.hpp"

#include <algorithm>
#include <vector>
#include <wrenfold/coders-engine.hpp>

#include "errors.hpp"

namespace wrenfold::coders::libdeflate {

namespace {
constexpr std::size_t scratch_size = std::size_t{64} * 1024;
}  // namespace

zlib_verdict judge_with_zlib(const element* in, std::size_t size, std::size_t room) {
  const auto inflater = zlib::engine().open_raw_inflater(zlib::default_window_bits);
  std::vector<element> scratch(scratch_size);
  std::size_t used = 0, produced = 0;
  for (;;) {
    // At most one byte past the room, as zlib::decompress's output probes for one: the verdict
    // that comes first in the stream wins.
    const std::size_t left = room - produced;
    const std::size_t out_size = left < scratch_size ? left + 1 : scratch_size;
    const std::size_t in_size = std::min(size - used, framing::max_engine_length);
    const auto step = inflater->inflate(in + used, in_size, scratch.data(), out_size);
    used += step.in_used;
    produced += step.out_used;
    if (produced > room) return zlib_verdict::exceeds_room;
    if (step.ended) return zlib_verdict::complete;
    // zlib always moves while it has input and room: it stopped for want of input.
    if (step.in_used == 0 && step.out_used == 0 && used == size) return zlib_verdict::truncated;
  }
}

}  // namespace wrenfold::coders::libdeflate
