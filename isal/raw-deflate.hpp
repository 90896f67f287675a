// ISA-L's deflate settings that the ISA-L coder and the ISA-L engine's block compressor share:
// each level's work space, and a bound on any raw deflate stream ISA-L writes.
#pragma once

#include <isa-l/igzip_lib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <wrenfold/coders-engine.hpp>

namespace wrenfold::coders::isal {

/// Each level's default buffer, as ISA-L's own igzip uses them. Level 1's buffer sets how many
/// symbols share one block: the default (large) one builds fewer Huffman tables and is 2-8%
/// faster than the small one, for 0.2% (text) to 0.7% (binaries) more output.
inline constexpr std::array<std::uint32_t, 4> level_buffer_sizes{
    ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};

/// A bound that holds for any raw deflate stream of n bytes: stored blocks of at least 127 bytes
/// cost at most 5 bytes each.
constexpr std::size_t raw_bound(std::size_t n) noexcept { return n + n / 16 + 64; }

/// The ISA-L engine's block compressor at level 0..3.
std::unique_ptr<raw_deflater> open_raw_deflater(int level);

}  // namespace wrenfold::coders::isal
