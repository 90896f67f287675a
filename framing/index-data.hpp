// What an index holds, for the layers that make, store and read it: the access points with
// their windows, the file's framing and sizes, and the check value that ties the index to its
// file. Private to the libraries (the compressors make indexes too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <wrenfold/coders-engine.hpp>

#include "format.hpp"

namespace wrenfold::coders {

class random_access_source;

/// A place where decoding can start.
struct access_point {
  /// A member's (or the stream's) first byte; or, inside one, the input used up to a boundary
  /// between deflate blocks, the boundary lying `bits` bits before the end of byte `in` - 1.
  std::uint64_t in = 0;
  std::uint64_t out = 0;  ///< the output before the point
  unsigned bits = 0;      ///< 0..7
  bool member = false;    ///< a member (or the stream) starts here: no window
  /// A member start: where its deflate data starts, past its header (GZIDX files start there).
  std::uint64_t body = 0;
  /// The output before a boundary, at most the window's size: windows[window .. window + size).
  std::size_t window = 0;
  std::size_t window_size = 0;
};

/// The least output between access points inside a member: closer points would cost more in
/// windows than they save in decoding.
inline constexpr std::uint64_t least_spacing = std::uint64_t{64} * 1024;

/// Refuses a spacing under least_spacing, with a constraint_error that names who asked for it.
inline void require_spacing(std::uint64_t spacing, const char* who) {
  if (spacing < least_spacing) {
    throw constraint_error(std::string(who) + ": spacing " + std::to_string(spacing) + " under " +
                           std::to_string(least_spacing));
  }
}

/// How many bytes at each end of the compressed file the check value covers.
inline constexpr std::size_t fingerprint_span = 4096;

struct index_data {
  framing::framing_type framing = framing::framing_type::gzip;
  int window_bits = 15;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  /// CRC-32 of the file's first and last fingerprint_span bytes (the two may overlap); an index
  /// imported from a format that has none has has_fingerprint false.
  bool has_fingerprint = false;
  std::uint32_t fingerprint = 0;
  std::vector<access_point> points;  ///< by in and out, both rising; the first at 0, 0
  std::vector<element> windows;

  const element* window_of(const access_point& point) const noexcept {
    return windows.data() + point.window;
  }
};

/// The check value of a file as index_data keeps it, over its head (its first fingerprint_span
/// bytes, or all of a shorter file) and tail (its last fingerprint_span bytes, or all), of a
/// file `size` bytes long.
inline std::uint32_t fingerprint_of(const element* head, const element* tail, std::uint64_t size) {
  const auto span = static_cast<std::size_t>(size < fingerprint_span ? size : fingerprint_span);
  const check_function crc32 = zlib::engine().crc32;
  return crc32(crc32(0, head, span), tail, span);
}

/// The same, read from the file.
std::uint32_t file_fingerprint(const random_access_source& file);

}  // namespace wrenfold::coders
