// The index builder: the member walk with a point recorder watching it, and the head and tail
// of the input kept for the index's check value; build_index drives one over a whole file.
#include <string>
#include <wrenfold/gzip-index.hpp>

#include "errors.hpp"
#include "fingerprint-capture.hpp"
#include "index-data.hpp"
#include "member-walk.hpp"
#include "point-recorder.hpp"
#include "stream-verdicts.hpp"

namespace wrenfold::coders {

namespace {

// The single refusal for queries and steps on a builder that is not open.
[[noreturn]] void fail_closed() { throw constraint_error("index_builder is closed"); }

}  // namespace

// Owned through a unique_ptr, so its address never moves and the walk's pointer to the recorder
// beside it stays valid as long as the state lives.
struct index_builder::state_type {
  explicit state_type(const engine_type& engine) : walk(engine) { walk.recorder = &recorder; }

  member_walk walk;
  point_recorder recorder;
  int window_bits = zlib::default_window_bits;
  framing::fingerprint_capture input;  ///< the input's ends, for the index's check value
};

index_builder::index_builder(const engine_type& engine) : engine_(&engine) {}
index_builder::~index_builder() = default;

// Options are checked before any state is touched, so a refused call leaves an earlier builder as
// it was. The state is made on the first open and reused by later ones.
void index_builder::inflate_init(const index_options& options) {
  require_spacing(options.spacing, "index_options");
  member_walk::require_valid_open(*engine_, options.window_bits, options.header);
  if (!state) state = std::make_unique<state_type>(*engine_);
  state->walk.open_now = false;
  state->recorder.start(options.spacing, options.window_bits);
  state->window_bits = options.window_bits;
  state->input.reset();
  state->walk.open(options.window_bits, options.header);
}

bool index_builder::is_open() const { return state && state->walk.open_now; }

transcode_result index_builder::transcode(const_element_array in_data, element_array out_data,
                                          flush_mode flush) {
  framing::require_some_room(in_data, out_data);
  if (!is_open()) fail_closed();
  framing::require_valid(flush);
  // The bytes the walk consumed in this call are always a prefix of in_data. For example, consumed
  // going from 100 to 164 hands the first 64 bytes of in_data to the fingerprint capture.
  const std::uint64_t before = state->walk.consumed;
  const transcode_result result = state->walk.transcode(in_data, out_data, flush);
  state->input.take(in_data.data(), static_cast<std::size_t>(state->walk.consumed - before));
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

// Keeps the state, including the recorder and the captured ends, and drops only the inflater;
// finished() turns false, so index() refuses until a new stream completes.
void index_builder::close() {
  if (!state) return;
  state->walk.open_now = false;
  state->walk.done = false;
  state->walk.inflater.reset();
}

// Refused until the walk has reached done; sizes, framing and check value come from the walk and
// the capture.
gzip_index index_builder::index() const {
  if (!finished()) throw constraint_error("index_builder: the stream is not finished");
  const member_walk& walk = state->walk;
  auto data = std::make_shared<index_data>();
  data->framing = walk.reader.framing();
  data->window_bits = state->window_bits;
  data->compressed_size = walk.consumed;
  data->uncompressed_size = walk.produced;
  data->fingerprint = state->input.value();
  data->has_fingerprint = true;
  // The recorder's points are copied, so that index() may be called again.
  point_recorder copy = state->recorder;
  copy.finish(*data);
  return gzip_index(std::move(data));
}

// Reads the file in 256 KiB chunks and refills only once a chunk is used up; finish is asked for
// once the last byte has been read. The output is discarded, since only the recorded points
// matter.
gzip_index build_index(const random_access_source& file, const index_options& options,
                       const engine_type& engine) {
  index_builder builder(engine);
  builder.inflate_init(options);
  constexpr std::size_t chunk = std::size_t{256} * 1024;
  std::vector<element> in(chunk);
  std::vector<element> out(chunk);
  const std::uint64_t size = file.size();
  std::uint64_t position = 0;
  std::size_t filled = 0;
  std::size_t used = 0;
  while (!builder.finished()) {
    if (used == filled && position < size) {
      filled = file.read_at(position, in);
      // None before the end: the file shrank, or its source reads short; nothing more comes.
      if (filled == 0) framing::raise_source_short(position, size);
      position += filled;
      used = 0;
    }
    const bool last = position >= size;
    const auto [in_last, out_last] =
        builder.transcode(const_element_array(in.data() + used, filled - used), out,
                          last ? flush_mode::finish : flush_mode::no_flush);
    // in_last indexes the slice from 0, so in_last + 1 bytes were taken. A slice of 1000 with 600
    // taken gives in_last 599, and used advances by 600.
    used = static_cast<std::size_t>(in_last + 1) + used;
    static_cast<void>(out_last);
  }
  return builder.index();
}

}  // namespace wrenfold::coders
