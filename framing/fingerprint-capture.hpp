// The check value that ties an index to its file, taken from the file's bytes as they pass by
// once (a decoder's input, a compressor's output), for the layers that index while they code.
// Private to the libraries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "index-data.hpp"

namespace wrenfold::coders::framing {

/// Keeps the first fingerprint_span bytes of a file and, in a ring, its last ones, so that the
/// check value is known once the file has passed. Allocates nothing.
class fingerprint_capture {
 public:
  void reset() noexcept { size_ = 0; }
  /// The file's next size bytes.
  void take(const element* data, std::size_t size) noexcept;
  /// The bytes taken since the reset.
  std::uint64_t size() const noexcept { return size_; }
  /// fingerprint_of the bytes taken, as file_fingerprint would read it from the whole file.
  std::uint32_t value() const noexcept;

 private:
  std::array<element, fingerprint_span> head_{};
  std::array<element, fingerprint_span> tail_{};  ///< the byte at position p sits at p % span
  std::uint64_t size_ = 0;
};

}  // namespace wrenfold::coders::framing
