// The member compressor's worker: compresses one block into one complete gzip member (header with
// its length subfield, the engine's raw deflate, trailer), on the engine the program passed.
#pragma once

#include <memory>
#include <wrenfold/coders-engine.hpp>

#include "block.hpp"
#include "member-frame.hpp"

namespace wrenfold::coders::zlib::parallel {

class member_deflater final : public block_worker {
 public:
  member_deflater(std::unique_ptr<raw_deflater> deflater, const engine_type& engine,
                  const framing::member_frame& frame) noexcept
      : deflater_(std::move(deflater)), engine_(&engine), frame_(&frame) {}

  // Writes the block's member, if it makes one, and after the last block BGZF's end-of-file
  // member.
  void run(block_type& block) noexcept override;

  // An empty block makes a member only as the stream's first (the one member of empty input),
  // except in BGZF, whose end-of-file member, after the last block, serves for it.
  static bool makes_member(const block_type& block, const framing::member_frame& frame) noexcept {
    return block.input_size != 0 || (block.first && !frame.bgzf());
  }

  // The output room a block of block_size bytes needs with deflater and frame: the longest
  // header, the engine's bound (or stored blocks, whichever is more), the trailer and BGZF's
  // end-of-file member.
  static std::size_t room(const raw_deflater& deflater, const framing::member_frame& frame,
                          std::size_t block_size) noexcept;

 private:
  std::size_t write_member(block_type& block);

  std::unique_ptr<raw_deflater> deflater_;
  const engine_type* engine_;
  const framing::member_frame* frame_;
};

}  // namespace wrenfold::coders::zlib::parallel
