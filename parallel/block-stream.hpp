// The caller's side of a compressor whose blocks run on the pool: it copies input into blocks,
// hands full ones (and the one a flush ends) to the workers, returns their output in order
// between the writer's header and trailer, and waits for a worker only when the call could make
// no progress otherwise. The compressors say what a block carries through the hooks, and which
// access points it makes when they record an index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block-pool.hpp"
#include "cursor.hpp"
#include "errors.hpp"
#include "frame-writer.hpp"
#include "index-recorder.hpp"

namespace wrenfold::coders::zlib::parallel {

// record_index on a compressor whose stream is not open, and index before its stream is done:
// constraint_errors naming the compressor.
[[noreturn]] void fail_record_before_init(const char* name);
[[noreturn]] void fail_index_before_finish(const char* name);

class block_stream {
 public:
  // name prefixes the stream's own errors ("member_compressor: ...").
  block_stream(unsigned threads, const char* name) noexcept : pool(threads), name_(name) {}
  virtual ~block_stream() = default;
  block_stream(const block_stream&) = delete;
  block_stream& operator=(const block_stream&) = delete;

  // Starts a stream on blocks of block_size bytes, once the pool is open and the writer holds
  // the header, if any; recording an index stops.
  void restart(std::size_t block_size) noexcept;
  // One transcode call: checks, runs, counts.
  transcode_result transcode(const_element_array in_data, element_array out_data, flush_mode flush);
  bool done() const noexcept { return phase == phase_type::done; }

  // Records an index of the stream, written in `framing` with deflate windows of 2^window_bits
  // bytes: only between the init and the first transcode (a constraint_error naming the stream
  // otherwise), and spacing at least least_spacing.
  void record_index(std::uint64_t spacing, framing::framing_type framing, int window_bits);
  // The index recorded, once the stream is done; a constraint_error before, or without
  // record_index.
  gzip_index index() const;

  block_pool pool;
  framing::frame_writer writer;
  bool open = false;
  std::uint64_t total_in = 0, total_out = 0;

 protected:
  // On the caller's thread, as block `sequence` goes to the workers.
  virtual void dispatching(block_type&, std::uint64_t /*sequence*/) {}
  // Once a block's output has all been returned; head_in and head_out say where it started.
  virtual void returned(const block_type&) {}
  // A full flush has ended the block being filled.
  virtual void full_flushed() {}
  // Every block is out after finish: begin the writer's trailer, if there is one.
  virtual void finishing() {}

  // Where the oldest block not yet all returned starts: the input of the blocks before it, and
  // the output before it (the header, then those blocks).
  std::uint64_t head_in = 0, head_out = 0;
  // On while the compressor records an index; the hooks tell it the points.
  index_recorder recorder;

 private:
  enum class phase_type { header, body, trailer, done };

  void run(framing::cursor_type& at, flush_mode flush);
  void emit_frame(framing::cursor_type& at);
  void drain(framing::cursor_type& at);
  void take(framing::cursor_type& at);
  void apply(flush_mode flush);
  void dispatch(bool last);
  void await_head();
  void check_block(const block_type& b);
  [[noreturn]] void no_progress() const;
  bool slot_free() const { return next - head < pool.size(); }

  const char* name_;
  std::size_t block_size_ = 0;
  phase_type phase = phase_type::done;
  std::uint64_t next = 0;  // the block being filled; blocks head .. next - 1 are in flight
  std::uint64_t head = 0;  // the oldest block whose output is not all returned
  bool ended = false;      // finish has closed the last block
  framing::sticky_failure failure;
};

}  // namespace wrenfold::coders::zlib::parallel
