// The walk through gzip members, or one zlib or raw stream, on any engine: the framing read by
// the one framing reader around the engine's raw inflater, every member's check value and
// length verified with the engine's functions, zero padding skipped and trailing data refused.
// Reading the framing here keeps every member boundary exact whatever the call sizes.
#include "member-walk.hpp"

#include <algorithm>
#include <string>

#include "errors.hpp"
#include "point-recorder.hpp"
#include "stream-verdicts.hpp"

namespace wrenfold::coders {

using framing::cursor_type;
using framing::framing_type;
using reader_stage = framing::frame_reader::stage_type;
using zlib::header_type;

void member_walk::require_valid_open(const engine_type& engine, int window, header_type header) {
  if (window < 8 || window > 15) {
    throw constraint_error("window_bits " + std::to_string(window) +
                           " outside 8..15 (the header mode chooses the framing; zlib's negative "
                           "and +16/+32 forms are not taken)");
  }
  framing::require_valid(header);
  if (engine.open_raw_inflater == nullptr) {
    throw constraint_error("engine " + std::string(engine.name) + " has no streaming decoder");
  }
}

void member_walk::open(int window, header_type header) {
  open_now = false;
  // The raw decoder is opened here, so that an engine's refusal is raised by the init; a
  // reopening with the same window keeps it, and each member resets it.
  if (!inflater || inflater_window != window) {
    inflater.reset();
    inflater = engine->open_raw_inflater(window);
    inflater_window = window;
  }
  done = false;
  consumed = 0;
  produced = 0;
  member_start = 0;
  member_count = 0;
  magic_started = false;
  unchecked = false;
  member_ended = false;
  fields = zlib::gzip_header{};
  phase = walk_phase::stream;
  reader.start(header, window, &fields);
  if (header == header_type::NONE) begin_body(cursor_type{});
  open_now = true;
}

void member_walk::resume_at(framing_type framing, std::uint64_t position, std::uint64_t output,
                            const element* window, std::size_t window_size, unsigned bits,
                            element byte) {
  reader.start_body(framing);
  inflater->resume(window, window_size, bits, byte);
  unchecked = true;
  check = framing == framing_type::zlib ? 1 : 0;  // over the output from the boundary on
  size = 0;
  consumed = position;
  produced = output;
  member_count = 1;
}

void member_walk::start_member_at(std::uint64_t position, std::uint64_t output) {
  reader.start(header_type::GZIP, inflater_window, nullptr);
  consumed = position;
  member_start = position;
  produced = output;
  member_count = 1;
}

void member_walk::start_at_rest(framing_type framing, std::uint64_t position, std::uint64_t output,
                                element_count members) {
  phase = framing == framing_type::gzip ? walk_phase::between : walk_phase::ended;
  magic_started = false;
  unchecked = false;
  consumed = position;
  member_start = position;
  produced = output;
  member_count = members;
}

void member_walk::open_at(const index_data& index, const access_point& point, element byte) {
  open(index.window_bits, start_modes[static_cast<std::size_t>(index.framing)]);
  if (point.in == 0) return;
  if (point.member) {
    start_member_at(point.in, point.out);
  } else {
    resume_at(index.framing, point.in, point.out, index.window_of(point), point.window_size,
              point.bits, byte);
  }
}

transcode_result member_walk::transcode(const_element_array in_data, element_array out_data,
                                        flush_mode flush) {
  cursor_type at{in_data, out_data};
  done = false;
  const bool first_member = consumed == 0;
  while (step(at)) {
  }
  if (first_member && at.in_used != 0) ++member_count;  // the first member has begun
  consumed += at.in_used;
  produced += at.out_used;
  if (flush == flush_mode::finish) {
    done = at_rest() && at.in_left() == 0;
    // All input is in and this call could do nothing with its output room: the stream stops
    // short. A call that made progress returns, and the next one decides.
    if (!done && at.in_left() == 0 && at.in_used == 0 && at.out_used == 0 && !out_data.empty()) {
      fail_truncated();
    }
  }
  return at.result();
}

// One step of the stream; true while another step may make progress in this call.
bool member_walk::step(cursor_type& at) {
  switch (phase) {
    case walk_phase::stream:
      break;
    case walk_phase::between:
      return step_between(at);
    case walk_phase::ended:
      if (at.in_left() != 0) fail_trailing(consumed + at.in_used);
      return false;
  }
  switch (reader.stage()) {
    case reader_stage::body:
      return step_body(at);
    case reader_stage::trailer:
      at.in_used += reader.read_trailer(at.in_next(), at.in_left());
      if (!reader.done()) return false;
      end_member();
      return !member_ended;
    case reader_stage::done:
      end_member();
      return !member_ended;
    default:
      at.in_used += reader.read_header(at.in_next(), at.in_left());
      if (reader.in_header()) return false;
      begin_body(at);
      return true;
  }
}

void member_walk::begin_body(const cursor_type& at) {
  inflater->reset();
  unchecked = false;
  check = reader.framing() == framing_type::zlib ? 1 : 0;
  size = 0;
  if (recorder != nullptr)
    recorder->member_begins(member_start, consumed + at.in_used, produced + at.out_used);
}

void member_walk::end_member() {
  phase = reader.framing() == framing_type::gzip ? walk_phase::between : walk_phase::ended;
  member_ended = deferred;
}

bool member_walk::step_body(cursor_type& at) {
  // The raw inflater takes at most 4 GiB - 1 per call; the rest waits for the next pass.
  std::size_t in_size = std::min(at.in_left(), framing::max_engine_length);
  std::size_t out_size = std::min(at.out_left(), framing::max_engine_length);
  if (out_size == 0) return false;  // the inflater needs room to make progress
  element* const out = at.out_next();
  const std::uint64_t before = produced + at.out_used;
  raw_inflater::step_type step;
  if (recorder == nullptr) {
    step = inflater->inflate(at.in_next(), in_size, out, out_size);
  } else if (recorder->hunting(before, consumed + at.in_used)) {
    in_size = std::min(in_size, point_recorder::hunt_slice);
    step = inflater->inflate_to_boundary(at.in_next(), in_size, out, out_size);
  } else {
    // A call stops where a point falls due, and where the hunt for its boundary starts, so
    // that the points do not depend on the call sizes.
    out_size = std::min(out_size, recorder->output_room(before));
    in_size = std::min(in_size, recorder->input_room(before, consumed + at.in_used));
    step = inflater->inflate(at.in_next(), in_size, out, out_size);
  }
  const check_function update = checks[static_cast<std::size_t>(reader.framing())];
  if (step.out_used != 0 && update != nullptr) check = update(check, out, step.out_used);
  size += step.out_used;
  at.in_used += step.in_used;
  at.out_used += step.out_used;
  if (recorder != nullptr) {
    recorder->output(out, step.out_used, before + step.out_used);
    if (step.boundary) recorder->boundary(consumed + at.in_used, step.bits, before + step.out_used);
    // Calls cut short for the recorder go on while they make progress (a boundary is progress
    // of its own); one that makes none stopped for want of input or output room.
    if (!step.ended) return step.in_used != 0 || step.out_used != 0 || step.boundary;
  }
  // Unfinished, the inflater stopped for want of input or output room, or at the 4 GiB limit of
  // one call, where another pass goes on.
  if (!step.ended) {
    return (in_size == framing::max_engine_length || out_size == framing::max_engine_length) &&
           (step.in_used != 0 || step.out_used != 0);
  }
  if (unchecked || deferred) {
    reader.begin_unchecked_trailer();
  } else {
    reader.begin_trailer(check, size);
  }
  return true;
}

// After a gzip member: zero bytes are padding; 1F 8B starts the next member; anything else is
// trailing data, reported at its first byte (the 1F of a false start included).
bool member_walk::step_between(cursor_type& at) {
  while (at.in_left() != 0) {
    const element byte = *at.in_next();
    if (magic_started) {
      if (byte != framing::gzip_magic[1]) fail_trailing(consumed + at.in_used - 1);
      ++at.in_used;
      magic_started = false;
      reader.start_gzip_member();
      phase = walk_phase::stream;
      return true;
    }
    if (byte == framing::gzip_magic[0]) {
      magic_started = true;
      member_start = consumed + at.in_used;
      ++member_count;  // a member begins with its first byte
    } else if (byte != 0) {
      fail_trailing(consumed + at.in_used);
    }
    ++at.in_used;
  }
  return false;
}

void member_walk::fail_trailing(std::uint64_t position) const { framing::raise_trailing(position); }

void member_walk::fail_truncated() const {
  if (consumed == 0) framing::raise_empty();
  framing::raise_truncated(magic_started ? "inside a gzip member's magic bytes"
                                         : framing::truncated_where(reader.stage()),
                           static_cast<std::uint64_t>(member_count));
}

}  // namespace wrenfold::coders
