// The parallel compressor's worker: a zlib raw deflate stream, reset for each block, so that no
// block allocates.
#include "block-deflater.hpp"

#include <new>
#include <string>

#include "errors.hpp"
#include "format.hpp"

namespace wrenfold::coders::zlib::parallel {

namespace {

// zlib's text for a failing call, or its generic one for the result when it leaves none.
std::string zlib_text(const thin::z_stream& stream, int result) {
  std::string text = thin::last_error_message(stream);
  return text.empty() ? zError(result) : text;
}

// The failure of a zlib call on stream, or with a text of the worker's own.
void record_failure(block_type& block, int result, const thin::z_stream* stream,
                    const char* text = nullptr) noexcept {
  try {
    block.fail(return_code(result),
               framing::make_error(return_code(result),
                                   stream != nullptr ? zlib_text(*stream, result) : text)
                   .what());
  } catch (...) {
    block.fail_with_current_exception();  // the text could not be made: out of memory
  }
}

}  // namespace

block_deflater::block_deflater(const deflate_options& options, const checksum_type& sums)
    : checksum(&sums) {
  // Raw deflate: the compressor writes the framing.
  const int window = framing::raw_window_bits(options.window_bits);
  const int result = thin::deflate_init(&stream, options.level, Z_DEFLATED, -window,
                                        options.memory_level, options.strategy);
  if (result != Z_OK) {
    framing::raise(return_code(result), zlib_text(stream, result));
  }
}

block_deflater::~block_deflater() { deflateEnd(&stream); }

void block_deflater::run(block_type& block) noexcept {
  if (checksum->update) {
    block.check = checksum->update(checksum->initial, block.input.data(), block.input_size);
  }
  int result = deflateReset(&stream);
  if (result == Z_OK && block.dictionary_size != 0) {
    result = deflateSetDictionary(&stream, block.dictionary.data(),
                                  static_cast<uInt>(block.dictionary_size));
  }
  if (result != Z_OK) return record_failure(block, result, &stream);
  thin::set_in(stream, block.input.data(), static_cast<std::uint32_t>(block.input_size));
  const int mode = block.last ? Z_FINISH : Z_SYNC_FLUSH;
  std::size_t written = 0;
  for (;;) {
    thin::set_out(stream, block.output.data() + written,
                  static_cast<std::uint32_t>(block.output.size() - written));
    result = deflate(&stream, mode);
    written = block.output.size() - thin::avail_out(stream);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      return record_failure(block, result, &stream);
    }
    // A sync flush is complete once zlib leaves room; a finish once it says the stream ended.
    if (block.last ? result == Z_STREAM_END
                   : thin::avail_in(stream) == 0 && thin::avail_out(stream) != 0) {
      break;
    }
    // The output room is the block's bound with a margin, so this is not expected; grow
    // rather than lose data.
    try {
      block.output.resize(block.output.size() * 2);
    } catch (const std::bad_alloc&) {
      return record_failure(block, Z_MEM_ERROR, nullptr, "out of memory for a block's output");
    }
  }
  block.output_size = written;
}

}  // namespace wrenfold::coders::zlib::parallel
