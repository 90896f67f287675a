// The in-order decoder's thread and the hand-over of its rings.
#include "ordered-decoder.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace wrenfold::coders::zlib::parallel {

namespace {

constexpr std::size_t input_room = std::size_t{1} << 20;
constexpr std::size_t output_room = std::size_t{4} << 20;
constexpr std::size_t event_room = 64;

}  // namespace

ordered_decoder::~ordered_decoder() {
  {
    std::lock_guard guard(lock);
    stopping = true;
  }
  decoder_wake.notify_all();
  if (thread.joinable()) {
    try {
      thread.join();
    } catch (...) {
      // join fails only for a thread that is not joinable.
    }
  }
}

void ordered_decoder::open(int window_bits) {
  stop();
  if (!thread.joinable()) {  // the rings' sizes never change once the thread reads them
    input.reserve(input_room, 0);
    output.reserve(output_room, 0);
    events.resize(event_room);
  }
  walk_.open(window_bits, header_type::GZIP);  // makes the inflater for the window
  walk_.checks = {nullptr, nullptr, nullptr};
  walk_.deferred = true;
  if (!thread.joinable()) thread = std::thread([this] { run(); });
}

void ordered_decoder::stop() noexcept {
  std::unique_lock guard(lock);
  running = active_ = false;
  caller_wake.wait(guard, [&] { return !busy; });
  ended = starved = finished = false;
  in_written = in_read = out_written = out_read = 0;
  events_pushed = events_popped = 0;
  failure.failure = return_code_enum::OK;
  failure_at = 0;
  version = seen = 0;
}

void ordered_decoder::start() {
  {
    std::lock_guard guard(lock);
    running = active_ = true;
  }
  decoder_wake.notify_one();
}

std::size_t ordered_decoder::feed(const element* data, std::size_t size) {
  std::size_t fed = 0;
  {
    std::lock_guard guard(lock);
    // The decoder reads only in_read .. in_written, so the rest of the ring is the caller's.
    while (fed != size && in_written - in_read < input.size()) {
      const std::size_t at = in_written % input.size();
      const std::size_t n =
          std::min({size - fed, input.size() - at,
                    input.size() - static_cast<std::size_t>(in_written - in_read)});
      std::memcpy(input.data() + at, data + fed, n);
      fed += n;
      in_written += n;
    }
    if (fed != 0) {
      // Input after the end goes on with the stream, as it does for the member decoder: a
      // member that ended where the input did may be followed by another.
      starved = ended = false;
      if (!failure.failed()) finished = false;
    }
  }
  if (fed != 0) decoder_wake.notify_one();
  return fed;
}

void ordered_decoder::end_input() {
  {
    std::lock_guard guard(lock);
    if (ended) return;
    ended = true;
    starved = false;
  }
  decoder_wake.notify_one();
}

ordered_decoder::view_type ordered_decoder::view() {
  std::lock_guard guard(lock);
  seen = version;
  view_type v;
  v.framing = framing_;
  std::uint64_t limit = out_written;
  if (events_popped != events_pushed)
    limit = std::min(limit, events[events_popped % events.size()].at);
  if (failure.failed()) limit = std::min(limit, failure_at);
  const std::size_t at = out_read % output.size();
  v.output = output.data() + at;
  v.ready = static_cast<std::size_t>(std::min<std::uint64_t>(limit - out_read, output.size() - at));
  if (v.ready != 0) return v;
  if (events_popped != events_pushed) {
    v.event = &events[events_popped % events.size()];
    if (v.event->at == out_read) return v;
    v.event = nullptr;
  }
  v.failed = failure.failed() && failure_at == out_read;
  v.done = finished && !failure.failed() && out_read == out_written;
  return v;
}

void ordered_decoder::consume(std::size_t size) {
  {
    std::lock_guard guard(lock);
    out_read += size;
  }
  decoder_wake.notify_one();
}

void ordered_decoder::pop_event() {
  {
    std::lock_guard guard(lock);
    ++events_popped;
  }
  decoder_wake.notify_one();
}

void ordered_decoder::raise_failure() const { throw zlib_error(failure.failure, failure.message); }

bool ordered_decoder::wait() {
  std::unique_lock guard(lock);
  if (!busy && !runnable() && version == seen) return false;
  caller_wake.wait(guard, [&] { return version != seen; });
  return true;
}

bool ordered_decoder::runnable() const noexcept {
  return running && !finished && out_written - out_read < output.size() &&
         events_pushed - events_popped < events.size() - 1 &&
         (in_written != in_read || ended || !starved);
}

void ordered_decoder::run() noexcept {
  std::unique_lock guard(lock);
  for (;;) {
    decoder_wake.wait(guard, [&] { return stopping || runnable(); });
    if (stopping) return;
    decode_slice(guard);
  }
}

// One call of the walk over the contiguous input and output the rings hold, outside the lock.
void ordered_decoder::decode_slice(std::unique_lock<std::mutex>& guard) {
  const std::size_t in_at = in_read % input.size(), out_at = out_written % output.size();
  const std::size_t in_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(in_written - in_read, input.size() - in_at));
  const std::size_t out_size = static_cast<std::size_t>(
      std::min<std::uint64_t>(output.size() - (out_written - out_read), output.size() - out_at));
  const bool last = ended && in_size == in_written - in_read;
  busy = true;
  guard.unlock();
  std::size_t in_used = 0, out_used = 0;
  worker_failure caught;  // moved to failure under the lock, where the caller reads it
  try {
    const transcode_result r = walk_.transcode(const_element_array(input.data() + in_at, in_size),
                                               element_array(output.data() + out_at, out_size),
                                               last ? flush_mode::finish : flush_mode::no_flush);
    in_used = static_cast<std::size_t>(r.in_last + 1);
    out_used = static_cast<std::size_t>(r.out_last + 1);
  } catch (...) {
    caught.fail_with_current_exception();
  }
  guard.lock();
  const bool failed = caught.failed();
  busy = false;
  if (!running) {  // stopped meanwhile: the results are dropped
    caller_wake.notify_all();
    return;
  }
  in_read += in_used;
  out_written += out_used;
  if (out_used != 0) framing_ = walk_.reader.framing();
  // A trailer whose check value is in is judged before a failure after it (input that ends
  // inside its length, say), as the member decoder judges it as soon as its four bytes are in.
  const bool trailer_read =
      walk_.member_ended ||
      (failed && walk_.reader.stage() == framing::frame_reader::stage_type::trailer &&
       walk_.reader.check_in());
  if (trailer_read) {
    trailer_event& e = events[events_pushed++ % events.size()];
    e.at = out_written;
    e.framing = walk_.reader.framing();
    e.length_in = walk_.member_ended;
    e.stated_check = walk_.reader.stored_check();
    e.stated_length = walk_.reader.stored_length();
    walk_.member_ended = false;
  }
  if (failed) {
    failure = std::move(caught);
    failure_at = out_written;
  }
  finished = failed || walk_.done;
  starved = !trailer_read && in_used == in_size && out_used < out_size && !finished;
  ++version;
  caller_wake.notify_all();
}

}  // namespace wrenfold::coders::zlib::parallel
