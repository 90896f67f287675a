// parallel_compressor: the caller's side. It cuts the input into blocks, primes each with the
// window before it, hands them to the pool, returns their output in order between the framing's
// header and trailer, and combines the blocks' checksums for the trailer. Recording an index, it
// makes a point of a block's end where one is due.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <wrenfold/coders-engine.hpp>
#include <wrenfold/coders-zlib-oneshot.hpp>
#include <wrenfold/coders-zlib-parallel.hpp>

#include "block-deflater.hpp"
#include "block-stream.hpp"
#include "errors.hpp"
#include "frame-writer.hpp"
#include "gzip-header.hpp"

namespace wrenfold::coders::zlib {

namespace {

// Room past zlib's bound: a sync flush's empty stored block, or a final empty block.
constexpr std::size_t flush_margin = 64;
constexpr const char* who = "parallel_compressor";

}  // namespace

struct parallel_compressor::engine final : parallel::block_stream {
  explicit engine(unsigned threads) : block_stream(threads, who) {}

  const parallel::checksum_type* checksum = &parallel::no_checksum;
  // The last window of input handed to blocks, the dictionary of the next block.
  std::vector<element> history;
  std::size_t history_size = 0;
  std::uint32_t check = 0;
  int window_bits = 15;  // the deflate data's window, as zlib uses it

  // Each block is primed with the window before it.
  void dispatching(parallel::block_type& b, std::uint64_t) override {
    std::memcpy(b.dictionary.data(), history.data(), history_size);
    b.dictionary_size = history_size;
    keep_history(b);
  }
  void returned(const parallel::block_type& b) override {
    if (checksum->combine) check = checksum->combine(check, b.check, b.input_size);
    if (recorder.on()) record(b);
  }
  void full_flushed() override { history_size = 0; }
  void finishing() override { writer.begin_trailer(check, head_in); }

  void keep_history(const parallel::block_type& b);
  void record(const parallel::block_type& b);
};

// The window before the next block: the end of the history, then this block's input.
void parallel_compressor::engine::keep_history(const parallel::block_type& b) {
  const std::size_t window = history.size();
  if (b.input_size >= window) {
    std::memcpy(history.data(), b.input.data() + (b.input_size - window), window);
    history_size = window;
    return;
  }
  const std::size_t keep = std::min(history_size, window - b.input_size);
  std::memmove(history.data(), history.data() + (history_size - keep), keep);
  std::memcpy(history.data() + keep, b.input.data(), b.input_size);
  history_size = keep + b.input_size;
}

// The stream's start is a point; so is the end of a block, other than the last, where one is
// due. Every such block ends with a sync flush's empty stored block, so its end is a boundary
// between deflate blocks on a byte boundary, and nothing after it reaches back further than the
// block's dictionary and input: their last window is the point's window. After a full flush the
// next block's dictionary is empty, and so is what the stream may refer to before that block.
void parallel_compressor::engine::record(const parallel::block_type& b) {
  if (b.first) recorder.member_begins(0, head_out, 0);  // head_out: the header's length
  const std::uint64_t end = head_in + b.input_size;
  if (b.last || !recorder.due(end)) return;
  recorder.boundary(head_out + b.output_size, end, {b.dictionary.data(), b.dictionary_size},
                    {b.input.data(), b.input_size});
}

parallel_compressor::parallel_compressor(unsigned threads)
    : thread_count(parallel::resolve_threads(threads, who)) {}

parallel_compressor::~parallel_compressor() = default;

void parallel_compressor::deflate_init(const deflate_options& options, std::size_t block_size) {
  check_options(options);
  parallel::check_block_size(block_size, who);
  if (!state) state = std::make_unique<engine>(thread_count);
  engine& e = *state;
  e.open = false;
  const int window_bits = framing::raw_window_bits(options.window_bits);
  const std::size_t window = std::size_t{1} << window_bits;
  deflate_options raw = options;
  raw.header = header_type::NONE;
  e.checksum = parallel::framing_checksums[static_cast<std::size_t>(options.header)];
  const parallel::checksum_type& sums = *e.checksum;
  e.pool.open(block_size, window, compressed_bound(block_size, raw) + flush_margin,
              [&] { return std::make_unique<parallel::block_deflater>(options, sums); });
  e.history.assign(window, 0);
  e.history_size = 0;
  e.check = e.checksum->initial;
  e.window_bits = window_bits;
  if (options.header == header_type::GZIP && !framing::default_fields(options.gzip)) {
    e.writer.begin_gzip_header(options.gzip);
  } else {
    e.writer.begin_header(options.header, window_bits,
                          framing::zlib_level_hint(options.level, options.strategy));
  }
  e.restart(block_size);
  e.open = true;
}

void parallel_compressor::record_index(std::uint64_t spacing) {
  if (!state) parallel::fail_record_before_init(who);
  state->record_index(spacing, state->writer.framing(), state->window_bits);
}

gzip_index parallel_compressor::index() const {
  if (!state) parallel::fail_index_before_finish(who);
  return state->index();
}

bool parallel_compressor::is_open() const { return state && state->open; }

transcode_result parallel_compressor::transcode(const_element_array in_data, element_array out_data,
                                                flush_mode flush) {
  if (!state) throw constraint_error("parallel_compressor is closed");
  return state->transcode(in_data, out_data, flush);
}

element_count parallel_compressor::total_in() const {
  if (!is_open()) throw constraint_error("parallel_compressor is closed");
  return static_cast<element_count>(state->total_in);
}

element_count parallel_compressor::total_out() const {
  if (!is_open()) throw constraint_error("parallel_compressor is closed");
  return static_cast<element_count>(state->total_out - state->writer.gzip_bytes());
}

bool parallel_compressor::finished() const { return is_open() && state->done(); }

void parallel_compressor::close() {
  if (!state) return;
  state->open = false;
  state->pool.release();
  state->history = {};
}

}  // namespace wrenfold::coders::zlib
