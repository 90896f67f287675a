// parallel_decompressor: the caller's side. It cuts the input into units as it arrives (members
// that state their length, or the spans of an index), hands each to the pool once its bytes are
// in, and returns their output in order, judging the trailers of spans from the check values the
// workers computed. What no worker can take alone is decoded in order on the caller's thread, by
// the member decoder's walk, once every unit before it is returned.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <wrenfold/coders-parallel-decompressor.hpp>

#include "block-pool.hpp"
#include "block.hpp"
#include "byte-order.hpp"
#include "cursor.hpp"
#include "decode-unit.hpp"
#include "errors.hpp"
#include "member-frame.hpp"

namespace wrenfold::coders {

namespace {

using framing::framing_type;
using zlib::zlib_error;
using zlib::parallel::decode_unit;

constexpr const char* who = "parallel_decompressor";
// Input past a span's end that an engine may read ahead before it stops at the span's output.
constexpr std::size_t span_slack = 512;
// The output a span inside a member decodes past its end, to be held against the next span's.
constexpr std::size_t span_overrun = 1024;
// Units in flight per worker: BGZF members are small, and a worker that finishes one should find
// the next waiting while the caller's thread returns output.
constexpr std::size_t units_per_thread = 16;
// Output in flight per worker past two units: a unit's output is returned while it is still in
// the caches, from the ones the workers wrote it to.
constexpr std::uint64_t flight_per_thread = std::uint64_t{1} << 20;
// The least a member stating its length can be: the probed header and the trailer.
constexpr std::uint64_t least_member = framing::member_probe_size + 8;
// The most output a byte of deflate data can hold: a 258-byte copy coded in two bits.
constexpr std::uint64_t densest_output = 1032;

}  // namespace

struct parallel_decompressor::state_type {
  state_type(const engine_type& of, unsigned threads) : pool(threads), walk(of), engine(&of) {}
  // The workers read the index: stop them before it goes.
  ~state_type() { pool.release(); }
  state_type(const state_type&) = delete;
  state_type& operator=(const state_type&) = delete;

  enum class mode_type : std::uint8_t { members, spans, ordered };
  // Where the in-order part starts: the stream's first byte, a place at rest, or a point.
  enum class start_type : std::uint8_t { fresh, rest, point };

  void begin(mode_type first_mode);
  bool deliver(framing::cursor_type& at);
  bool feed(framing::cursor_type& at, bool finish);
  bool feed_members(framing::cursor_type& at, bool finish);
  bool feed_spans(framing::cursor_type& at, bool finish);
  bool feed_ordered(framing::cursor_type& at, bool finish);
  bool wait();
  std::size_t take_input(framing::cursor_type& at, decode_unit& u, std::uint64_t need);
  void submit(decode_unit& u);
  void fall_back(const decode_unit& u);
  void to_ordered(start_type start, std::uint64_t position, std::uint64_t replay_from);
  void begin_ordered();
  void judge_span(const decode_unit& u);
  std::size_t run_walk(framing::cursor_type& at, const element* in, std::size_t size,
                       flush_mode flush);
  void judge_resumed_member();
  // A unit may begin while the ring has room and, beyond two units a worker, while the output in
  // flight stays small enough to be returned from the caches the workers wrote it to.
  // Unit next, in the slot freed last when it begins, whose memory is the likeliest to be in
  // place and in the caches.
  decode_unit& claim_unit() {
    if (!filling) {
      pool.place(next, free_slots.back());
      free_slots.pop_back();
    }
    return pool.unit(next);
  }
  bool slot_free() const {
    return next - head < pool.size() &&
           (next - head < 2 * std::uint64_t{pool.threads()} || flight < flight_budget());
  }
  std::uint64_t flight_budget() const { return flight_per_thread * pool.threads(); }

  zlib::parallel::worker_pool<decode_unit> pool;
  member_walk walk;  // the in-order part, on the caller's thread
  framing::sticky_failure failure;
  const engine_type* engine;
  std::shared_ptr<const gzip_index> index;  // with spans
  const index_data* data = nullptr;

  std::uint64_t taken = 0, returned = 0;  // total_in, total_out
  std::uint64_t head = 0;     // the oldest unit not all returned; head .. next - 1 are submitted
  std::uint64_t next = 0;     // the unit being filled
  std::uint64_t flight = 0;   // the output room of units head .. next - 1
  std::uint64_t need = 0;     // the input unit next takes (first its probe, for a member)
  element_count members = 0;  // members begun before every unit not yet returned
  std::size_t point = 0;      // spans: the point unit next starts at
  element_count point_members = 0;      // members begun up to that point
  std::size_t carry_size = 0;           // carry: the input just before `taken`
  std::vector<std::size_t> free_slots;  // the pool's slots no unit holds, the last freed on top
  // What the last span returned decoded past its end, for the next span's first bytes.
  std::array<element, span_overrun> overrun{};
  std::size_t overrun_size = 0;
  std::array<element, span_slack + 1> carry{};

  // The switch to in-order decoding, waiting for the units before it: where it starts, and the
  // units whose input it reads first (the last may be one being filled).
  std::uint64_t start_at = 0;
  std::uint64_t replay = 0, replay_end = 0;
  std::size_t replay_offset = 0;

  // The size and check value of the member being returned, where the caller's thread knows them.
  std::uint64_t member_size = 0;
  std::uint32_t check = 0;

  int window_bits = zlib::default_window_bits;
  zlib::header_type header = zlib::header_type::AUTO;
  mode_type mode = mode_type::members;
  start_type start = start_type::fresh;
  bool open = false;
  bool filling = false;    // unit next has begun
  bool switching = false;  // the in-order part starts once the units before it are returned
  bool check_open = false;
  bool done = false;
};

parallel_decompressor::parallel_decompressor(const engine_type& engine, unsigned threads)
    : engine_(&engine), thread_count(zlib::parallel::resolve_threads(threads, who)) {}

parallel_decompressor::~parallel_decompressor() = default;

void parallel_decompressor::inflate_init(int window_bits, zlib::header_type header) {
  member_walk::require_valid_open(*engine_, window_bits, header);
  if (!state) state = std::make_unique<state_type>(*engine_, thread_count);
  state_type& s = *state;
  s.open = false;
  s.window_bits = window_bits;
  s.header = header;
  s.index.reset();
  s.data = nullptr;
  const bool members = header == zlib::header_type::AUTO || header == zlib::header_type::GZIP;
  s.begin(members ? state_type::mode_type::members : state_type::mode_type::ordered);
  s.open = true;
}

void parallel_decompressor::inflate_init(std::shared_ptr<const gzip_index> index) {
  if (!index) throw constraint_error("parallel_decompressor: no index");
  const index_data& data = index->data();
  member_walk::require_valid_open(*engine_, data.window_bits,
                                  start_modes[static_cast<std::size_t>(data.framing)]);
  if (!state) state = std::make_unique<state_type>(*engine_, thread_count);
  state_type& s = *state;
  s.open = false;
  s.pool.cancel();  // no worker reads the index it replaces
  s.window_bits = data.window_bits;
  s.header = start_modes[static_cast<std::size_t>(data.framing)];
  s.index = std::move(index);
  s.data = &data;
  s.begin(data.points.empty() ? state_type::mode_type::ordered : state_type::mode_type::spans);
  s.open = true;
}

// Opens the pool and the in-order decoder for the window and resets the stream.
void parallel_decompressor::state_type::begin(mode_type first_mode) {
  const int window = window_bits;
  pool.open([](decode_unit& u) { u.input_size = u.output_size = u.output_taken = 0; },
            [&]() -> std::unique_ptr<zlib::parallel::unit_worker<decode_unit>> {
              return std::make_unique<zlib::parallel::unit_decoder>(*engine, window);
            },
            units_per_thread);
  walk.open(window_bits, zlib::header_type::GZIP);  // the inflater, made here
  mode = first_mode;
  taken = returned = 0;
  head = next = 0;
  free_slots.clear();
  for (std::size_t slot = pool.size(); slot-- != 0;) free_slots.push_back(slot);
  flight = 0;
  filling = false;
  need = 0;
  members = 0;
  point = 0;
  point_members = 0;
  carry_size = 0;
  overrun_size = 0;
  switching = false;
  check_open = false;
  member_size = 0;
  done = false;
  failure.clear();
  if (mode == mode_type::ordered) to_ordered(start_type::fresh, 0, 0);
}

bool parallel_decompressor::is_open() const { return state && state->open; }

transcode_result parallel_decompressor::transcode(const_element_array in_data,
                                                  element_array out_data, flush_mode flush) {
  if (!is_open()) throw constraint_error("parallel_decompressor is closed");
  framing::check_transcode_arguments(in_data, out_data, flush);
  state_type& s = *state;
  s.failure.repeat();
  framing::cursor_type at{in_data, out_data};
  const bool finish = flush == flush_mode::finish;
  try {
    for (;;) {
      // Everything that can move without waiting, then return if the caller gained anything.
      while (s.deliver(at) || s.feed(at, finish)) {
      }
      if (at.in_used != 0 || at.out_used != 0 || s.done || !s.wait()) break;
    }
  } catch (const zlib_error& error) {
    s.failure.raise(error);
  } catch (const std::bad_alloc&) {
    s.failure.keep_out_of_memory();
    throw;
  }
  return at.result();
}

// Waits for the oldest work in flight; false when there is none, so nothing would come.
bool parallel_decompressor::state_type::wait() {
  if (head != next) {
    pool.wait(head);
    return true;
  }
  return false;
}

// Returns the output of finished units, in order, as far as the room goes; never waits.
bool parallel_decompressor::state_type::deliver(framing::cursor_type& at) {
  bool moved = false;
  while (head != next && pool.done(head)) {
    decode_unit& u = pool.unit(head);
    if (u.failed() && !u.failed_past_end) throw zlib_error(u.failure, u.message);
    if (overrun_size != 0) {
      const std::size_t n = std::min(overrun_size, u.output_size);
      overrun_size = 0;
      if (std::memcmp(overrun.data(), u.output.data(), n) != 0) {
        zlib::parallel::fail_index_mismatch(u.in_at);
      }
    }
    if (u.kind == decode_unit::kind_type::member && !u.whole) {
      fall_back(u);
      return true;
    }
    const std::size_t n = std::min(u.output_size - u.output_taken, at.out_left());
    if (n != 0) {
      std::memcpy(at.out_next(), u.output.data() + u.output_taken, n);
      u.output_taken += n;
      at.out_used += n;
      returned += n;
      moved = true;
    }
    if (u.output_taken != u.output_size) return moved;
    flight -= u.output_room;
    if (u.failed()) throw zlib_error(u.failure, u.message);
    if (u.kind == decode_unit::kind_type::span) {
      judge_span(u);
      overrun_size = u.overrun_size;
      std::memcpy(overrun.data(), u.output.data() + u.output_size, overrun_size);
    } else {
      members += u.members_after - u.members;
    }
    free_slots.push_back(pool.slot(head));
    ++head;
    moved = true;
  }
  if (switching && head == next) {
    begin_ordered();
    moved = true;
  }
  return moved;
}

// A span's check value continues the member's from the spans before it, unless the member
// starts at the span's point.
void parallel_decompressor::state_type::judge_span(const decode_unit& u) {
  if (data->framing == framing_type::raw) return;
  const zlib::parallel::checksum_type& sum = data->framing == framing_type::zlib
                                                 ? zlib::parallel::adler32_checksum
                                                 : zlib::parallel::crc32_checksum;
  if (u.point->member || !check_open) {
    check = u.check;
    member_size = u.output_size;
  } else {
    check = sum.combine(check, u.check, u.output_size);
    member_size += u.output_size;
  }
  check_open = true;
  if (!u.ended) return;
  check_open = false;
  framing::frame_reader::judge_check(u.stated_check, check);
  if (data->framing == framing_type::gzip) {
    framing::frame_reader::judge_length(u.stated_length, member_size);
  }
}

bool parallel_decompressor::state_type::feed(framing::cursor_type& at, bool finish) {
  if (switching) return false;  // no input until the in-order decoder starts
  switch (mode) {
    case mode_type::members:
      return feed_members(at, finish);
    case mode_type::spans:
      return feed_spans(at, finish);
    case mode_type::ordered:
      return feed_ordered(at, finish);
  }
  return false;
}

// A unit's input grows with the bytes that arrive, never ahead of them to the length a header
// states: a claim alone allocates nothing.
std::size_t parallel_decompressor::state_type::take_input(framing::cursor_type& at, decode_unit& u,
                                                          std::uint64_t want) {
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(want - u.input_size, at.in_left()));
  if (u.input.size() < u.input_size + n) {
    const auto doubled =
        static_cast<std::size_t>(std::min<std::uint64_t>(want, 2 * u.input.size()));
    u.input.reserve(std::max(u.input_size + n, doubled), u.input_size);
  }
  std::memcpy(u.input.data() + u.input_size, at.in_next(), n);
  u.input_size += n;
  at.in_used += n;
  taken += n;
  return n;
}

void parallel_decompressor::state_type::submit(decode_unit& u) {
  u.output_size = u.output_taken = 0;
  u.failure = zlib::return_code_enum::OK;
  flight += u.output_room;
  pool.submit(next);
  ++next;
  filling = false;
}

// Members that state their length become units once their bytes are in; anything else, and
// the end of the input, goes to the in-order decoder.
bool parallel_decompressor::state_type::feed_members(framing::cursor_type& at, bool finish) {
  bool moved = false;
  for (;;) {
    if (!filling) {
      if (at.in_left() == 0) {
        if (finish) to_ordered(taken == 0 ? start_type::fresh : start_type::rest, taken, next);
        return moved || switching;
      }
      if (!slot_free()) return moved;
    }
    decode_unit& u = claim_unit();
    if (!filling) {
      u.kind = decode_unit::kind_type::member;
      u.overrun_room = 0;
      u.in_at = taken;
      u.input_size = 0;
      u.input.reserve(framing::member_probe_size, 0);
      need = framing::member_probe_size;
      filling = true;
    }
    moved = take_input(at, u, need) != 0 || moved;
    if (u.input_size != need) {
      if (finish && at.in_left() == 0) {
        to_ordered(u.in_at == 0 ? start_type::fresh : start_type::rest, u.in_at, next);
        return true;
      }
      return moved;
    }
    if (need == framing::member_probe_size) {
      const std::uint64_t stated = framing::stated_member_size(u.input.data());
      if (stated < least_member || stated > max_unit_input) {
        to_ordered(u.in_at == 0 ? start_type::fresh : start_type::rest, u.in_at, next);
        return true;
      }
      need = stated;
      continue;
    }
    // The trailer's length says how much output room the member needs; a length the member
    // does not have makes it a unit that is not whole, decoded again in order. A length more than
    // its bytes could hold is wrong for certain, and goes in order at once, unallocated.
    const std::uint64_t length = framing::load_le32(u.input.data() + u.input_size - 4);
    if (length > max_unit_output || length > densest_output * u.input_size) {
      to_ordered(u.in_at == 0 ? start_type::fresh : start_type::rest, u.in_at, next);
      return true;
    }
    u.output_room = static_cast<std::size_t>(length) + 1;
    u.output.reserve(u.output_room, 0);
    u.members = members;
    submit(u);
    moved = true;
  }
}

// Spans become units once their bytes (and a little past a span that ends inside a member) are
// in; after the last, or when the stream ends short of a span, the in-order decoder goes on.
bool parallel_decompressor::state_type::feed_spans(framing::cursor_type& at, bool finish) {
  bool moved = false;
  const auto& points = data->points;
  for (;;) {
    if (!filling) {
      if (point == points.size()) {
        to_ordered(start_type::rest, taken, next);
        return true;
      }
      if (!slot_free()) return moved;
    }
    decode_unit& u = claim_unit();
    if (!filling) {
      const access_point& p = points[point];
      const bool behind = !p.member && p.bits != 0;
      const std::uint64_t first = p.in - (behind ? 1 : 0);
      std::uint64_t end = data->compressed_size, out = data->uncompressed_size - p.out;
      u.ends_at_rest = true;
      if (point + 1 != points.size()) {
        const access_point& q = points[point + 1];
        u.ends_at_rest = q.member;
        end = q.member ? q.in : std::min(q.in + span_slack, data->compressed_size);
        out = q.out - p.out;
      }
      if (p.member) ++point_members;
      u.kind = decode_unit::kind_type::span;
      u.point = &p;
      u.index = data;
      u.in_at = first;
      u.members = point_members;
      // The bytes the span shares with the one before it are kept in carry.
      const auto shared = static_cast<std::size_t>(taken - first);
      const std::size_t room = std::max<std::size_t>(static_cast<std::size_t>(end - first), shared);
      if (end - first > max_unit_input || out + 1 > max_unit_output) {
        u.input.reserve(shared, 0);
      } else {
        u.input.reserve(room, 0);
        u.output_room = static_cast<std::size_t>(out) + (u.ends_at_rest ? 1 : 0);
        u.overrun_room = u.ends_at_rest ? 0 : span_overrun;
        u.output.reserve(u.output_room + u.overrun_room, 0);
      }
      std::memcpy(u.input.data(), carry.data() + carry_size - shared, shared);
      u.input_size = shared;
      need = end - first;
      filling = true;
      if (end - first > max_unit_input || out + 1 > max_unit_output) {
        to_ordered(start_type::point, first, next);
        return true;
      }
    }
    moved = take_input(at, u, need) != 0 || moved;
    if (u.input_size != need) {
      if (finish && at.in_left() == 0) {
        to_ordered(start_type::point, u.in_at, next);
        return true;
      }
      return moved;
    }
    carry_size = std::min(carry.size(), u.input_size);
    std::memcpy(carry.data(), u.input.data() + u.input_size - carry_size, carry_size);
    ++point;
    submit(u);
    moved = true;
  }
}

// The in-order part, decoded on the caller's thread by the member decoder's walk straight into
// the caller's output: first the input of the units it decodes again, then the caller's, in one
// call of the walk per transcode, as the member decoder makes.
bool parallel_decompressor::state_type::feed_ordered(framing::cursor_type& at, bool finish) {
  bool moved = false;
  while (replay != replay_end) {
    const decode_unit& u = pool.unit(replay);
    const std::size_t before = at.out_used;
    const std::size_t n = run_walk(at, u.input.data() + replay_offset, u.input_size - replay_offset,
                                   flush_mode::no_flush);
    replay_offset += n;
    moved = moved || n != 0 || at.out_used != before;
    if (replay_offset != u.input_size) return moved;
    ++replay;
    replay_offset = 0;
  }
  const std::size_t n =
      run_walk(at, at.in_next(), at.in_left(), finish ? flush_mode::finish : flush_mode::no_flush);
  at.in_used += n;
  taken += n;
  done = walk.done;
  return false;
}

// One call of the walk on in, its output at the cursor; returns the input it used.
std::size_t parallel_decompressor::state_type::run_walk(framing::cursor_type& at, const element* in,
                                                        std::size_t size, flush_mode flush) {
  transcode_result r{};
  try {
    r = walk.transcode(const_element_array(in, size), element_array(at.out_next(), at.out_left()),
                       flush);
  } catch (const zlib_error&) {
    // Input that ends inside the trailer of a member entered mid-way: its check value, once in,
    // is judged first, as the member decoder judges it as soon as its four bytes are in.
    if (walk.deferred && walk.reader.stage() == framing::frame_reader::stage_type::trailer &&
        walk.reader.check_in()) {
      judge_resumed_member();
    }
    throw;
  }
  const auto out = static_cast<std::size_t>(r.out_last + 1);
  at.out_used += out;
  returned += out;
  if (walk.member_ended) judge_resumed_member();
  return static_cast<std::size_t>(r.in_last + 1);
}

// The member an index's point entered mid-way: its check value combines the spans' before it
// with the walk's since the point. The members after it are the walk's own to judge.
void parallel_decompressor::state_type::judge_resumed_member() {
  const framing_type framing = data->framing;
  walk.member_ended = false;
  walk.deferred = false;
  if (framing == framing_type::raw) return;
  const zlib::parallel::checksum_type& sum = framing == framing_type::zlib
                                                 ? zlib::parallel::adler32_checksum
                                                 : zlib::parallel::crc32_checksum;
  check = check_open ? sum.combine(check, walk.check, walk.size) : walk.check;
  member_size += walk.size;
  check_open = false;
  framing::frame_reader::judge_check(walk.reader.stored_check(), check);
  if (framing == framing_type::gzip && walk.reader.done()) {
    framing::frame_reader::judge_length(walk.reader.stored_length(), member_size);
  }
}

// A member whose stated length was wrong: it and every unit after it are decoded again, in
// order, from its first byte.
void parallel_decompressor::state_type::fall_back(const decode_unit& u) {
  const std::uint64_t from = head;
  // Every unit's input from it on: those submitted, the one being filled, or those a switch
  // already waits to decode again.
  const std::uint64_t to = switching ? replay_end : next + (filling ? 1 : 0);
  pool.cancel();  // the units after it were cut on a wrong length
  next = head;
  switching = false;
  to_ordered(u.in_at == 0 ? start_type::fresh : start_type::rest, u.in_at, from);
  replay_end = to;
  filling = false;
}

// Decides where the in-order decoder starts, reading first the input of units replay_from
// onwards (up to the one being filled); it starts once every unit before them is returned.
void parallel_decompressor::state_type::to_ordered(start_type where, std::uint64_t position,
                                                   std::uint64_t replay_from) {
  switching = true;
  start = where;
  start_at = position;
  replay = replay_from;
  replay_end = next + (filling ? 1 : 0);
  replay_offset = 0;
  next = replay_from;  // units from here on are input only
  filling = false;
}

void parallel_decompressor::state_type::begin_ordered() {
  switching = false;
  mode = mode_type::ordered;
  walk.deferred = false;
  switch (start) {
    case start_type::fresh:
      walk.open(window_bits, header);
      break;
    case start_type::rest:
      walk.open(window_bits, header);
      if (data == nullptr) {
        walk.start_at_rest(framing_type::gzip, start_at, returned, members);
      } else {
        walk.start_at_rest(data->framing, start_at, returned,
                           data->framing == framing_type::gzip ? point_members : 1);
      }
      break;
    case start_type::point: {
      const access_point& p = *pool.unit(replay).point;
      const bool behind = !p.member && p.bits != 0;
      walk.open_at(*data, p, behind ? pool.unit(replay).input.data()[0] : element{0});
      if (p.in != 0) walk.member_count = point_members;
      replay_offset = behind ? 1 : 0;
      // Inside a member its check value is the spans' before it combined with the walk's.
      walk.deferred = !p.member;
      break;
    }
  }
}

element_count parallel_decompressor::total_in() const {
  if (!is_open()) throw constraint_error("parallel_decompressor is closed");
  return static_cast<element_count>(state->taken);
}

element_count parallel_decompressor::total_out() const {
  if (!is_open()) throw constraint_error("parallel_decompressor is closed");
  return static_cast<element_count>(state->returned);
}

bool parallel_decompressor::finished() const { return is_open() && state->done; }

void parallel_decompressor::close() {
  if (!state) return;
  state->open = false;
  state->pool.release();
}

}  // namespace wrenfold::coders
