// One member per block: the header copied from the frame, the engine's raw deflate after it, the
// trailer, then the header sealed with the member's length. Data the engine could not fit in its
// bound, and a BGZF member it could not keep within 65,536 bytes, are written as stored blocks
// instead, which always fit.
#include "member-deflater.hpp"

#include <algorithm>
#include <cstring>

#include "byte-order.hpp"
#include "format.hpp"

namespace wrenfold::coders::zlib::parallel {

std::size_t member_deflater::room(const raw_deflater& deflater, const framing::member_frame& frame,
                                  std::size_t block_size) noexcept {
  return frame.longest_header() +
         std::max(deflater.bound(block_size), framing::stored_size(block_size)) +
         framing::gzip_trailer_size + framing::bgzf_end_of_file.size();
}

std::size_t member_deflater::write_member(block_type& block) {
  const std::vector<element>& header = frame_->header(block.first);
  element* const out = block.output.data();
  std::memcpy(out, header.data(), header.size());
  element* const data = out + header.size();
  const std::size_t room = block.output.size() - header.size() - framing::gzip_trailer_size -
                           framing::bgzf_end_of_file.size();
  std::size_t length = deflater_->compress(block.input.data(), block.input_size, data, room);
  std::size_t member = header.size() + length + framing::gzip_trailer_size;
  if (length == 0 || (frame_->bgzf() && member > framing::bgzf_max_member)) {
    length = framing::write_stored(block.input.data(), block.input_size, data);
    member = header.size() + length + framing::gzip_trailer_size;
  }
  const std::uint32_t crc = engine_->crc32(0, block.input.data(), block.input_size);
  framing::put_le32(data + length, crc);
  framing::put_le32(data + length + 4, static_cast<std::uint32_t>(block.input_size));
  frame_->seal(out, block.first, member, engine_->crc32);
  return member;
}

void member_deflater::run(block_type& block) noexcept {
  try {
    std::size_t written = 0;
    if (makes_member(block, *frame_)) written = write_member(block);
    if (block.last && frame_->bgzf()) {
      std::memcpy(block.output.data() + written, framing::bgzf_end_of_file.data(),
                  framing::bgzf_end_of_file.size());
      written += framing::bgzf_end_of_file.size();
    }
    block.output_size = written;
  } catch (...) {
    block.fail_with_current_exception();
  }
}

}  // namespace wrenfold::coders::zlib::parallel
