// The verdicts on a whole stream that every decoder of the family words alike: input that stops
// short (and where), trailing data (and from which byte), output past the caller's limit; and the
// first guess at a stream's decoded size. Private to the libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <wrenfold/coders.hpp>

#include "frame-reader.hpp"

namespace wrenfold::coders::framing {

/// Where input that stops in a stage stops, for the truncation message ("inside a gzip header").
const char* truncated_where(frame_reader::stage_type stage) noexcept;

/// BUF_ERROR "truncated input: it ends <where> of member <member>".
[[noreturn]] void raise_truncated(const char* where, std::uint64_t member);
/// BUF_ERROR "truncated input: it is empty".
[[noreturn]] void raise_empty();
/// BUF_ERROR for a file (a random access source) that gives no bytes at offset, before the end
/// at size that it promised: it shrank, or its source reads short.
[[noreturn]] void raise_source_short(std::uint64_t offset, std::uint64_t size);
/// DATA_ERROR naming the input byte, counted from the start of the stream, where trailing data
/// starts.
[[noreturn]] void raise_trailing(std::uint64_t position);
/// output_limit_error for a one-shot decompression whose output would pass max_output.
[[noreturn]] void raise_output_limit(std::size_t max_output);

/// A first guess at the decoded size of data: a gzip file's last four bytes hold its last
/// member's size modulo 2^32 (one more byte, so that the end shows without another call); other
/// data starts at four times its size. Deflate expands at most 1032 to 1, so a lying trailer
/// cannot make the guess larger than the data could decode to.
std::size_t decoded_size_guess(const_element_array data) noexcept;

}  // namespace wrenfold::coders::framing
