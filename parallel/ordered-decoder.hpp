// The parallel decompressor's in-order part: what no worker can take on its own (a member that
// does not state its length, a zlib or raw stream, what follows an indexed stream) decoded on a
// thread of its own, from a ring of input the caller's thread fills into a ring of output it
// empties. The decoder reads every member's trailer but judges none: the caller's thread computes
// the check values as it hands the output over, and judges each trailer at its place in the
// output, so the two threads share the work of the member decoder.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>
#include <wrenfold/coders-engine.hpp>

#include "format.hpp"
#include "member-walk.hpp"
#include "unit-buffer.hpp"
#include "worker-failure.hpp"

namespace wrenfold::coders::zlib::parallel {

class ordered_decoder {
 public:
  /// A member's trailer, read where the member's output ends: its stated check value, and its
  /// stated length when length_in (gzip, whose input did not end inside it).
  struct trailer_event {
    std::uint64_t at = 0;  ///< the output before it, counted since the decoder started
    framing::framing_type framing = framing::framing_type::raw;
    bool length_in = false;
    std::uint32_t stated_check = 0, stated_length = 0;
  };

  /// What the caller may do now: return `ready` bytes at `output` (all before the next trailer
  /// event and before a failure), then judge `event`; a failure, once nothing is before it; or
  /// nothing more, once the stream is done and everything returned.
  struct view_type {
    const element* output = nullptr;
    std::size_t ready = 0;
    const trailer_event* event = nullptr;
    bool failed = false;
    bool done = false;
    framing::framing_type framing = framing::framing_type::raw;
  };

  explicit ordered_decoder(const engine_type& engine) : walk_(engine) {}
  /// Stops and joins the thread. Never throws.
  ~ordered_decoder();
  ordered_decoder(const ordered_decoder&) = delete;
  ordered_decoder& operator=(const ordered_decoder&) = delete;

  /// Makes the rings and the walk's inflater for the window, and starts the thread the first
  /// time; the decoder is idle afterwards.
  void open(int window_bits);
  /// Drops the stream, waiting for a call in progress; idle afterwards, with empty rings.
  void stop() noexcept;
  /// While idle: the walk, to be opened where the stream starts (it decodes with deferred
  /// checks and computes none). start() then sets it going.
  member_walk& walk() noexcept { return walk_; }
  void start();
  bool active() const noexcept { return active_; }

  /// Copies what fits of data into the input ring; returns how much.
  std::size_t feed(const element* data, std::size_t size);
  /// All input is in: the walk's last calls have finish, so that it decides the stream's end.
  void end_input();
  view_type view();
  void consume(std::size_t size);
  void pop_event();
  /// Raises the failure view() reported.
  [[noreturn]] void raise_failure() const;
  /// Waits until the decoder has moved on since the last view(); false at once when it has
  /// nothing to do (it needs input, or the stream is over), so that nothing would come.
  bool wait();

 private:
  void run() noexcept;
  void decode_slice(std::unique_lock<std::mutex>& guard);
  bool runnable() const noexcept;

  member_walk walk_;
  unit_buffer input, output;
  std::vector<trailer_event> events;  // a ring; one place is kept for a failure's event

  std::mutex lock;
  std::condition_variable decoder_wake;  // input, room, start or stop
  std::condition_variable caller_wake;   // the decoder moved on, or left a call
  std::thread thread;
  bool stopping = false;
  bool active_ = false;   // a stream is started (caller's view; written under the lock)
  bool running = false;   // the stream runs on the decoder's side
  bool busy = false;      // a call is in progress, outside the lock
  bool ended = false;     // end_input
  bool starved = false;   // the last call stopped for want of input
  bool finished = false;  // the walk is done, or failed
  std::uint64_t version = 0, seen = 0;
  std::uint64_t in_written = 0, in_read = 0;    // bytes through the input ring
  std::uint64_t out_written = 0, out_read = 0;  // and the output ring
  std::uint64_t events_pushed = 0, events_popped = 0;
  framing::framing_type framing_ = framing::framing_type::raw;
  worker_failure failure;
  std::uint64_t failure_at = 0;
};

}  // namespace wrenfold::coders::zlib::parallel
