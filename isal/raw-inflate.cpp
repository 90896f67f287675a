// One isal_inflate call on raw deflate data, with the bytes its bit buffer holds beyond what the
// stream has used given back to the caller.
#include "raw-inflate.hpp"

#include <algorithm>

#include "errors.hpp"

namespace wrenfold::coders::isal {

namespace {

const char* verdict(int isal_result) {
  switch (isal_result) {
    case ISAL_INVALID_BLOCK:
      return "ISA-L: invalid block";
    case ISAL_INVALID_SYMBOL:
      return "ISA-L: invalid symbol";
    case ISAL_INVALID_LOOKBACK:
      return "ISA-L: invalid distance too far back";
    default:
      return "ISA-L: invalid deflate data";
  }
}

}  // namespace

void raw_inflate::open(int bits) noexcept {
  window_bits = static_cast<std::uint32_t>(bits);
  isal_inflate_init(&state);
  state.crc_flag = ISAL_DEFLATE;
  state.hist_bits = window_bits;
  produced = 0;
}

void raw_inflate::reset() noexcept {
  isal_inflate_reset(&state);
  state.crc_flag = ISAL_DEFLATE;
  state.hist_bits = window_bits;
  produced = 0;
  taken = 0;
  last_boundary = 0;
}

void raw_inflate::resume(const element* window, std::size_t window_size, unsigned bits,
                         element byte) noexcept {
  reset();
  // ISA-L keeps the dictionary in its own history buffer (a copy, so the window is only read);
  // it takes one only before the first call of a stream, which reset() has made this.
  const std::size_t room = std::size_t{1} << window_bits;
  if (window_size > room) {
    window += window_size - room;
    window_size = room;
  }
  if (window_size != 0) {
    isal_inflate_set_dict(&state, const_cast<element*>(window),  // NOLINT: only read
                          static_cast<std::uint32_t>(window_size));
  }
  // The boundary's unread bits become ISA-L's bit buffer, from which it reads the next block's
  // header (the state after a reset); they count as one byte used, so that the place of the
  // resume is 8 - bits bits into the input that stream has seen.
  if (bits != 0) {
    state.read_in = static_cast<std::uint64_t>(byte >> (8 - bits));
    state.read_in_length = static_cast<std::int32_t>(bits);
    taken = 1;
    last_boundary = 8 - bits;
  }
}

raw_inflater::step_type raw_inflate::step(const element* in, std::size_t in_size, element* out,
                                          std::size_t out_size) {
  state.next_in = const_cast<element*>(in_size == 0 ? spare : in);  // NOLINT: only read
  state.avail_in = static_cast<std::uint32_t>(in_size);
  state.next_out = out_size == 0 ? spare : out;
  state.avail_out = static_cast<std::uint32_t>(out_size);
  // ISA-L's 32-bit count of the output bounds its distances: kept from wrapping past 4 GiB, where
  // it would refuse distances into the output it has written.
  constexpr std::uint32_t far_enough = std::uint32_t{1} << 30;
  state.total_out = static_cast<std::uint32_t>(std::min<std::uint64_t>(produced, far_enough));
  const int result = isal_inflate(&state);
  if (result < 0) framing::raise(zlib::return_code_enum::DATA_ERROR, verdict(result));
  std::uint32_t consumed = static_cast<std::uint32_t>(in_size) - state.avail_in;
  const std::uint32_t written = static_cast<std::uint32_t>(out_size) - state.avail_out;
  const bool input_done =
      state.block_state == ISAL_BLOCK_INPUT_DONE || state.block_state == ISAL_BLOCK_FINISH;
  // isal_inflate loads up to 8 bytes ahead into its bit buffer, past the end of the stream too.
  // Whole bytes there that the stream has not used go back to the caller at every call: by the
  // end of the stream the caller must still hold them. They are kept only while nothing else
  // came of the call (ISA-L needs more bits for its next symbol), one byte at least, so that the
  // call still makes progress; and never while ISA-L holds later bytes of a block header apart.
  if (state.read_in_length >= 8 && state.tmp_in_size == 0) {
    std::uint32_t back = std::min(static_cast<std::uint32_t>(state.read_in_length) / 8, consumed);
    if (!input_done && written == 0) back = std::min(back, consumed == 0 ? 0 : consumed - 1);
    if (back != 0) {
      state.read_in_length -= static_cast<std::int32_t>(8 * back);
      const auto kept = static_cast<unsigned>(state.read_in_length);
      state.read_in &= kept == 0 ? 0 : (~std::uint64_t{0} >> (64 - kept));
      state.next_in -= back;
      state.avail_in += back;
      consumed -= back;
    }
  }
  produced += written;
  taken += consumed;
  return {consumed, written, state.block_state == ISAL_BLOCK_FINISH};
}

raw_inflater::step_type raw_inflate::step_to_boundary(const element* in, std::size_t in_size,
                                                      element* out, std::size_t out_size) {
  raw_inflater::step_type result = step(in, in_size, out, out_size);
  // isal_inflate ends between blocks only when it runs out of input there: it then stands at a
  // new header (ISAL_BLOCK_NEW_HDR), or has begun one it could not finish (ISAL_BLOCK_HDR): its
  // bit buffer put back as it was at the header's start and the header's bytes so far held
  // apart, counted as used. Either way with nothing of the block before still to deliver.
  const bool between_blocks =
      (state.block_state == ISAL_BLOCK_NEW_HDR || state.block_state == ISAL_BLOCK_HDR) &&
      state.tmp_out_valid == state.tmp_out_processed && state.write_overflow_len == 0 &&
      state.copy_overflow_length == 0;
  if (!between_blocks) return result;
  const auto held = static_cast<std::uint64_t>(state.tmp_in_size);
  const auto buffered = static_cast<std::uint64_t>(state.read_in_length);
  const std::uint64_t place = 8 * (taken - held) - buffered;
  // A boundary reported before (or where the stream started) is not told again: the call began
  // there and could not finish the header, whose bytes ISA-L keeps so that the next call goes on.
  if (place == last_boundary) return result;
  // The whole bytes ISA-L holds past the boundary go back to the caller, who must be able to
  // pass them again: only bytes of this call can; else the boundary goes unreported.
  const std::uint64_t back = held + buffered / 8;
  if (back > result.in_used) return result;
  const auto kept = static_cast<unsigned>(buffered % 8);
  state.tmp_in_size = 0;
  state.read_in_length = static_cast<std::int32_t>(kept);
  state.read_in &= (std::uint64_t{1} << kept) - 1;
  state.block_state = ISAL_BLOCK_NEW_HDR;
  state.next_in -= back;
  state.avail_in += static_cast<std::uint32_t>(back);
  result.in_used -= back;
  taken -= back;
  last_boundary = place;
  result.boundary = true;
  result.bits = kept;
  return result;
}

}  // namespace wrenfold::coders::isal
