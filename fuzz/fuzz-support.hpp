// Shared by the fuzz targets: a reader for the parameter bytes at the front of an input, the
// caps that keep a run cheap, and checks that abort. The drive loop, its per-call draws and
// plain zlib as the oracle come from the support library.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>
#include <wrenfold/coders-zlib.hpp>
#include <wrenfold/support/drive.hpp>
#include <wrenfold/support/zlib-oracle.hpp>

// libFuzzer's entry point; the replay main calls it too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace wrenfold::fuzz {

using coders::element;
using coders::element_index;
using coders::flush_mode;
using support::bytes;
using support::coding;
using support::draws;
using support::drive;
using support::drive_options;
using support::drive_state;
using support::flush_policy;
using support::zlib_deflate;
using support::zlib_window;

// Decoded output is not followed past this, so that a small input that inflates hugely stays
// cheap; nor are more calls than this made on one stream (1-byte slices are slow under ASan).
inline constexpr std::size_t output_cap = std::size_t{1} << 20;
inline constexpr std::size_t call_budget = std::size_t{1} << 18;
// A coder that makes no progress this many calls in a row is not driven further.
inline constexpr int idle_limit = 8;

[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

inline void check(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

// The parameter bytes at the front of an input, then the payload. A short input reads as zeros
// past its end and has an empty payload.
class input_reader {
 public:
  input_reader(const std::uint8_t* data, std::size_t size, std::size_t header_size)
      : data_(data), size_(size), header_size_(header_size) {}

  std::uint8_t byte() {
    const std::size_t at = next_++;
    return at < std::min(size_, header_size_) ? data_[at] : std::uint8_t{0};
  }

  std::span<const element> payload() const {
    return size_ <= header_size_
               ? std::span<const element>()
               : std::span<const element>(data_ + header_size_, size_ - header_size_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t header_size_;
  std::size_t next_ = 0;
};

// The largest slice a parameter byte allows: 1 .. 64 times 1, 8, 64 or 512, so 1 byte .. 32 KiB.
inline std::size_t slice_limit(std::uint8_t code) {
  return (std::size_t{code & 63u} + 1) << (3 * (code >> 6));
}

// How a decoder is driven under the fuzz caps: each call's slice sizes, flush mode and first
// indexes drawn from the seed, and every call with input and room must move, as zlib's inflate
// does. The targets set the slice limits, the flush policy, empty slices and the seed.
inline drive_options decoder_drive() {
  drive_options options;
  options.seed = 0;
  options.draw_first = true;
  options.moves_with_input = true;
  options.output_cap = output_cap;
  options.call_budget = call_budget;
  options.idle_limit = idle_limit;
  return options;
}

// The damage a fuzz input draws on a stream it made: kind 1 cuts it at `at`, kind 2 flips the
// bits of mask (1 when mask is 0) in the byte at `at`; any other kind leaves it whole.
inline void cut_or_flip(bytes& stream, unsigned kind, std::size_t at, std::uint8_t mask) {
  if (kind == 1) stream.resize(at);
  if (kind == 2) stream[at] = static_cast<element>(stream[at] ^ (mask == 0 ? 1u : mask));
}

// Plain zlib's reading of data as the targets compare with it: one inflate call with `room`
// bytes of room, so that a distance may reach back into all of its output; with gzip_header,
// the header of a gzip member too.
inline support::inflate_result zlib_oracle(std::span<const element> data, int window,
                                           std::size_t room = output_cap,
                                           bool gzip_header = false) {
  auto result =
      support::zlib_inflate(data, window, room, {.one_call = true, .gzip_header = gzip_header});
  check(result.code != Z_STREAM_ERROR, "zlib refused the oracle's settings");
  return result;
}

// Where a compressor's input is cut and how each piece ends; the last piece ends with finish.
struct piece {
  std::size_t end;
  flush_mode flush;
};

// One compressor's run: its threads, the limits of its input and output slices, its draws.
struct run_settings {
  unsigned threads;
  std::size_t in_limit;
  std::size_t out_limit;
  std::uint32_t seed;
};

// Each piece in drawn slices, no_flush until its last slice, which carries the piece's flush;
// a flush is handed over again, without input, until a call leaves room, the sign that it is
// complete. The drive's checks of positions and totals hold on every call; total_out must count
// every byte written but `uncounted` (framing the compressor leaves out of it).
inline bytes compress_in_pieces(coders::coder_interface& compressor, std::span<const element> data,
                                const std::vector<piece>& pieces, const run_settings& r,
                                std::size_t uncounted) {
  draws g(r.seed);
  bytes output;
  bytes room;
  std::size_t consumed = 0;
  std::size_t calls = 0;
  int idle = 0;
  for (const piece& p : pieces) {
    for (bool done = false; !done;) {
      check(++calls <= call_budget, "the compressor does not finish");
      const std::size_t rest = p.end - consumed;
      const std::size_t in_size = rest == 0 ? 0 : std::min(rest, 1 + g.below(r.in_limit));
      const flush_mode flush = in_size == rest ? p.flush : flush_mode::no_flush;
      const std::size_t out_size = 1 + g.below(r.out_limit);
      const auto call = support::transcode_once(compressor, data.subspan(consumed, in_size), room,
                                                out_size, flush, support::draw_first(g, in_size),
                                                support::draw_first(g, out_size), uncounted != 0);
      const auto written = std::span<const element>(room).last(out_size).first(call.produced);
      output.insert(output.end(), written.begin(), written.end());
      consumed += call.consumed;
      idle = call.consumed == 0 && call.produced == 0 ? idle + 1 : 0;
      check(idle < idle_limit, "the compressor makes no progress");
      if (consumed != p.end) continue;
      done = flush == flush_mode::finish ? compressor.finished() : call.produced < out_size;
    }
  }
  check(compressor.total_in() == static_cast<coders::element_count>(data.size()),
        "total_in differs from the data compressed");
  check(compressor.total_out() == static_cast<coders::element_count>(output.size() - uncounted),
        "total_out differs from the bytes written less the framing it leaves out");
  return output;
}

// The two runs' limits of input and output slices, four parameter bytes.
inline void read_slice_limits(input_reader& reader, run_settings& first, run_settings& second) {
  first.in_limit = slice_limit(reader.byte());
  first.out_limit = slice_limit(reader.byte());
  second.in_limit = slice_limit(reader.byte());
  second.out_limit = slice_limit(reader.byte());
}

// The seed of the draws, two parameter bytes: the first run's, the second's varied from it.
inline std::uint32_t read_seed(input_reader& reader, run_settings& first, run_settings& second) {
  std::uint32_t seed = reader.byte();
  seed = seed << 8 | reader.byte();
  first.seed = seed;
  second.seed = seed ^ 0xA5A5u;
  return seed;
}

// Where the flushes fall in data of `size` bytes, drawn in order from the seed: bits 0-1 of
// `flushes` say how many, bits 2-4 which of them are full flushes (else sync); then finish.
inline std::vector<piece> draw_pieces(std::uint32_t seed, std::uint8_t flushes, std::size_t size) {
  draws g(seed ^ 0x0F1Cu);
  std::vector<piece> pieces;
  for (unsigned i = 0; i < (flushes & 3u); ++i) {
    const bool full = (static_cast<unsigned>(flushes) >> (2 + i) & 1u) != 0;
    pieces.push_back({g.below(size + 1), full ? flush_mode::full_flush : flush_mode::sync_flush});
  }
  std::ranges::sort(pieces, {}, &piece::end);
  pieces.push_back({size, flush_mode::finish});
  return pieces;
}

}  // namespace wrenfold::fuzz
