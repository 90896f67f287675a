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
  return {consumed, written, state.block_state == ISAL_BLOCK_FINISH};
}

}  // namespace wrenfold::coders::isal
