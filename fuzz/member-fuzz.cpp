// The member compressor and back: arbitrary data is cut into independent gzip members on worker
// threads, on a drawn engine, level and block size, plain or BGZF, with or without header fields
// on the first member, handed over in drawn slices with sync and full flushes at drawn positions
// and written into output slices down to 1 byte. The result must decode to the data with the
// member decoder; every member's length subfield must lead exactly to the next member, which
// plain zlib must read as one whole gzip member (header CRC included) holding exactly the input
// bytes the block size and the flushes put there. A second compressor with another thread count,
// other slices and the same flush positions, optionally reopened over a stream it had begun, must
// write the same bytes. Every call must succeed, and total_out must count every byte written.
//
// Input: ten parameter bytes, then the data.
//   byte 0: bits 0-1 engine (1 ISA-L, 2 libdeflate, else zlib; zlib where that engine is not
//           built), bit 2 BGZF, bit 3 header fields on the first member (not with BGZF),
//           bits 4-7 level (value % (levels + 1) - 1, so -1 or one of the engine's levels)
//   byte 1: bits 0-1 threads of the first run - 1, bits 2-3 how many more (mod 4, never 0 mod 4)
//           the second run has
//   byte 2: block size: 1024 + (bits 0-5) * 1, 16, 64 or 300 as bits 6-7 say, so 1 .. ~19 KiB
//   bytes 3-4: input and output slice limits of the first run
//   bytes 5-6: of the second run
//   byte 7: bits 0-1 how many flushes, bits 2-4 which of them are full flushes (else sync),
//           bit 7 the second compressor first begins a stream with other options
//   bytes 8-9: seed of the draws (flush positions, slice sizes)
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-zlib-oneshot.hpp>
#ifdef WRENFOLD_FUZZ_ISAL
#include <wrenfold/coders-isal.hpp>
#endif
#ifdef WRENFOLD_FUZZ_LIBDEFLATE
#include <wrenfold/coders-libdeflate.hpp>
#endif

#include "fuzz-support.hpp"

namespace {

namespace wc = wrenfold::coders;
namespace zl = wrenfold::coders::zlib;
using namespace wrenfold::fuzz;
using wc::element_count;

// Past this the data is cut: every block is a member of its own, so many small blocks are slow
// enough already.
constexpr std::size_t data_cap = std::size_t{1} << 16;

// The fixed part of every member header: ID1 ID2 CM FLG MTIME XFL OS XLEN, then the length
// subfield's SI1 SI2 SLEN and the length itself.
constexpr std::size_t member_size_at = 16;
// The smallest member: the header up to a 2-byte length, an empty fixed-code block, the trailer.
constexpr std::size_t smallest_member = member_size_at + 2 + 2 + 8;
constexpr std::size_t bgzf_max_member = 65536;
// The empty member that ends every BGZF file, as bgzip writes it.
constexpr element bgzf_end_of_file[] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                                        0x06, 0x00, 0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

const wc::engine_type& pick_engine(unsigned code) {
#ifdef WRENFOLD_FUZZ_ISAL
  if (code == 1) return wc::isal::engine();
#endif
#ifdef WRENFOLD_FUZZ_LIBDEFLATE
  if (code == 2) return wc::libdeflate::engine();
#endif
  static_cast<void>(code);
  return zl::engine();
}

// The fields a drawn first member carries: every optional field, the header CRC too.
zl::gzip_header drawn_fields() {
  return {.name = "first.txt",
          .comment = "a comment",
          .extra = {'a', 'b', 2, 0, 'x', 'y'},
          .mtime = 1234567890,
          .os = 3,
          .text = true,
          .header_crc = true};
}

// The input bytes of each member, in order: a member ends after block_size bytes, at a flush
// that finds input in it, and at finish; empty input is one empty member, except in BGZF, where
// the end-of-file member (not listed) stands for it.
std::vector<std::size_t> member_inputs(const std::vector<piece>& pieces, std::size_t block_size,
                                       bool bgzf) {
  std::vector<std::size_t> sizes;
  std::size_t at = 0;
  std::size_t filled = 0;
  for (const piece& p : pieces) {
    while (at < p.end) {
      const std::size_t n = std::min(p.end - at, block_size - filled);
      at += n;
      filled += n;
      if (filled == block_size) {
        sizes.push_back(filled);
        filled = 0;
      }
    }
    const bool last = p.flush == flush_mode::finish;
    if (filled != 0 || (last && sizes.empty() && !bgzf)) sizes.push_back(filled);
    filled = 0;
  }
  return sizes;
}

std::uint32_t le(std::span<const element> bytes_at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes_at[i];
  return value;
}

// Walks the members by their length subfields alone, and has plain zlib read each as one whole
// gzip member: it must end exactly where the length says, hold the input the block size and the
// flushes put in it, and carry the drawn fields on the first member only.
void check_members(std::span<const element> packed, std::span<const element> data,
                   const std::vector<std::size_t>& inputs, bool bgzf,
                   const zl::gzip_header& first) {
  std::size_t at = 0;
  std::size_t data_at = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    check(packed.size() - at >= smallest_member, "a member is cut short");
    const auto member = packed.subspan(at);
    check(member[0] == 0x1f && member[1] == 0x8b && member[2] == 8, "no member starts here");
    check((member[3] & 4u) != 0, "a member has no extra field");
    check(member[12] == (bgzf ? 'B' : 'W') && member[13] == (bgzf ? 'C' : 'F') &&
              le(member.subspan(14), 2) == (bgzf ? 2u : 4u),
          "the extra field does not start with the length subfield");
    const std::size_t length = bgzf ? le(member.subspan(member_size_at), 2) + std::size_t{1}
                                    : le(member.subspan(member_size_at), 4);
    check(length >= smallest_member && length <= member.size(),
          "a member's length runs past the output");
    check(!bgzf || length <= bgzf_max_member, "a BGZF member is longer than 64 KiB");
    const auto read = zlib_oracle(member.first(length), 31, output_cap, true);
    check(read.code == Z_STREAM_END && read.consumed == length,
          "zlib does not read a member as one gzip member of the length it gives");
    check(std::ranges::equal(read.output, data.subspan(data_at, inputs[i])),
          "a member holds other than the input it should");
    check(read.header.has_value(), "zlib kept no member header");
    const zl::gzip_header& fields = *read.header;
    const zl::gzip_header& wanted = i == 0 ? first : zl::gzip_header{.os = first.os};
    const std::size_t subfield = bgzf ? 6 : 8;
    check(fields.name == wanted.name && fields.comment == wanted.comment &&
              fields.mtime == wanted.mtime && fields.os == wanted.os &&
              fields.text == wanted.text && fields.header_crc == wanted.header_crc &&
              fields.extra.size() == subfield + wanted.extra.size() &&
              std::equal(wanted.extra.begin(), wanted.extra.end(),
                         fields.extra.begin() + static_cast<std::ptrdiff_t>(subfield)),
          "a member's header carries other fields than it should");
    at += length;
    data_at += inputs[i];
  }
  if (bgzf) {
    check(packed.size() - at == std::size(bgzf_end_of_file) &&
              std::equal(packed.begin() + static_cast<std::ptrdiff_t>(at), packed.end(),
                         std::begin(bgzf_end_of_file)),
          "a BGZF file does not end with exactly the end-of-file member");
  } else {
    check(at == packed.size(), "bytes follow the last member");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input_reader reader(data, size, 10);
  const std::uint8_t b0 = reader.byte();
  const wc::engine_type& engine = pick_engine(b0 & 3u);
  const wc::level_range levels = engine.levels;
  wc::member_options options;
  options.bgzf = (b0 & 4u) != 0;
  if (!options.bgzf && (b0 & 8u) != 0) options.gzip = drawn_fields();
  const int level_code = (b0 >> 4) % (levels.last - levels.first + 2);
  options.level = level_code == 0 ? -1 : levels.first + level_code - 1;
  const std::uint8_t b1 = reader.byte();
  run_settings first{}, second{};
  first.threads = 1 + (b1 & 3u);
  second.threads = 1 + (first.threads - 1 + 1 + (b1 >> 2 & 3u) % 3) % 4;
  const std::uint8_t b2 = reader.byte();
  constexpr std::size_t steps[] = {1, 16, 64, 300};
  options.block_size = 1024 + (b2 & 63u) * steps[b2 >> 6];
  read_slice_limits(reader, first, second);
  const std::uint8_t b7 = reader.byte();
  const std::uint32_t seed = read_seed(reader, first, second);
  auto payload = reader.payload();
  if (payload.size() > data_cap) payload = payload.first(data_cap);

  // The flush positions, drawn in order; the same for both runs.
  const std::vector<piece> pieces = draw_pieces(seed, b7, payload.size());

  try {
    wc::member_compressor one(engine, first.threads);
    one.deflate_init(options);
    const bytes packed = compress_in_pieces(one, payload, pieces, first, 0);

    const bytes decoded = zl::decompress(packed, {.header = zl::header_type::GZIP});
    check(decoded.size() == payload.size() &&
              std::equal(payload.begin(), payload.end(), decoded.begin()),
          "the member decoder reads the output as other than the input");
    check_members(packed, payload, member_inputs(pieces, options.block_size, options.bgzf),
                  options.bgzf, options.gzip);

    wc::member_compressor two(engine, second.threads);
    if ((b7 & 0x80u) != 0) {
      // A stream begun with other options and dropped with members in flight must leave nothing
      // behind in the one opened over it.
      two.deflate_init({.level = levels.first, .block_size = 1024, .bgzf = !options.bgzf});
      // Without input such a call could make no progress, which is an error.
      if (!payload.empty()) {
        bytes scratch(64);
        two.transcode(payload.first(std::min<std::size_t>(payload.size(), 5000)), scratch,
                      flush_mode::no_flush);
      }
    }
    two.deflate_init(options);
    const bytes again = compress_in_pieces(two, payload, pieces, second, 0);
    if (std::string_view(engine.name) == "isal") {
      // ISA-L's own choice of matches depends on where its state lies in memory, so its bytes may
      // differ run to run; the members must not: the same boundaries, inputs and fields.
      check_members(again, payload, member_inputs(pieces, options.block_size, options.bgzf),
                    options.bgzf, options.gzip);
    } else {
      check(again == packed, "another thread count and other slices give other bytes");
    }
  } catch (const std::exception& e) {
    fail(std::string("member compression threw: ") + e.what());
  }
  return 0;
}
