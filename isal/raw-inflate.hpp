// ISA-L's raw deflate decoder as the ISA-L coder and the ISA-L engine both drive it: one step
// over the caller's bytes, which never keeps a byte past the end of the stream.
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <wrenfold/coders-engine.hpp>

namespace wrenfold::coders::isal {

class raw_inflate {
 public:
  /// A new stream with a window of 2^window_bits bytes; allocates nothing (the state is inline).
  void open(int window_bits) noexcept;
  /// A new stream with the same window.
  void reset() noexcept;
  /// Decodes what it can; corrupt data is a zlib_error with code DATA_ERROR and ISA-L's verdict.
  raw_inflater::step_type step(const element* in, std::size_t in_size, element* out,
                               std::size_t out_size);
  /// step(), reporting a boundary between blocks when the call ends at one not reported before,
  /// as raw_inflater::inflate_to_boundary describes.
  raw_inflater::step_type step_to_boundary(const element* in, std::size_t in_size, element* out,
                                           std::size_t out_size);
  /// A new stream at a boundary, as raw_inflater::resume describes; allocates nothing.
  void resume(const element* window, std::size_t window_size, unsigned bits, element byte) noexcept;

 private:
  inflate_state state{};
  std::uint32_t window_bits = 15;
  std::uint64_t produced = 0;  ///< output of the stream so far
  std::uint64_t taken = 0;     ///< input the stream has used so far, as the steps told
  /// Where the last boundary reported lies, in bits from the start of the stream's input (the
  /// start itself, or the place of a resume, counts as reported).
  std::uint64_t last_boundary = 0;
  element spare[1]{};  ///< isal_inflate takes an address even for no bytes; never used
};

}  // namespace wrenfold::coders::isal
