// decompress on libdeflate: the framing read by the one framing reader, each member's raw
// deflate data decoded whole by libdeflate into output room that doubles until it fits, and the
// verdicts of zlib::decompress on every input, zlib's second opinion settling those libdeflate
// cannot give.
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <wrenfold/coders-libdeflate.hpp>

#include "byte-order.hpp"
#include "errors.hpp"
#include "frame-reader.hpp"
#include "libdeflate-handles.hpp"
#include "stream-verdicts.hpp"
#include "zlib-verdict.hpp"

namespace wrenfold::coders::libdeflate {

namespace {

using framing::framing_type;
using reader_stage = framing::frame_reader::stage_type;
using zlib::return_code_enum;

// The smallest room a member's output is given.
constexpr std::size_t least_room = std::size_t{64} * 1024;

// The decoded output: bytes[0 .. used) are the members decoded so far, the rest of its size the
// room the next member is decoded into. Its size never passes the limit.
class member_output {
 public:
  member_output(std::size_t first_size, std::size_t max_output) : limit(max_output) {
    bytes.resize(std::min(first_size, limit));
  }

  element* next() { return bytes.data() + used; }
  std::size_t room() const { return bytes.size() - used; }
  std::size_t room_limit() const { return limit - used; }
  bool at_limit() const { return bytes.size() == limit; }

  // Doubles the size, up to the limit. A member's partial output is dropped (it is decoded
  // again); with no earlier member to keep, the old bytes are freed before the new are taken.
  void grow() {
    const std::size_t size = bytes.size() > limit / 2
                                 ? limit
                                 : std::min(std::max(bytes.size(), least_room / 2) * 2, limit);
    if (used == 0) bytes = std::vector<element>();
    std::vector<element> grown;
    grown.reserve(size);
    grown.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
    grown.resize(size);
    bytes = std::move(grown);
  }

  void produced(std::size_t n) { used += n; }

  // The output, without more room behind it than a quarter of its size: the room was filled
  // with zeros up front, so a guess far above the output would otherwise stay held by the caller.
  std::vector<element> take() {
    bytes.resize(used);
    if (bytes.capacity() - used > used / 4) bytes.shrink_to_fit();
    return std::move(bytes);
  }

 private:
  std::vector<element> bytes;
  std::size_t limit;
  std::size_t used = 0;
};

// The whole input read member by member, as basic_member_decoder reads it.
class member_reader {
 public:
  member_reader(const_element_array input, const zlib::decompress_options& options)
      : data(input.data()),
        size(input.length()),
        max_output(options.max_output),
        out(framing::decoded_size_guess(input), options.max_output),
        decompressor(open_decompressor()) {
    reader.start(options.header, zlib::default_window_bits);
  }

  std::vector<element> read() {
    if (size == 0) framing::raise_empty();
    members = 1;
    try {
      for (;;) {
        at += reader.read_header(data + at, size - at);
        if (reader.in_header()) fail_where_stopped();
        const auto [check, length] = decode_body();
        reader.begin_trailer(check, length);
        at += reader.read_trailer(data + at, size - at);
        if (!reader.done()) fail_where_stopped();
        if (reader.framing() != framing_type::gzip) {
          if (at != size) framing::raise_trailing(at);
          return out.take();
        }
        if (!next_member()) return out.take();
      }
    } catch (const zlib::zlib_error&) {
      // libdeflate takes some deflate data that zlib refuses (a code length repeated before any
      // was given, for one), and reads on from where its decoding ended: a wrong check value,
      // a cut trailer or trailing data may be the sign. zlib's verdict on the body comes first
      // in the stream.
      if (accepted)
        second_opinion(accepted->in, accepted->in_size, accepted->room, accepted->member);
      throw;
    }
  }

 private:
  // The deflate data of a member that libdeflate decoded, until the next member's starts.
  struct accepted_body {
    const element* in;
    std::size_t in_size;
    std::size_t room;  ///< the output room the member had up to the limit
    std::size_t member;
  };

  [[noreturn]] void fail_where_stopped() const {
    framing::raise_truncated(framing::truncated_where(reader.stage()), members);
  }

  // zlib's verdict on a member's deflate data, raised when it is a failure: DATA_ERROR with
  // zlib's text, truncation, output past the limit. Returns when zlib decodes the whole stream.
  void second_opinion(const element* in, std::size_t in_size, std::size_t room,
                      std::size_t member) const {
    switch (judge_with_zlib(in, in_size, room)) {
      case zlib_verdict::truncated:
        framing::raise_truncated("inside the deflate data", member);
      case zlib_verdict::exceeds_room:
        framing::raise_output_limit(max_output);
      case zlib_verdict::complete:
        break;
    }
  }

  // The deflate data at `at`, decoded whole: its check value for the trailer, and its length.
  std::pair<std::uint32_t, std::size_t> decode_body() {
    const element* const in = data + at;
    const std::size_t in_size = size - at;
    accepted.reset();
    for (;;) {
      std::size_t in_used = 0, out_used = 0;
      const libdeflate_result result = libdeflate_deflate_decompress_ex(
          decompressor.get(), in, in_size, out.next(), out.room(), &in_used, &out_used);
      if (result == LIBDEFLATE_SUCCESS) {
        accepted = accepted_body{in, in_size, out.room_limit(), members};
        const element* const decoded = out.next();
        out.produced(out_used);
        at += in_used;
        switch (reader.framing()) {
          case framing_type::gzip:
            return {libdeflate_crc32(0, decoded, out_used), out_used};
          case framing_type::zlib:
            return {libdeflate_adler32(1, decoded, out_used), out_used};
          case framing_type::raw:
            break;
        }
        return {0, out_used};
      }
      if (result == LIBDEFLATE_INSUFFICIENT_SPACE && !out.at_limit()) {
        out.grow();
        continue;
      }
      // Refused, or more than the limit allows: zlib settles which verdict comes first in the
      // stream. Near the end of the input libdeflate decodes on as if zero bytes followed, so a
      // truncated stream may also run out of room.
      second_opinion(in, in_size, out.room_limit(), members);
      framing::raise(return_code_enum::DATA_ERROR,
                     result == LIBDEFLATE_INSUFFICIENT_SPACE
                         ? "libdeflate ran out of room where zlib did not"
                         : "invalid deflate data (libdeflate refused what zlib decodes)");
    }
  }

  // After a gzip member: zero bytes are padding; 1F 8B starts the next member; anything else is
  // trailing data, reported at its first byte (the 1F of a false start included). False when the
  // input ends here.
  bool next_member() {
    while (at != size && data[at] == 0) ++at;
    if (at == size) return false;
    if (data[at] != framing::gzip_magic[0]) framing::raise_trailing(at);
    ++members;  // a member begins with its first byte
    if (at + 1 == size) framing::raise_truncated("inside a gzip member's magic bytes", members);
    if (data[at + 1] != framing::gzip_magic[1]) framing::raise_trailing(at);
    at += 2;
    reader.start_gzip_member();
    return true;
  }

  const element* data;
  std::size_t size;
  std::size_t max_output;
  std::size_t at = 0;       ///< input bytes read
  std::size_t members = 0;  ///< members begun
  member_output out;
  decompressor_handle decompressor;
  framing::frame_reader reader;
  std::optional<accepted_body> accepted;
};

}  // namespace

std::vector<element> decompress(const_element_array data, const zlib::decompress_options& options) {
  const int window = options.window_bits;
  if (window < 8 || window > 15) {
    throw constraint_error("window_bits " + std::to_string(window) +
                           " outside 8..15 (the header mode chooses the framing; zlib's negative "
                           "and +16/+32 forms are not taken)");
  }
  framing::require_valid(options.header);
  if (window != zlib::default_window_bits) {
    throw constraint_error("window_bits " + std::to_string(window) +
                           ": libdeflate decodes with a 32 KiB window only (15), and cannot "
                           "refuse a distance beyond a smaller one");
  }
  return member_reader(data, options).read();
}

}  // namespace wrenfold::coders::libdeflate
