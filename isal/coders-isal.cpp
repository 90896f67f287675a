// The ISA-L coder: ISA-L does raw deflate only, in both directions; the coder frames it with the
// shared framing reader and writer, keeps its own 64-bit totals, and works around the ways in
// which ISA-L 2.30 on its own would lose or invent data (see the notes at each step).
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <wrenfold/coders-isal.hpp>

#include "cursor.hpp"
#include "errors.hpp"
#include "frame-reader.hpp"
#include "frame-writer.hpp"
#include "gzip-header.hpp"
#include "raw-deflate.hpp"
#include "raw-inflate.hpp"

namespace wrenfold::coders::isal {

namespace {

using framing::cursor_type;
using framing::framing_type;
using zlib::return_code_enum;

constexpr int min_window_bits = 8, max_window_bits = 15;

// Output room below this goes through the coder's own bounce buffer: given fewer than 8 bytes,
// isal_deflate completes no flush (it writes flush markers forever), and a dynamic block header
// alone may take 328 bytes.
constexpr std::uint32_t bounce_size = 4096;

// The zlib header's FLEVEL hint for each ISA-L level.
constexpr std::array<unsigned, 4> level_hints{0, 1, 1, 2};

void check_window(int window_bits) {
  if (window_bits < min_window_bits || window_bits > max_window_bits) {
    throw constraint_error("window_bits " + std::to_string(window_bits) + " outside 8 .. 15");
  }
}

}  // namespace

// Which part of the stream the coder is in; the same phases serve both directions.
enum class phase_type : std::uint8_t { header, body, trailer, done };

struct __attribute__((visibility("hidden"))) coder_type::engine {
  isal_zstream deflater{};
  raw_inflate inflater;
  std::vector<std::uint8_t> level_buffer;  // ISA-L's work space for levels 1..3
  std::array<element, bounce_size> bounce{};
  std::uint32_t bounce_start = 0, bounce_end = 0;  // unread output in bounce

  bool compressing = false;
  phase_type phase = phase_type::done;
  framing::frame_writer writer;  // compression: the header and trailer to write
  framing::frame_reader reader;  // decompression: the header and trailer to read
  framing_type framing = framing_type::raw;
  std::uint32_t check = 0;       // CRC-32 or Adler-32 of the uncompressed data so far
  std::uint64_t data_bytes = 0;  // uncompressed bytes so far
  std::uint64_t total_in = 0, total_out = 0;
  bool flushed = false;             // a sync or full flush completed with no input since
  framing::sticky_failure failure;  // the verdict once corrupt input showed

  void start(bool compress, header_type header);
  void start_checksum() { check = framing == framing_type::zlib ? 1 : 0; }
  void update_checksum(const element* data, std::uint32_t length);

  void compress(cursor_type& at, flush_mode flush);
  void drain(cursor_type& at);
  void deflate_step(cursor_type& at, flush_mode flush, bool& settled);

  void decompress(cursor_type& at);
};

void coder_type::engine::start(bool compress, header_type header) {
  compressing = compress;
  phase = header == header_type::NONE ? phase_type::body : phase_type::header;
  bounce_start = bounce_end = 0;
  data_bytes = 0;
  total_in = total_out = 0;
  flushed = false;
  failure.clear();
}

void coder_type::engine::update_checksum(const element* data, std::uint32_t length) {
  data_bytes += length;
  if (length == 0) return;
  if (framing == framing_type::gzip) {
    check = crc32_gzip_refl(check, data, length);
  } else if (framing == framing_type::zlib) {
    check = isal_adler32(check, data, length);
  }
}

// ---- compression ----

// Copies what the bounce buffer holds into the output.
void coder_type::engine::drain(cursor_type& at) {
  if (bounce_start != bounce_end && at.out_left() != 0) {
    const auto n =
        static_cast<std::uint32_t>(std::min<std::size_t>(bounce_end - bounce_start, at.out_left()));
    std::memcpy(at.out_next(), bounce.data() + bounce_start, n);
    bounce_start += n;
    at.out_used += n;
    if (bounce_start == bounce_end) bounce_start = bounce_end = 0;
  }
}

void coder_type::engine::compress(cursor_type& at, flush_mode flush) {
  bool settled = false;  // ISA-L has done all it can with this call's input and flush
  for (;;) {
    drain(at);
    if (phase == phase_type::header) {
      at.out_used += writer.emit(at.out_next(), at.out_left());
      if (writer.pending()) return;
      phase = phase_type::body;
    }
    if (bounce_start != bounce_end) return;  // the output is full
    if (phase == phase_type::trailer) {
      at.out_used += writer.emit(at.out_next(), at.out_left());
      if (!writer.pending()) phase = phase_type::done;
      return;
    }
    if (phase == phase_type::done || settled) return;
    if (at.out_left() == 0 && at.in_left() == 0) return;
    deflate_step(at, flush, settled);
  }
}

void coder_type::engine::deflate_step(cursor_type& at, flush_mode flush, bool& settled) {
  const bool flushing = flush == flush_mode::sync_flush || flush == flush_mode::full_flush;
  const auto in_size = static_cast<std::uint32_t>(at.in_left());
  // isal_deflate writes another flush marker each time it is asked to flush, even with nothing
  // new to flush; zlib writes one per flush point.
  if (in_size == 0 && flushed && flush != flush_mode::finish) {
    settled = true;
    return;
  }
  const bool direct = at.out_left() >= bounce_size;
  std::uint8_t* const out = direct ? at.out_next() : bounce.data();
  const auto out_size = direct ? static_cast<std::uint32_t>(at.out_left()) : bounce_size;
  const element* const in = at.in.data() == nullptr ? bounce.data() : at.in_next();
  deflater.next_in = const_cast<std::uint8_t*>(in);  // NOLINT: ISA-L does not write through it
  deflater.avail_in = in_size;
  deflater.next_out = out;
  deflater.avail_out = out_size;
  deflater.flush = flush == flush_mode::sync_flush   ? SYNC_FLUSH
                   : flush == flush_mode::full_flush ? FULL_FLUSH
                                                     : NO_FLUSH;
  deflater.end_of_stream = flush == flush_mode::finish ? 1 : 0;
  const int result = isal_deflate(&deflater);
  if (result != COMP_OK)
    framing::raise(return_code_enum::STREAM_ERROR, "ISA-L refused to compress");
  const std::uint32_t consumed = in_size - deflater.avail_in;
  const std::uint32_t produced = out_size - deflater.avail_out;
  update_checksum(in, consumed);
  at.in_used += consumed;
  if (direct) {
    at.out_used += produced;
  } else {
    bounce_end = produced;
  }
  if (consumed != 0) flushed = false;
  if (deflater.internal_state.state == ZSTATE_END) {
    writer.begin_trailer(check, data_bytes);
    phase = phase_type::trailer;
    return;
  }
  // Room left over means ISA-L has taken all the input and completed the flush.
  if (deflater.avail_out != 0) {
    settled = true;
    if (flushing && deflater.avail_in == 0) flushed = true;
  }
}

// ---- decompression ----

void coder_type::engine::decompress(cursor_type& at) {
  if (phase == phase_type::header) {
    at.in_used += reader.read_header(at.in_next(), at.in_left());
    if (reader.in_header()) return;
    framing = reader.framing();
    start_checksum();
    phase = phase_type::body;
  }
  if (phase == phase_type::body) {
    const auto step = inflater.step(at.in_next(), at.in_left(), at.out_next(), at.out_left());
    update_checksum(at.out_next(), static_cast<std::uint32_t>(step.out_used));
    at.in_used += step.in_used;
    at.out_used += step.out_used;
    if (!step.ended) return;
    reader.begin_trailer(check, data_bytes);
    phase = phase_type::trailer;
  }
  if (phase == phase_type::trailer) {
    at.in_used += reader.read_trailer(at.in_next(), at.in_left());
    if (reader.done()) phase = phase_type::done;
  }
}

// ---- the coder ----

coder_type::coder_type() noexcept = default;

coder_type::~coder_type() = default;

void coder_type::deflate_init(int level, header_type header, int window_bits) {
  framing::require_valid(header);
  open_deflater(level, window_bits);
  // zlib's inflate refuses a header whose window is larger than its own: the header says the
  // window the data was made with (ISA-L's own writes 78 01 whatever the window).
  state->writer.begin_header(header, window_bits, level_hints[static_cast<std::size_t>(level)]);
  state->framing = state->writer.framing();
  state->start(true, header);
  state->start_checksum();
}

void coder_type::deflate_init(int level, const zlib::gzip_header& gzip, int window_bits) {
  framing::check_gzip_fields(gzip);
  open_deflater(level, window_bits);
  state->writer.begin_gzip_header(gzip);
  state->framing = state->writer.framing();
  state->start(true, header_type::GZIP);
  state->start_checksum();
}

// The checks and ISA-L's state for compression, whatever the framing.
void coder_type::open_deflater(int level, int window_bits) {
  if (level < fastest || level > best_level) {
    throw constraint_error("level " + std::to_string(level) + " outside 0 .. 3");
  }
  check_window(window_bits);
  if (!state) state = std::make_unique<engine>();
  engine& e = *state;
  const std::uint32_t buffer_size = level_buffer_sizes[static_cast<std::size_t>(level)];
  if (e.level_buffer.size() < buffer_size) e.level_buffer.resize(buffer_size);
  isal_deflate_init(&e.deflater);
  e.deflater.level = static_cast<std::uint32_t>(level);
  e.deflater.level_buf = buffer_size == 0 ? nullptr : e.level_buffer.data();
  e.deflater.level_buf_size = buffer_size;
  e.deflater.hist_bits = static_cast<std::uint16_t>(window_bits);
  e.deflater.gzip_flag = IGZIP_DEFLATE;
}

void coder_type::inflate_init(int window_bits, header_type header) {
  framing::require_valid(header);
  check_window(window_bits);
  if (!state) state = std::make_unique<engine>();
  engine& e = *state;
  e.inflater.open(window_bits);
  e.reader.start(header, window_bits);
  e.writer = framing::frame_writer{};
  e.framing = e.reader.framing();
  e.start(false, header);
  e.start_checksum();
}

bool coder_type::is_open() const { return state != nullptr; }

transcode_result coder_type::transcode(const_element_array in_data, element_array out_data,
                                       flush_mode flush) {
  if (!state) throw constraint_error("coder is closed");
  framing::check_transcode_arguments(in_data, out_data, flush);
  engine& e = *state;
  e.failure.repeat();
  cursor_type at{in_data, out_data};
  if (e.phase != phase_type::done) {
    if (e.compressing) {
      e.compress(at, flush);
    } else {
      try {
        e.decompress(at);
      } catch (const zlib::zlib_error& error) {
        e.failure.raise(error);
      }
    }
  }
  e.total_in += at.in_used;
  e.total_out += at.out_used;
  if (!e.compressing && at.in_used == 0 && at.out_used == 0 && e.phase != phase_type::done) {
    // As the zlib coder: a decompression call without progress fails as input that ends too
    // soon, except a flush with no new input on a stream that has seen input. (Compression
    // cannot run short of input: a call with nothing to do there just does nothing.)
    const bool idle_flush = flush != flush_mode::no_flush && in_data.empty() && e.total_in != 0 &&
                            flush != flush_mode::finish;
    if (!idle_flush) {
      framing::raise(return_code_enum::BUF_ERROR, "ISA-L: input ends before the stream does");
    }
  }
  return at.result();
}

element_count coder_type::total_in() const {
  if (!state) throw constraint_error("coder is closed");
  return static_cast<element_count>(state->total_in);
}

element_count coder_type::total_out() const {
  if (!state) throw constraint_error("coder is closed");
  return static_cast<element_count>(state->total_out - state->writer.gzip_bytes());
}

bool coder_type::finished() const { return state && state->phase == phase_type::done; }

void coder_type::close() { state.reset(); }

}  // namespace wrenfold::coders::isal
