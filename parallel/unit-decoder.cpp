// The workers' side of the parallel decompressor: each unit decoded by the member decoder's own
// walk, so that every verdict inside a unit is the one the member decoder gives at those bytes.
#include <string>

#include "decode-unit.hpp"
#include "errors.hpp"

namespace wrenfold::coders::zlib::parallel {

void fail_index_mismatch(std::uint64_t position) {
  framing::raise(return_code_enum::DATA_ERROR,
                 "the stream does not match its index at input byte " + std::to_string(position));
}

unit_decoder::unit_decoder(const engine_type& engine, int window_bits)
    : walk(engine), window_bits_(window_bits) {
  walk.open(window_bits, header_type::GZIP);
}

void unit_decoder::run(decode_unit& unit) noexcept {
  unit.output_size = unit.overrun_size = 0;
  unit.whole = unit.ended = unit.failed_past_end = false;
  try {
    if (unit.kind == decode_unit::kind_type::member) {
      decode_member(unit);
    } else {
      decode_span(unit);
    }
  } catch (...) {
    unit.fail_with_current_exception();
  }
}

// From the member's first byte, checked as the member decoder checks it. Whatever the stated
// length covers is read as the member decoder would read those bytes; the unit is whole when
// they end at rest.
void unit_decoder::decode_member(decode_unit& unit) {
  walk.deferred = false;
  walk.open(window_bits_, header_type::GZIP);
  if (unit.in_at != 0) {  // the stream's first member is counted as its first byte is read
    walk.start_member_at(unit.in_at, 0);
    walk.member_count = unit.members + 1;
  }
  const transcode_result r =
      walk.transcode(const_element_array(unit.input.data(), unit.input_size),
                     element_array(unit.output.data(), unit.output_room), flush_mode::no_flush);
  unit.output_size = static_cast<std::size_t>(r.out_last + 1);
  unit.whole = static_cast<std::size_t>(r.in_last + 1) == unit.input_size && walk.at_rest();
  unit.members_after = walk.member_count;
}

// From the span's point to the next: exactly the output between them, and when the span ends at
// rest, exactly its input. The member's check value is judged on the caller's thread, which
// combines the spans' values.
void unit_decoder::decode_span(decode_unit& unit) {
  const access_point& point = *unit.point;
  const bool behind = !point.member && point.bits != 0;  // input[0] is the byte before the point
  walk.deferred = true;
  walk.open_at(*unit.index, point, behind ? unit.input.data()[0] : element{0});
  walk.member_count = unit.members;
  const std::size_t skip = behind ? 1 : 0;
  const element* in = unit.input.data() + skip;
  const std::size_t in_size = unit.input_size - skip;
  std::size_t in_used = 0;
  for (;;) {
    const transcode_result r = walk.transcode(
        const_element_array(in + in_used, in_size - in_used),
        element_array(unit.output.data() + unit.output_size, unit.output_room - unit.output_size),
        flush_mode::no_flush);
    in_used += static_cast<std::size_t>(r.in_last + 1);
    unit.output_size += static_cast<std::size_t>(r.out_last + 1);
    if (!walk.member_ended) break;
    // A span holds at most one member's end: every member start is an access point.
    if (unit.ended) fail_index_mismatch(unit.in_at + skip + in_used);
    walk.member_ended = false;
    unit.ended = true;
    unit.stated_check = walk.reader.stored_check();
    unit.stated_length = walk.reader.stored_length();
    unit.check = walk.check;
  }
  if (!unit.ended) unit.check = walk.check;
  const std::uint64_t expected = unit.output_room - (unit.ends_at_rest ? 1 : 0);
  const bool matches = unit.output_size == expected &&
                       (!unit.ends_at_rest || (walk.at_rest() && in_used == in_size));
  if (!matches) fail_index_mismatch(unit.in_at + skip + in_used);
  if (unit.ends_at_rest || unit.overrun_room == 0) return;
  try {
    const transcode_result r =
        walk.transcode(const_element_array(in + in_used, in_size - in_used),
                       element_array(unit.output.data() + unit.output_size, unit.overrun_room),
                       flush_mode::no_flush);
    unit.overrun_size = static_cast<std::size_t>(r.out_last + 1);
  } catch (...) {
    unit.fail_with_current_exception();
    unit.failed_past_end = true;
  }
}

}  // namespace wrenfold::coders::zlib::parallel
