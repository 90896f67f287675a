// Member decoding on any engine: the framing read by the one framing reader around the engine's
// raw inflater, every member's check value and length verified with the engine's functions, zero
// padding skipped and trailing data refused. Reading the framing here keeps every member
// boundary exact whatever the call sizes.
#include <algorithm>
#include <array>
#include <string>
#include <wrenfold/coders-engine.hpp>

#include "cursor.hpp"
#include "errors.hpp"
#include "frame-reader.hpp"
#include "stream-verdicts.hpp"

namespace wrenfold::coders {

namespace {

using framing::cursor_type;
using framing::framing_type;
using reader_stage = framing::frame_reader::stage_type;
using zlib::header_type;

// Where the decoder is, beyond what the framing reader tells.
enum class phase_type : std::uint8_t {
  stream,   ///< a member or stream: its header, deflate data or trailer (the reader's stage)
  between,  ///< after a gzip member: padding, or the next member's magic bytes
  ended,    ///< after a zlib or raw stream: nothing more may come
};

const zlib::gzip_header no_header{};

}  // namespace

struct basic_member_decoder::state_type {
  explicit state_type(const engine_type& engine) : checks{nullptr, engine.adler32, engine.crc32} {}

  // The check value each framing keeps over its output, by framing_type; raw has none.
  std::array<check_function, 3> checks;
  std::unique_ptr<raw_inflater> inflater;
  int inflater_window = 0;
  framing::frame_reader reader;
  zlib::gzip_header fields;

  bool open = false;
  bool done = false;  ///< the last call had finish and left the stream complete
  phase_type phase = phase_type::stream;
  bool magic_started = false;      ///< between members: a 1F byte seen, its 8B awaited
  std::uint64_t consumed = 0;      ///< input bytes consumed since the init
  std::uint64_t produced = 0;      ///< output bytes produced since the init
  element_count member_count = 0;  ///< members begun
  std::uint32_t check = 0;         ///< running check value of the member's output
  std::uint64_t size = 0;          ///< the member's output length

  bool step(cursor_type& at);
  bool step_body(cursor_type& at);
  bool step_between(cursor_type& at);
  void begin_body();
  void end_member();
  [[noreturn]] void fail_trailing(std::uint64_t position) const;
  [[noreturn]] void fail_truncated() const;
};

raw_inflater::~raw_inflater() = default;
raw_deflater::~raw_deflater() = default;

basic_member_decoder::basic_member_decoder(const engine_type& engine) noexcept : engine_(&engine) {}

basic_member_decoder::~basic_member_decoder() = default;

void basic_member_decoder::inflate_init(int window, header_type header) {
  if (window < 8 || window > 15) {
    throw constraint_error("window_bits " + std::to_string(window) +
                           " outside 8..15 (the header mode chooses the framing; zlib's negative "
                           "and +16/+32 forms are not taken)");
  }
  framing::require_valid(header);
  if (engine_->open_raw_inflater == nullptr) {
    throw constraint_error("engine " + std::string(engine_->name) + " has no streaming decoder");
  }
  if (!state) state = std::make_unique<state_type>(*engine_);
  state_type& s = *state;
  s.open = false;
  // The raw decoder is opened here, so that an engine's refusal is raised by the init; a
  // reopening with the same window keeps it, and each member resets it.
  if (!s.inflater || s.inflater_window != window) {
    s.inflater.reset();
    s.inflater = engine_->open_raw_inflater(window);
    s.inflater_window = window;
  }
  s.done = false;
  s.consumed = 0;
  s.produced = 0;
  s.member_count = 0;
  s.magic_started = false;
  s.fields = zlib::gzip_header{};
  s.phase = phase_type::stream;
  s.reader.start(header, window, &s.fields);
  if (header == header_type::NONE) s.begin_body();
  s.open = true;
}

bool basic_member_decoder::is_open() const { return state && state->open; }

namespace {
[[noreturn]] void fail_closed() { throw constraint_error("member_decoder is closed"); }
}  // namespace

element_count basic_member_decoder::total_in() const {
  if (!is_open()) fail_closed();
  return static_cast<element_count>(state->consumed);
}

element_count basic_member_decoder::total_out() const {
  if (!is_open()) fail_closed();
  return static_cast<element_count>(state->produced);
}

bool basic_member_decoder::finished() const { return state && state->done; }

void basic_member_decoder::close() {
  if (!state) return;
  state->open = false;
  state->done = false;
  state->inflater.reset();
}

element_count basic_member_decoder::members() const { return state ? state->member_count : 0; }

const zlib::gzip_header& basic_member_decoder::header() const {
  return state ? state->fields : no_header;
}

transcode_result basic_member_decoder::transcode(const_element_array in_data,
                                                 element_array out_data, flush_mode flush) {
  framing::require_some_room(in_data, out_data);
  if (!is_open()) fail_closed();
  framing::require_valid(flush);
  state_type& s = *state;
  cursor_type at{in_data, out_data};
  s.done = false;
  const bool first_member = s.consumed == 0;
  while (s.step(at)) {
  }
  if (first_member && at.in_used != 0) ++s.member_count;  // the first member has begun
  s.consumed += at.in_used;
  s.produced += at.out_used;
  const bool at_rest =
      s.phase == phase_type::ended || (s.phase == phase_type::between && !s.magic_started);
  if (flush == flush_mode::finish) {
    s.done = at_rest;
    // All input is in and this call could do nothing with its output room: the stream stops
    // short. A call that made progress returns, and the next one decides.
    if (!at_rest && at.in_left() == 0 && at.in_used == 0 && at.out_used == 0 && !out_data.empty()) {
      s.fail_truncated();
    }
  }
  return at.result();
}

// One step of the stream; true while another step may make progress in this call.
bool basic_member_decoder::state_type::step(cursor_type& at) {
  switch (phase) {
    case phase_type::stream:
      break;
    case phase_type::between:
      return step_between(at);
    case phase_type::ended:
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
      return true;
    case reader_stage::done:
      end_member();
      return true;
    default:
      at.in_used += reader.read_header(at.in_next(), at.in_left());
      if (reader.in_header()) return false;
      begin_body();
      return true;
  }
}

void basic_member_decoder::state_type::begin_body() {
  inflater->reset();
  check = reader.framing() == framing_type::zlib ? 1 : 0;
  size = 0;
}

void basic_member_decoder::state_type::end_member() {
  phase = reader.framing() == framing_type::gzip ? phase_type::between : phase_type::ended;
}

bool basic_member_decoder::state_type::step_body(cursor_type& at) {
  // The raw inflater takes at most 4 GiB - 1 per call; the rest waits for the next pass.
  const std::size_t in_size = std::min(at.in_left(), framing::max_engine_length);
  const std::size_t out_size = std::min(at.out_left(), framing::max_engine_length);
  if (out_size == 0) return false;  // the inflater needs room to make progress
  element* const out = at.out_next();
  const raw_inflater::step_type step = inflater->inflate(at.in_next(), in_size, out, out_size);
  const check_function update = checks[static_cast<std::size_t>(reader.framing())];
  if (step.out_used != 0 && update != nullptr) check = update(check, out, step.out_used);
  size += step.out_used;
  at.in_used += step.in_used;
  at.out_used += step.out_used;
  // Unfinished, the inflater stopped for want of input or output room, or at the 4 GiB limit of
  // one call, where another pass goes on.
  if (!step.ended) {
    return (in_size == framing::max_engine_length || out_size == framing::max_engine_length) &&
           (step.in_used != 0 || step.out_used != 0);
  }
  reader.begin_trailer(check, size);
  return true;
}

// After a gzip member: zero bytes are padding; 1F 8B starts the next member; anything else is
// trailing data, reported at its first byte (the 1F of a false start included).
bool basic_member_decoder::state_type::step_between(cursor_type& at) {
  while (at.in_left() != 0) {
    const element byte = *at.in_next();
    if (magic_started) {
      if (byte != framing::gzip_magic[1]) fail_trailing(consumed + at.in_used - 1);
      ++at.in_used;
      magic_started = false;
      reader.start_gzip_member();
      phase = phase_type::stream;
      return true;
    }
    if (byte == framing::gzip_magic[0]) {
      magic_started = true;
      ++member_count;  // a member begins with its first byte
    } else if (byte != 0) {
      fail_trailing(consumed + at.in_used);
    }
    ++at.in_used;
  }
  return false;
}

void basic_member_decoder::state_type::fail_trailing(std::uint64_t position) const {
  framing::raise_trailing(position);
}

void basic_member_decoder::state_type::fail_truncated() const {
  if (consumed == 0) framing::raise_empty();
  framing::raise_truncated(magic_started ? "inside a gzip member's magic bytes"
                                         : framing::truncated_where(reader.stage()),
                           static_cast<std::uint64_t>(member_count));
}

}  // namespace wrenfold::coders
