// The whole-stream verdicts' texts, in one place.
#include "stream-verdicts.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "byte-order.hpp"
#include "errors.hpp"
#include "format.hpp"

namespace wrenfold::coders::framing {

namespace {

// By the framing reader's stage; a complete stream never stops "after the end".
constexpr std::array<const char*, 12> truncated_inside{
    "inside the first two bytes", "inside a zlib header", "inside a zlib header",
    "inside a gzip header",       "inside a gzip header", "inside a gzip header",
    "inside a gzip header",       "inside a gzip header", "inside a gzip header",
    "inside the deflate data",    "inside the trailer",   "after the end"};

}  // namespace

// Indexes the table by the stage's numeric value, so the stage must be below 12, the table's size,
// and the table's order must follow the stage enumeration.
const char* truncated_where(frame_reader::stage_type stage) noexcept {
  return truncated_inside[static_cast<std::size_t>(stage)];
}

// `member` is worded as the caller counts it; the member walk passes its count of members begun so
// far.
void raise_truncated(const char* where, std::uint64_t member) {
  raise(return_code_enum::BUF_ERROR,
        std::string("truncated input: it ends ") + where + " of member " + std::to_string(member));
}

void raise_empty() { raise(return_code_enum::BUF_ERROR, "truncated input: it is empty"); }

// The position is counted from the start of the stream, not from the start of the current call's
// input.
void raise_trailing(std::uint64_t position) {
  raise(return_code_enum::DATA_ERROR,
        "trailing data after the end of the stream, starting at input byte " +
            std::to_string(position));
}

void raise_source_short(std::uint64_t offset, std::uint64_t size) {
  raise(return_code_enum::BUF_ERROR, "truncated input: the file gives no bytes at offset " +
                                         std::to_string(offset) + ", before its end at " +
                                         std::to_string(size));
}

void raise_output_limit(std::size_t max_output) {
  throw output_limit_error("decompress: the output exceeds max_output, " +
                           std::to_string(max_output) + " bytes");
}

std::size_t decoded_size_guess(const_element_array data) noexcept {
  const std::size_t n = data.length();
  constexpr std::size_t max_ratio = 1032;
  // Caps every guess at 1032 output bytes per input byte plus 64, or at the largest size_t when
  // that product would overflow.
  const std::size_t ceiling = n > std::numeric_limits<std::size_t>::max() / max_ratio
                                  ? std::numeric_limits<std::size_t>::max()
                                  : n * max_ratio + 64;
  // Takes the gzip path only when the data holds at least a fixed header and a trailer and starts
  // with both magic bytes.
  if (n >= gzip_fixed_size + gzip_trailer_size && data.data()[0] == gzip_magic[0] &&
      data.data()[1] == gzip_magic[1]) {
    const std::size_t stated = load_le32(data.data() + n - 4);
    // The stated size covers only the last member, so a multi-member file guesses low; a stated
    // 1000 gives 1001, unless the ceiling is smaller.
    return std::min(stated + 1, ceiling);
  }
  // Other data guesses four times its length, never below 64 KiB: 100 bytes give 65536, under
  // their ceiling of 103264.
  return std::min(std::max(4 * n, std::size_t{64} * 1024), ceiling);
}

}  // namespace wrenfold::coders::framing
