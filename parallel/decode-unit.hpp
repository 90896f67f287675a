// A unit of the parallel decompressor's stream and the worker that decodes it. A unit is a run of
// compressed bytes whose decoding needs nothing before it: a member whose header states its
// length, or the span between two access points of an index. The caller's thread fills a unit's
// input, a worker decodes it, and the caller's thread returns its output and judges it; the
// pool's lock hands it from one to the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <wrenfold/coders-engine.hpp>

#include "index-data.hpp"
#include "member-walk.hpp"
#include "unit-buffer.hpp"
#include "worker-failure.hpp"
#include "worker-pool.hpp"

namespace wrenfold::coders::zlib::parallel {

struct decode_unit : worker_failure {
  enum class kind_type : std::uint8_t {
    member,  // a gzip member from its first byte, as long as its header states
    span,    // from an access point to the next (or to the end of the indexed stream)
  };
  kind_type kind = kind_type::member;
  unit_buffer input;  // grown to the largest unit; never shrunk while the stream runs
  std::size_t input_size = 0;
  std::uint64_t in_at = 0;       // the input position of input[0]
  element_count members = 0;     // members begun before the unit's first byte
  unit_buffer output;            // likewise
  std::size_t output_room = 0;   // the output the worker may make
  std::size_t output_size = 0;   // the output it made
  std::size_t output_taken = 0;  // returned to the caller

  // A span: its point, the framing of the indexed stream, and whether it ends at rest (before a
  // member's first byte, or at the end of the indexed stream) rather than at a block boundary.
  const access_point* point = nullptr;
  const index_data* index = nullptr;
  bool ends_at_rest = false;
  // A span that ends inside a member decodes on past its end into this much more room, so that
  // the end of the block before the next point is read, as the member decoder reads it; the
  // caller holds what it made against the next span's first bytes.
  std::size_t overrun_room = 0;
  std::size_t overrun_size = 0;
  bool failed_past_end = false;  // the failure lies past the span's end: its output stands

  // The worker's verdicts beyond failure. A member unit is whole when it decoded to rest exactly
  // at the end of its input (its stated length was right); one that is not is decoded again in
  // order, and its output dropped. A span's check covers its output of the member it is in (from
  // the member's start, or from the span's point), and when that member ends inside the span,
  // ended is set with the trailer's stated check value and length.
  bool whole = false;
  element_count members_after = 0;  // members begun by the unit's end
  std::uint32_t check = 0;
  bool ended = false;
  std::uint32_t stated_check = 0, stated_length = 0;
};

/// DATA_ERROR "the stream does not match its index at input byte N".
[[noreturn]] void fail_index_mismatch(std::uint64_t position);

// One per worker thread: a walk on the engine, opened for the stream's window.
class unit_decoder final : public unit_worker<decode_unit> {
 public:
  unit_decoder(const engine_type& engine, int window_bits);
  void run(decode_unit& unit) noexcept override;

 private:
  void decode_member(decode_unit& unit);
  void decode_span(decode_unit& unit);

  member_walk walk;
  int window_bits_;
};

}  // namespace wrenfold::coders::zlib::parallel
