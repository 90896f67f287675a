// The parallel compressor's worker: one zlib stream that compresses one block at a time into raw
// deflate that ends on a byte boundary, so that blocks compressed apart join into one stream.
#pragma once

#include <wrenfold/coders-zlib-thin.hpp>

#include "block.hpp"

namespace wrenfold::coders::zlib::parallel {

class block_deflater final : public block_worker {
 public:
  // Opens the stream with the options' level, strategy, window and memory level; zlib's refusal
  // is a zlib_error with its code.
  block_deflater(const deflate_options& options, const checksum_type& checksum);
  ~block_deflater() override;
  block_deflater(const block_deflater&) = delete;
  block_deflater& operator=(const block_deflater&) = delete;

  // Compresses block.input primed with block.dictionary, and its checksum with the checksum's
  // update.
  void run(block_type& block) noexcept override;

 private:
  z_stream stream{};
  const checksum_type* checksum;
};

}  // namespace wrenfold::coders::zlib::parallel
