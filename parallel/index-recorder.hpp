// The index a threaded compressor makes of what it writes: access points at member starts and
// at the byte-aligned ends of its blocks, each block end's window taken from the input the
// caller's side still holds, and the output's ends for the check value. The compressors tell
// it each point as their blocks come back in order; the result is an index as build_index would
// make of the same output, usable by indexed_reader on any engine. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>
#include <wrenfold/gzip-index.hpp>

#include "fingerprint-capture.hpp"
#include "format.hpp"
#include "index-data.hpp"

namespace wrenfold::coders::zlib::parallel {

class index_recorder {
 public:
  /// Starts recording a stream in `framing` whose deflate data uses a window of 2^window_bits
  /// bytes, with points inside a member at least spacing bytes of output apart; forgets any
  /// earlier recording.
  void start(std::uint64_t spacing, framing::framing_type framing, int window_bits);
  /// Ends recording and frees the points.
  void stop() noexcept;
  bool on() const noexcept { return on_; }

  /// The compressed output's next bytes, as they leave a transcode call.
  void output(const element* data, std::size_t size) noexcept {
    if (on_) file_.take(data, size);
  }
  /// A member (or the stream) starts at output byte `in`, its deflate data at `body`, after
  /// `out` bytes of input.
  void member_begins(std::uint64_t in, std::uint64_t body, std::uint64_t out);
  /// Whether a boundary after `out` bytes of input would become a point.
  bool due(std::uint64_t out) const noexcept { return out >= last_point_ + spacing_; }
  /// A byte-aligned boundary between deflate blocks before output byte `in`, after `out` bytes
  /// of input, which end with `before` then `last`: the last window's worth of the two is the
  /// point's window.
  void boundary(std::uint64_t in, std::uint64_t out, std::span<const element> before,
                std::span<const element> last);
  /// The index of the stream so far, `uncompressed_size` bytes of input; its points are
  /// copied, so that it may be asked for again.
  gzip_index index(std::uint64_t uncompressed_size) const;

 private:
  bool on_ = false;
  std::uint64_t spacing_ = 0;
  framing::framing_type framing_ = framing::framing_type::gzip;
  int window_bits_ = 15;
  std::uint64_t last_point_ = 0;  ///< the input before the last point
  std::vector<access_point> points_;
  std::vector<element> windows_;
  framing::fingerprint_capture file_;  ///< the output's ends
};

}  // namespace wrenfold::coders::zlib::parallel
