// The index builder: the member walk with a point recorder watching it, and the head and tail
// of the input kept for the index's check value; build_index drives one over a whole file.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <wrenfold/gzip-index.hpp>

#include "errors.hpp"
#include "index-data.hpp"
#include "member-walk.hpp"
#include "point-recorder.hpp"

namespace wrenfold::coders {

namespace {

constexpr std::uint64_t least_spacing = 64 * 1024;

void require_valid(const index_options& options) {
  if (options.spacing < least_spacing) {
    throw constraint_error("index_options: spacing " + std::to_string(options.spacing) +
                           " under 65536");
  }
}

[[noreturn]] void fail_closed() { throw constraint_error("index_builder is closed"); }

}  // namespace

struct index_builder::state_type {
  explicit state_type(const engine_type& engine) : walk(engine) { walk.recorder = &recorder; }

  /// Keeps the input just consumed where the check value needs it: the file's first bytes, and
  /// its last ones in a ring.
  void keep_input(const element* data, std::size_t size) noexcept {
    const std::uint64_t before = walk.consumed - size;
    if (before < fingerprint_span) {
      const auto part = std::min<std::size_t>(size, fingerprint_span - before);
      std::memcpy(head.data() + before, data, part);
    }
    if (size > fingerprint_span) {
      data += size - fingerprint_span;
      size = fingerprint_span;
    }
    // Into the ring at the place of its input position, in at most two pieces.
    const auto at = static_cast<std::size_t>((walk.consumed - size) % fingerprint_span);
    const std::size_t first = std::min(size, fingerprint_span - at);
    std::memcpy(tail.data() + at, data, first);
    std::memcpy(tail.data(), data + first, size - first);
  }

  member_walk walk;
  point_recorder recorder;
  int window_bits = zlib::default_window_bits;
  std::array<element, fingerprint_span> head{};
  std::array<element, fingerprint_span> tail{};  ///< byte at input position p at p % span
};

index_builder::index_builder(const engine_type& engine) : engine_(&engine) {}
index_builder::~index_builder() = default;

void index_builder::inflate_init(const index_options& options) {
  require_valid(options);
  member_walk::require_valid_open(*engine_, options.window_bits, options.header);
  if (!state) state = std::make_unique<state_type>(*engine_);
  state->walk.open_now = false;
  state->recorder.start(options.spacing, options.window_bits);
  state->window_bits = options.window_bits;
  state->walk.open(options.window_bits, options.header);
}

bool index_builder::is_open() const { return state && state->walk.open_now; }

transcode_result index_builder::transcode(const_element_array in_data, element_array out_data,
                                          flush_mode flush) {
  framing::require_some_room(in_data, out_data);
  if (!is_open()) fail_closed();
  framing::require_valid(flush);
  const std::uint64_t before = state->walk.consumed;
  const transcode_result result = state->walk.transcode(in_data, out_data, flush);
  state->keep_input(in_data.data(), static_cast<std::size_t>(state->walk.consumed - before));
  return result;
}

element_count index_builder::total_in() const {
  if (!is_open()) fail_closed();
  return static_cast<element_count>(state->walk.consumed);
}

element_count index_builder::total_out() const {
  if (!is_open()) fail_closed();
  return static_cast<element_count>(state->walk.produced);
}

bool index_builder::finished() const { return state && state->walk.done; }

void index_builder::close() {
  if (!state) return;
  state->walk.open_now = false;
  state->walk.done = false;
  state->walk.inflater.reset();
}

gzip_index index_builder::index() const {
  if (!finished()) throw constraint_error("index_builder: the stream is not finished");
  const member_walk& walk = state->walk;
  auto data = std::make_shared<index_data>();
  data->framing = walk.reader.framing();
  data->window_bits = state->window_bits;
  data->compressed_size = walk.consumed;
  data->uncompressed_size = walk.produced;
  // The tail as the file's last bytes in order.
  const auto span =
      static_cast<std::size_t>(std::min<std::uint64_t>(walk.consumed, fingerprint_span));
  std::array<element, fingerprint_span> last{};
  for (std::size_t i = 0; i != span; ++i) {
    last[i] = state->tail[(walk.consumed - span + i) % fingerprint_span];
  }
  data->fingerprint = fingerprint_of(state->head.data(), last.data(), walk.consumed);
  data->has_fingerprint = true;
  // The recorder's points are copied, so that index() may be called again.
  point_recorder copy = state->recorder;
  copy.finish(*data);
  return gzip_index(std::move(data));
}

gzip_index build_index(const random_access_source& file, const index_options& options,
                       const engine_type& engine) {
  index_builder builder(engine);
  builder.inflate_init(options);
  constexpr std::size_t chunk = 256 * 1024;
  std::vector<element> in(chunk);
  std::vector<element> out(chunk);
  const std::uint64_t size = file.size();
  std::uint64_t position = 0;
  std::size_t filled = 0;
  std::size_t used = 0;
  while (!builder.finished()) {
    if (used == filled && position < size) {
      filled = file.read_at(position, in);
      position += filled;
      used = 0;
    }
    const bool last = position >= size;
    const auto [in_last, out_last] =
        builder.transcode(const_element_array(in.data() + used, filled - used), out,
                          last ? flush_mode::finish : flush_mode::no_flush);
    used = static_cast<std::size_t>(in_last + 1) + used;
    static_cast<void>(out_last);
  }
  return builder.index();
}

}  // namespace wrenfold::coders
