// member_encoder: the framing writer's header, a zlib coder's raw deflate, the CRC-32 of the
// input it consumed, and the trailer.
#include <zlib.h>

#include <wrenfold/coders-engine.hpp>
#include <wrenfold/coders-zlib-member-encoder.hpp>

#include "cursor.hpp"
#include "errors.hpp"
#include "format.hpp"
#include "frame-writer.hpp"
#include "gzip-header.hpp"

namespace wrenfold::coders::zlib {

namespace {

using framing::cursor_type;

// Phases run in this order within one member; done is also the value before deflate_init, and
// finished() needs the encoder open as well.
enum class phase_type : std::uint8_t { header, body, trailer, done };

[[noreturn]] void fail_closed() { throw constraint_error("member_encoder is closed"); }

}  // namespace

// crc covers only the input the deflater has consumed; total_out includes the header and trailer
// bytes that are written.
struct member_encoder::state_type {
  coder_type deflater;  ///< raw deflate
  framing::frame_writer writer;
  phase_type phase = phase_type::done;
  bool open = false;
  std::uint32_t crc = 0;
  std::uint64_t total_in = 0, total_out = 0;

  void run(cursor_type& at, flush_mode flush);
};

member_encoder::member_encoder() noexcept = default;

member_encoder::~member_encoder() = default;

void member_encoder::deflate_init(const deflate_options& options, const gzip_header& gzip) {
  check_options(options);
  framing::check_gzip_fields(gzip);
  if (!state) state = std::make_unique<state_type>();
  state_type& s = *state;
  // Cleared first, so if the deflater's init throws, the encoder reads as closed rather than
  // half-initialised.
  s.open = false;
  s.deflater.deflate_init(options.level, options.strategy, deflated,
                          framing::raw_window_bits(options.window_bits), options.memory_level,
                          header_type::NONE);
  // The header bytes are queued in the writer and emitted across as many calls as the output room
  // needs.
  s.writer.begin_gzip_header(gzip);
  s.phase = phase_type::header;
  s.crc = 0;
  s.total_in = s.total_out = 0;
  s.open = true;
}

bool member_encoder::is_open() const { return state && state->open; }

// Each call resumes in the phase where the last one stopped, and a phase ends only once its bytes
// are all written. For example, with 4 bytes of room per call, the 10-byte fixed header takes
// three calls before body starts.
void member_encoder::state_type::run(cursor_type& at, flush_mode flush) {
  if (phase == phase_type::header) {
    at.out_used += writer.emit(at.out_next(), at.out_left());
    if (writer.pending()) return;
    phase = phase_type::body;
  }
  if (phase == phase_type::body) {
    // Without room the deflater is asked only when the call has done nothing yet, so that it
    // gives its verdict on a call that can make no progress, as the coder does.
    if (at.out_left() == 0 && at.out_used != 0) return;
    const auto step = deflater.transcode(
        at.in.slice(at.in.first() + static_cast<element_index>(at.in_used), at.in.last()),
        at.out.slice(at.out.first() + static_cast<element_index>(at.out_used), at.out.last()),
        flush);
    // step.in_last is indexed from in.first(), so this counts from the start of the array minus
    // what was already used. With first 0, in_used 0 and in_last 99, 100 bytes were consumed; an
    // in_last of first - 1 gives 0.
    const auto consumed = static_cast<std::size_t>(step.in_last - at.in.first() + 1) - at.in_used;
    if (consumed != 0) {
      // This runs before in_used advances, so in_next() still points at the first byte just
      // consumed.
      crc = static_cast<std::uint32_t>(
          ::crc32(crc, at.in_next(), static_cast<uInt>(consumed)));  // at most 4 GiB - 1
    }
    at.in_used += consumed;
    // This is assigned, not added, because the deflater's out_last is counted from out.first(),
    // past any header bytes this call already wrote.
    at.out_used = static_cast<std::size_t>(step.out_last - at.out.first() + 1);
    if (!deflater.finished()) return;
    // The trailer's length is the deflater's whole-stream input count, which matches the bytes the
    // CRC-32 covered.
    writer.begin_trailer(crc, static_cast<std::uint64_t>(deflater.total_in()));
    phase = phase_type::trailer;
  }
  if (phase == phase_type::trailer) {
    at.out_used += writer.emit(at.out_next(), at.out_left());
    // If the trailer does not fit, the phase stays trailer and the next call writes the rest.
    if (!writer.pending()) phase = phase_type::done;
  }
}

transcode_result member_encoder::transcode(const_element_array in_data, element_array out_data,
                                           flush_mode flush) {
  if (!is_open()) fail_closed();
  framing::check_transcode_arguments(in_data, out_data, flush);
  state_type& s = *state;
  cursor_type at{in_data, out_data};
  s.run(at, flush);
  s.total_in += at.in_used;
  s.total_out += at.out_used;
  return at.result();
}

element_count member_encoder::total_in() const {
  if (!is_open()) fail_closed();
  return static_cast<element_count>(state->total_in);
}

element_count member_encoder::total_out() const {
  if (!is_open()) fail_closed();
  // The writer's gzip_bytes() are subtracted, so framing is left out of this count, as the coder's
  // totals leave it out.
  return static_cast<element_count>(state->total_out - state->writer.gzip_bytes());
}

bool member_encoder::finished() const { return is_open() && state->phase == phase_type::done; }

void member_encoder::close() {
  if (!state) return;
  // The state is kept, so the next deflate_init reuses the deflater and writer.
  state->deflater.close();
  state->open = false;
}

}  // namespace wrenfold::coders::zlib
