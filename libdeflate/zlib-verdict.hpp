// A second opinion from zlib on raw deflate data that libdeflate refused, for the verdicts
// libdeflate cannot give: it says only that the data is bad, never whether the input stops short
// of the stream's end (truncation, BUF_ERROR) or holds an error (corruption, DATA_ERROR), nor
// where. zlib's streaming decoder tells them apart. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <wrenfold/coders.hpp>

namespace wrenfold::coders::libdeflate {

enum class zlib_verdict : std::uint8_t {
  truncated,     ///< the data ends inside the stream
  exceeds_room,  ///< the stream decodes to more than the room allowed
  complete,      ///< zlib decodes the whole stream: the engines disagree
};

/// Decodes the raw deflate stream at in[0 .. size) with zlib (a 32 KiB window), through a small
/// scratch buffer, until zlib's verdict or more than `room` bytes of output. Corrupt data is the
/// zlib_error that zlib's decoder raises, with code DATA_ERROR and zlib's text, as
/// zlib::decompress reports it; the other verdicts are returned.
zlib_verdict judge_with_zlib(const element* in, std::size_t size, std::size_t room);

}  // namespace wrenfold::coders::libdeflate
