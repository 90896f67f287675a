// The parallel decompressor held to the member decoder: both read a stream, and the parallel
// one must give the same verdict and the same bytes (or, when the stream fails, no more than the
// member decoder returns before it fails), for several thread counts and ways of handing the
// data over. Shared by the tests of our own files and of the peers'.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-parallel-decompressor.hpp>
#include <wrenfold/gzip-index.hpp>

#include "interop.hpp"
#include "support.hpp"

namespace wrenfold::testing {

namespace same_as_member_decoder {

namespace zl = coders::zlib;
namespace wc = coders;
using wc::element;
using zl::header_type;

inline const unsigned thread_counts[] = {1, 2, 3, 8};
inline const drive_options chunkings[] = {
    {},
    {.in_chunk = 5000, .out_chunk = 7000, .seed = 3},
    {.in_chunk = 1 << 20, .out_chunk = 4096},
};

// What a decoder made of a stream: the output it returned, and the verdict it ended with.
struct outcome {
  bytes output;
  std::string error;  // empty: the stream decoded to its end
};

inline outcome decode(wc::coder_interface& decoder, std::span<const element> input,
                      const drive_options& options) {
  drive_state state;
  try {
    drive(decoder, input, options, state);
  } catch (const zl::zlib_error& error) {
    return {std::move(state.output), error.what()};
  }
  EXPECT_TRUE(decoder.finished());
  EXPECT_FALSE(state.stalled);
  return {std::move(state.output), {}};
}

// The member decoder's reading, fed one byte at a time when the stream fails, so that its
// output is all it returns before the verdict.
inline outcome reference(const wc::engine_type& engine, std::span<const element> input,
                         header_type header) {
  wc::basic_member_decoder decoder(engine);
  decoder.inflate_init(zl::default_window_bits, header);
  outcome whole = decode(decoder, input, {});
  if (whole.error.empty()) return whole;
  decoder.inflate_init(zl::default_window_bits, header);
  return decode(decoder, input, {.in_chunk = 1, .out_chunk = 1});
}

inline bool is_prefix(std::span<const element> part, std::span<const element> whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The parallel decompressor's outcome matches the member decoder's, for every thread count and
// chunking: the same verdict and, when the stream decodes, the same bytes; when it fails, its
// output is what the member decoder returns before it fails, or less.
inline void expect_same(const wc::engine_type& engine, std::span<const element> input,
                        header_type header = header_type::AUTO,
                        const std::shared_ptr<const wc::gzip_index>& index = nullptr) {
  const outcome expected = reference(engine, input, header);
  for (const unsigned threads : thread_counts) {
    for (const auto& chunking : chunkings) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, chunks " << chunking.in_chunk
                                        << "/" << chunking.out_chunk);
      wc::parallel_decompressor decoder(engine, threads);
      if (index) {
        decoder.inflate_init(index);
      } else {
        decoder.inflate_init(zl::default_window_bits, header);
      }
      const outcome got = decode(decoder, input, chunking);
      EXPECT_EQ(got.error, expected.error);
      if (expected.error.empty()) {
        EXPECT_TRUE(same_bytes(got.output, expected.output));
        EXPECT_EQ(decoder.total_in(), static_cast<wc::element_count>(input.size()));
      } else {
        EXPECT_TRUE(is_prefix(got.output, expected.output));
      }
    }
  }
}

inline std::shared_ptr<const wc::gzip_index> index_of(std::span<const element> file,
                                                      header_type header = header_type::AUTO) {
  const wc::memory_source source{wc::const_element_array(file.data(), file.size())};
  return std::make_shared<const wc::gzip_index>(
      wc::build_index(source, {.spacing = 64 * 1024, .header = header}));
}

inline bytes members_of(std::span<const element> data, const wc::member_options& options,
                        const wc::engine_type& engine = zl::engine()) {
  wc::member_compressor compressor(engine, 2);
  compressor.deflate_init(options);
  return pump(compressor, data, {.counts_framing = true});
}

inline bytes gzip_of(std::span<const element> data, int level = 6) {
  return zl::compress(data, {.level = level, .header = header_type::GZIP});
}

inline bytes joined(std::initializer_list<std::span<const element>> parts) {
  bytes all;
  for (auto part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace same_as_member_decoder

}  // namespace wrenfold::testing
