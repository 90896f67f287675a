// The caller's side of the threaded compressors: blocks filled, handed over and returned in
// order, and the waiting rules that keep the coder contract.
#include "block-stream.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace wrenfold::coders::zlib::parallel {

using framing::cursor_type;

void block_stream::restart(std::size_t block_size) noexcept {
  block_size_ = block_size;
  next = head = 0;
  ended = false;
  total_in = total_out = 0;
  head_in = head_out = 0;
  recorder.stop();
  failure.clear();
  phase = writer.pending() ? phase_type::header : phase_type::body;
}

transcode_result block_stream::transcode(const_element_array in_data, element_array out_data,
                                         flush_mode flush) {
  if (!open) throw constraint_error(std::string(name_) + " is closed");
  framing::check_transcode_arguments(in_data, out_data, flush);
  failure.repeat();
  if (ended && !in_data.empty()) {
    failure.raise(return_code_enum::STREAM_ERROR, std::string(name_) + ": input after finish");
  }
  cursor_type at{in_data, out_data};
  try {
    run(at, flush);
    recorder.output(out_data.data(), at.out_used);
  } catch (const std::bad_alloc&) {
    failure.keep_out_of_memory();
    throw;
  }
  total_in += at.in_used;
  total_out += at.out_used;
  return at.result();
}

void fail_record_before_init(const char* name) {
  throw constraint_error(std::string(name) + ": record_index before deflate_init");
}

void fail_index_before_finish(const char* name) {
  throw constraint_error(std::string(name) + ": index before the stream is finished");
}

void block_stream::record_index(std::uint64_t spacing, framing::framing_type framing,
                                int window_bits) {
  if (!open) fail_record_before_init(name_);
  if (total_in != 0 || total_out != 0 || next != 0) {
    throw constraint_error(std::string(name_) +
                           ": record_index after the stream has begun (call it after deflate_init, "
                           "before the first transcode)");
  }
  require_spacing(spacing, name_);
  recorder.start(spacing, framing, window_bits);
}

gzip_index block_stream::index() const {
  if (!open || !done()) fail_index_before_finish(name_);
  if (!recorder.on()) {
    throw constraint_error(std::string(name_) +
                           ": no index recorded (record_index after each deflate_init)");
  }
  return recorder.index(total_in);
}

void block_stream::no_progress() const {
  framing::raise(return_code_enum::BUF_ERROR,
                 std::string(name_) +
                     ": no progress possible (no output room, or no input and nothing to flush)");
}

// A worker's failure, raised on the caller's thread; it sticks until the next init.
void block_stream::check_block(const block_type& b) {
  if (b.failure != return_code_enum::OK) failure.raise(zlib_error(b.failure, b.message));
}

void block_stream::emit_frame(cursor_type& at) {
  const std::size_t n = writer.emit(at.out_next(), at.out_left());
  at.out_used += n;
  if (phase == phase_type::header) head_out += n;
}

// Returns the output of finished blocks, in order, as far as the room goes; never waits.
void block_stream::drain(cursor_type& at) {
  while (head != next && at.out_left() != 0 && pool.done(head)) {
    block_type& b = pool.block(head);
    check_block(b);
    const std::size_t n = std::min(b.output_size - b.output_taken, at.out_left());
    std::memcpy(at.out.data() + at.out_used, b.output.data() + b.output_taken, n);
    b.output_taken += n;
    at.out_used += n;
    if (b.output_taken != b.output_size) return;
    returned(b);
    head_in += b.input_size;
    head_out += b.output_size;
    b.input_size = 0;  // free for a later block
    ++head;
  }
}

// Copies input into the block being filled while a block is free; a full block goes to work.
void block_stream::take(cursor_type& at) {
  while (at.in_left() != 0 && !ended && slot_free()) {
    block_type& b = pool.block(next);
    const std::size_t n = std::min(at.in_left(), block_size_ - b.input_size);
    std::memcpy(b.input.data() + b.input_size, at.in.data() + at.in_used, n);
    b.input_size += n;
    at.in_used += n;
    if (b.input_size == block_size_) dispatch(false);
  }
}

// A flush ends the block being filled, if it holds anything; finish ends the stream with it,
// even empty, once a block is free.
void block_stream::apply(flush_mode flush) {
  if (ended) return;
  if (flush == flush_mode::finish) {
    if (slot_free()) {
      dispatch(true);
      ended = true;
    }
    return;
  }
  if (slot_free() && pool.block(next).input_size != 0) dispatch(false);
  if (flush == flush_mode::full_flush) full_flushed();
}

void block_stream::dispatch(bool last) {
  block_type& b = pool.block(next);
  b.last = last;
  b.first = next == 0;
  dispatching(b, next);
  pool.submit(next);
  ++next;
}

void block_stream::await_head() {
  pool.wait(head);
  check_block(pool.block(head));
}

void block_stream::run(cursor_type& at, flush_mode flush) {
  for (;;) {
    if (phase == phase_type::header) {
      emit_frame(at);
      if (!writer.pending()) phase = phase_type::body;
    }
    if (phase == phase_type::body) drain(at);
    take(at);
    if (at.in_left() == 0 && flush != flush_mode::no_flush) apply(flush);
    if (phase == phase_type::body) {
      drain(at);
      if (ended && head == next) {
        finishing();
        phase = phase_type::trailer;
      }
    }
    if (phase == phase_type::trailer) {
      emit_frame(at);
      if (!writer.pending()) phase = phase_type::done;
    }
    if (phase == phase_type::done) return;

    // Return as soon as the call is complete; otherwise wait for the oldest block, but only when
    // waiting is the one way on.
    const bool progress = at.in_used != 0 || at.out_used != 0;
    const bool in_flight = head != next;
    // Blocks returned since the input was last taken free their slots: take more before deciding,
    // or a flush could end the call with input left and room to spare.
    if (at.in_left() != 0 && slot_free() && !ended && at.out_left() != 0) continue;
    if (at.out_left() == 0) {
      if (progress) return;
      no_progress();
    }
    if (flush == flush_mode::no_flush) {
      if (progress) return;
    } else if (at.in_left() == 0 && !in_flight) {
      return;  // the flush is complete, and room is left to show it
    }
    if (!in_flight) {
      if (progress) return;
      no_progress();
    }
    await_head();
  }
}

}  // namespace wrenfold::coders::zlib::parallel
