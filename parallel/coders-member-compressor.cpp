// member_compressor: the caller's side. Blocks go to the pool as they fill; each worker turns one
// into a whole gzip member with its engine, and the members come back in order. Recording an
// index, every member start is a point, as build_index makes them.
#include <algorithm>
#include <optional>
#include <string>
#include <wrenfold/coders-member-compressor.hpp>

#include "block-stream.hpp"
#include "member-deflater.hpp"
#include "member-frame.hpp"

namespace wrenfold::coders {

namespace {

constexpr const char* who = "member_compressor";

int resolve_level(const engine_type& engine, int level) {
  if (level == -1) return engine.levels.default_level;
  if (level < engine.levels.first || level > engine.levels.last) {
    throw constraint_error("member_options: level " + std::to_string(level) + " outside " +
                           engine.name + "'s range " + std::to_string(engine.levels.first) + ".." +
                           std::to_string(engine.levels.last));
  }
  return level;
}

}  // namespace

struct member_compressor::state_type final : zlib::parallel::block_stream {
  explicit state_type(unsigned threads) : block_stream(threads, who) {}
  // The workers read the frame: stop them (dropping queued blocks, waiting for running ones)
  // before it goes, since the pool itself is a base and outlives this class's members.
  ~state_type() override { pool.release(); }
  state_type(const state_type&) = delete;
  state_type& operator=(const state_type&) = delete;
  // Read by the workers; replaced only while none runs (after the pool's cancel).
  std::optional<framing::member_frame> frame;

  // A member starts where the block's output does, and BGZF's end-of-file member ends the last.
  void returned(const zlib::parallel::block_type& b) override {
    if (!recorder.on()) return;
    if (zlib::parallel::member_deflater::makes_member(b, *frame)) {
      recorder.member_begins(head_out, head_out + frame->header(b.first).size(), head_in);
    }
    if (b.last && frame->bgzf()) {
      const std::uint64_t at = head_out + b.output_size - framing::bgzf_end_of_file.size();
      recorder.member_begins(at, at + framing::bgzf_end_of_file_header, head_in + b.input_size);
    }
  }
};

member_compressor::member_compressor(const engine_type& engine, unsigned threads)
    : engine_(&engine), thread_count(zlib::parallel::resolve_threads(threads, who)) {}

member_compressor::~member_compressor() = default;

void member_compressor::deflate_init(const member_options& options) {
  if (engine_->open_raw_deflater == nullptr) {
    throw constraint_error("member_compressor: engine " + std::string(engine_->name) +
                           " has no block compressor");
  }
  const int level = resolve_level(*engine_, options.level);
  zlib::parallel::check_block_size(options.block_size, who);
  const std::size_t block_size =
      options.bgzf ? std::min(options.block_size, framing::bgzf_block_size) : options.block_size;
  framing::member_frame frame(options.gzip, options.bgzf);
  if (!state) state = std::make_unique<state_type>(thread_count);
  state_type& s = *state;
  s.open = false;
  // The first worker's engine state also tells the output room every block needs.
  auto deflater = engine_->open_raw_deflater(level);
  const std::size_t room = zlib::parallel::member_deflater::room(*deflater, frame, block_size);
  s.pool.cancel();  // no worker reads the frame it replaces
  s.frame.emplace(std::move(frame));
  s.pool.open(block_size, 0, room, [&]() -> std::unique_ptr<zlib::parallel::block_worker> {
    return std::make_unique<zlib::parallel::member_deflater>(
        deflater ? std::move(deflater) : engine_->open_raw_deflater(level), *engine_, *s.frame);
  });
  s.restart(block_size);
  s.open = true;
}

void member_compressor::record_index(std::uint64_t spacing) {
  if (!state) zlib::parallel::fail_record_before_init(who);
  state->record_index(spacing, framing::framing_type::gzip, zlib::default_window_bits);
}

gzip_index member_compressor::index() const {
  if (!state) zlib::parallel::fail_index_before_finish(who);
  return state->index();
}

bool member_compressor::is_open() const { return state && state->open; }

transcode_result member_compressor::transcode(const_element_array in_data, element_array out_data,
                                              flush_mode flush) {
  if (!state) throw constraint_error("member_compressor is closed");
  return state->transcode(in_data, out_data, flush);
}

element_count member_compressor::total_in() const {
  if (!is_open()) throw constraint_error("member_compressor is closed");
  return static_cast<element_count>(state->total_in);
}

element_count member_compressor::total_out() const {
  if (!is_open()) throw constraint_error("member_compressor is closed");
  return static_cast<element_count>(state->total_out);
}

bool member_compressor::finished() const { return is_open() && state->done(); }

void member_compressor::close() {
  if (!state) return;
  state->open = false;
  state->pool.release();
}

}  // namespace wrenfold::coders
