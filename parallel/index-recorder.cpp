// Access points recorded as a threaded compressor's blocks come back (see index-recorder.hpp).
#include "index-recorder.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace wrenfold::coders::zlib::parallel {

void index_recorder::start(std::uint64_t spacing, framing::framing_type framing, int window_bits) {
  stop();
  spacing_ = spacing;
  framing_ = framing;
  window_bits_ = window_bits;
  last_point_ = 0;
  file_.reset();
  on_ = true;
}

void index_recorder::stop() noexcept {
  on_ = false;
  points_ = {};
  windows_ = {};
}

void index_recorder::member_begins(std::uint64_t in, std::uint64_t body, std::uint64_t out) {
  points_.push_back({in, out, 0, true, body, windows_.size(), 0});
  last_point_ = out;
}

void index_recorder::boundary(std::uint64_t in, std::uint64_t out, std::span<const element> before,
                              std::span<const element> last) {
  const std::size_t window = std::size_t{1} << window_bits_;
  // The window's tail from last, the rest of it from the end of before.
  const std::size_t from_last = std::min(last.size(), window);
  // The window is filled from the end of the input: for a window of 32768 and a last of 10000
  // bytes, all 10000 come from last and 22768 from the end of before; with a last of 40000 bytes,
  // its final 32768 fill it and before gives none.
  const std::size_t from_before = std::min(before.size(), window - from_last);
  const std::size_t start = windows_.size();
  windows_.resize(start + from_before + from_last);
  element* const into = windows_.data() + start;
  if (from_before != 0) {
    std::memcpy(into, before.data() + before.size() - from_before, from_before);
  }
  if (from_last != 0) {
    std::memcpy(into + from_before, last.data() + last.size() - from_last, from_last);
  }
  // Windows are packed end to end in one buffer, so each point keeps its window's offset and
  // length rather than its own copy.
  points_.push_back({in, out, 0, false, 0, start, from_before + from_last});
  last_point_ = out;
}

// The points and windows are copied into fresh shared data, so the returned index stays the same
// if recording goes on.
gzip_index index_recorder::index(std::uint64_t uncompressed_size) const {
  auto data = std::make_shared<index_data>();
  data->framing = framing_;
  data->window_bits = window_bits_;
  data->compressed_size = file_.size();
  data->uncompressed_size = uncompressed_size;
  data->has_fingerprint = true;
  data->fingerprint = file_.value();
  data->points = points_;
  data->windows = windows_;
  return gzip_index(std::move(data));
}

}  // namespace wrenfold::coders::zlib::parallel
