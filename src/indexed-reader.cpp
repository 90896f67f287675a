// Reads of any range through an index: each read takes a decoding context from the reader's
// pool (the member walk, its input buffer, where it stands), starts it at the nearest access
// point unless a context already stands between that point and the read, decodes up to the
// range and through it, and gives the context back so that the next read of what follows goes
// straight on.
#include <algorithm>
#include <mutex>
#include <string>
#include <wrenfold/gzip-index.hpp>

#include "errors.hpp"
#include "index-data.hpp"
#include "member-walk.hpp"
#include "stream-verdicts.hpp"

namespace wrenfold::coders {

namespace {

constexpr std::size_t input_chunk = std::size_t{64} * 1024;
constexpr std::size_t skip_chunk = std::size_t{32} * 1024;
constexpr std::size_t idle_contexts = 16;  ///< more are freed when their read ends

[[noreturn]] void fail_size_mismatch(const char* what) {
  framing::raise(zlib::return_code_enum::DATA_ERROR,
                 std::string("the file decodes to ") + what + " than its index says");
}

// One decoder, reading on from where it stands.
struct context_type {
  explicit context_type(const engine_type& engine)
      : walk(engine), in(input_chunk), skip(skip_chunk) {}

  member_walk walk;
  std::vector<element> in;
  std::size_t in_used = 0;
  std::size_t in_filled = 0;
  std::uint64_t in_next = 0;  ///< the file position after in's bytes
  bool ready = false;         ///< stands at `position`, and may go on from there
  bool has_held = false;      ///< a byte decoded past the last read waits in held
  element held = 0;
  std::vector<element> skip;  ///< where output before a read's range goes

  /// The output position of the next byte a read gets.
  std::uint64_t position() const noexcept { return walk.produced - (has_held ? 1 : 0); }
};

}  // namespace

struct indexed_reader::state_type {
  const random_access_source* file = nullptr;
  std::shared_ptr<const gzip_index> index;
  const engine_type* engine = nullptr;
  const index_data* data = nullptr;
  std::uint64_t file_size = 0;
  std::mutex pool_mutex;
  std::vector<std::unique_ptr<context_type>> pool;  ///< idle contexts, guarded by pool_mutex

  std::unique_ptr<context_type> take(std::uint64_t offset, std::uint64_t point_out);
  void give_back(std::unique_ptr<context_type> context);
  void start(context_type& context, const access_point& point) const;
  void refill(context_type& context) const;
  std::size_t decode(context_type& context, element* out, std::size_t size) const;
  void finish_stream(context_type& context) const;
  void peek(context_type& context) const;
};

indexed_reader::indexed_reader(const random_access_source& file,
                               std::shared_ptr<const gzip_index> index, const engine_type& engine)
    : state(std::make_unique<state_type>()) {
  if (!index) throw constraint_error("indexed_reader: no index");
  member_walk::require_valid_open(engine, index->data().window_bits,
                                  start_modes[static_cast<std::size_t>(index->data().framing)]);
  state->file = &file;
  state->engine = &engine;
  state->data = &index->data();
  state->file_size = file.size();
  state->index = std::move(index);
  const index_data& data = *state->data;
  if (state->file_size != data.compressed_size) {
    throw constraint_error("indexed_reader: the file is " + std::to_string(state->file_size) +
                           " bytes, the index was made for one of " +
                           std::to_string(data.compressed_size));
  }
  if (data.has_fingerprint && file_fingerprint(file) != data.fingerprint) {
    throw constraint_error(
        "indexed_reader: the file's first and last bytes differ from those of the file the "
        "index was made for");
  }
}

indexed_reader::~indexed_reader() = default;

std::uint64_t indexed_reader::size() const noexcept { return state->data->uncompressed_size; }

std::size_t indexed_reader::read_at(std::uint64_t offset, element_array out) const {
  const std::uint64_t total = state->data->uncompressed_size;
  if (offset >= total || out.empty()) return 0;
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(out.length(), total - offset));
  const auto& points = state->data->points;
  // The last point at or before offset; the first lies at 0.
  const auto after =
      std::upper_bound(points.begin(), points.end(), offset,
                       [](std::uint64_t at, const access_point& point) { return at < point.out; });
  const access_point& point = *(after - 1);
  std::unique_ptr<context_type> context = state->take(offset, point.out);
  if (!context->ready || context->position() > offset || context->position() < point.out) {
    state->start(*context, point);
  }
  // A failing read leaves its context unready, so that nothing goes on from a broken place.
  context->ready = false;
  while (context->position() < offset) {
    const auto part = static_cast<std::size_t>(
        std::min<std::uint64_t>(offset - context->position(), context->skip.size()));
    state->decode(*context, context->skip.data(), part);
  }
  state->decode(*context, out.data(), size);
  if (offset + size == total) {
    state->finish_stream(*context);
  } else {
    state->peek(*context);
  }
  context->ready = true;
  state->give_back(std::move(context));
  return size;
}

std::unique_ptr<context_type> indexed_reader::state_type::take(std::uint64_t offset,
                                                               std::uint64_t point_out) {
  {
    const std::lock_guard lock(pool_mutex);
    if (!pool.empty()) {
      // The context that stands nearest before offset past the point, else the last one.
      auto best = pool.end() - 1;
      std::uint64_t best_position = 0;
      for (auto at = pool.begin(); at != pool.end(); ++at) {
        const std::uint64_t position = (*at)->position();
        if ((*at)->ready && position <= offset && position >= point_out &&
            position >= best_position) {
          best = at;
          best_position = position;
        }
      }
      std::unique_ptr<context_type> context = std::move(*best);
      pool.erase(best);
      return context;
    }
  }
  return std::make_unique<context_type>(*engine);
}

void indexed_reader::state_type::give_back(std::unique_ptr<context_type> context) {
  const std::lock_guard lock(pool_mutex);
  if (pool.size() < idle_contexts) pool.push_back(std::move(context));
}

void indexed_reader::state_type::start(context_type& context, const access_point& point) const {
  element byte = 0;
  if (!point.member && point.bits != 0 &&
      file->read_at(point.in - 1, element_array(&byte, 1)) != 1) {
    framing::raise(zlib::return_code_enum::BUF_ERROR, "truncated input: the file ends early");
  }
  context.walk.open_at(*data, point, byte);
  context.in_used = 0;
  context.in_filled = 0;
  context.in_next = point.in;
  context.has_held = false;
}

// The next bytes of the file into the context's input. A source that gives none before its end
// broke its word (it shrank, or reads short): decoding could only wait for bytes that never come.
void indexed_reader::state_type::refill(context_type& context) const {
  context.in_filled = file->read_at(context.in_next, context.in);
  if (context.in_filled == 0) framing::raise_source_short(context.in_next, file_size);
  context.in_next += context.in_filled;
  context.in_used = 0;
}

// Decodes exactly size bytes into out (a held byte first), refilling input as needed.
std::size_t indexed_reader::state_type::decode(context_type& context, element* out,
                                               std::size_t size) const {
  std::size_t given = 0;
  if (context.has_held && size != 0) {
    out[given++] = context.held;
    context.has_held = false;
  }
  member_walk& walk = context.walk;
  while (given != size) {
    if (context.in_used == context.in_filled && context.in_next < file_size) refill(context);
    const bool last = context.in_next >= file_size;
    const std::uint64_t consumed = walk.consumed;
    const std::uint64_t produced = walk.produced;
    walk.transcode(const_element_array(context.in.data() + context.in_used,
                                       context.in_filled - context.in_used),
                   element_array(out + given, size - given),
                   last ? flush_mode::finish : flush_mode::no_flush);
    context.in_used += static_cast<std::size_t>(walk.consumed - consumed);
    given += static_cast<std::size_t>(walk.produced - produced);
    if (walk.done || (walk.consumed == consumed && walk.produced == produced)) {
      if (given != size) fail_size_mismatch("fewer bytes");
    }
  }
  return given;
}

// After a read that ends where a member might: one byte further, so that a member read from
// its first byte to its last has its trailer checked. The byte is kept for the next read.
void indexed_reader::state_type::peek(context_type& context) const {
  if (context.walk.unchecked || context.has_held) return;
  element byte = 0;
  decode(context, &byte, 1);
  context.held = byte;
  context.has_held = true;
}

// After a read that ends with the data: the rest of the file, trailers, padding and all, so
// that every verdict a whole decoding would give is given.
void indexed_reader::state_type::finish_stream(context_type& context) const {
  member_walk& walk = context.walk;
  element spare = 0;
  while (!walk.done) {
    if (context.in_used == context.in_filled && context.in_next < file_size) refill(context);
    const std::uint64_t consumed = walk.consumed;
    walk.transcode(const_element_array(context.in.data() + context.in_used,
                                       context.in_filled - context.in_used),
                   element_array(&spare, 1),
                   context.in_next >= file_size ? flush_mode::finish : flush_mode::no_flush);
    context.in_used += static_cast<std::size_t>(walk.consumed - consumed);
    if (walk.produced != data->uncompressed_size) fail_size_mismatch("more bytes");
  }
}

}  // namespace wrenfold::coders
