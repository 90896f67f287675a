// Member decoding on any engine: the member walk (member-walk.hpp) behind the coder contract.
#include <wrenfold/coders-engine.hpp>

#include "errors.hpp"
#include "member-walk.hpp"

namespace wrenfold::coders {

namespace {
// header() returns a reference, so when no state exists yet it needs an object that outlives every
// call; this default-constructed header is that object.
const zlib::gzip_header no_header{};
}  // namespace

// The state adds nothing to member_walk, which does all the decoding; the class only keeps it
// behind a pointer that is created lazily.
struct basic_member_decoder::state_type : member_walk {
  using member_walk::member_walk;
};

raw_inflater::~raw_inflater() = default;
raw_deflater::~raw_deflater() = default;

basic_member_decoder::basic_member_decoder(const engine_type& engine) noexcept : engine_(&engine) {}

basic_member_decoder::~basic_member_decoder() = default;

void basic_member_decoder::inflate_init(int window, zlib::header_type header) {
  // Validation comes first, so a refused open throws before anything is touched and leaves any
  // earlier state exactly as it was.
  member_walk::require_valid_open(*engine_, window, header);
  // The state is made on the first init only; later inits and close keep it and reopen the same
  // walk.
  if (!state) state = std::make_unique<state_type>(*engine_);
  state->open(window, header);
}

bool basic_member_decoder::is_open() const { return state && state->open_now; }

namespace {
[[noreturn]] void fail_closed() { throw constraint_error("member_decoder is closed"); }
}  // namespace

element_count basic_member_decoder::total_in() const {
  if (!is_open()) fail_closed();
  return static_cast<element_count>(state->consumed);
}

element_count basic_member_decoder::total_out() const {
  if (!is_open()) fail_closed();
  return static_cast<element_count>(state->produced);
}

bool basic_member_decoder::finished() const { return state && state->done; }

// Close keeps the state: done is cleared so finished() reads false, while member_count and fields
// stay, so members() and header() still describe the last stream.
void basic_member_decoder::close() {
  if (!state) return;
  state->open_now = false;
  state->done = false;
  state->inflater.reset();
}

element_count basic_member_decoder::members() const { return state ? state->member_count : 0; }

const zlib::gzip_header& basic_member_decoder::header() const {
  return state ? state->fields : no_header;
}

transcode_result basic_member_decoder::transcode(const_element_array in_data,
                                                 element_array out_data, flush_mode flush) {
  // Arguments are checked before the closed check, so both arrays empty is refused even on a
  // closed decoder.
  framing::require_some_room(in_data, out_data);
  if (!is_open()) fail_closed();
  framing::require_valid(flush);
  return state->transcode(in_data, out_data, flush);
}

}  // namespace wrenfold::coders
