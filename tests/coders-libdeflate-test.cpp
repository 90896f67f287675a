// The libdeflate engine against the zlib coder: what it writes decodes with plain zlib and the
// zlib coder in every framing and level, with the family's framing bytes; what the zlib coder
// and the ISA-L coder write it decodes, every gzip member and padding included; options are
// refused as zlib::compress refuses its own; and on broken input of every kind (cut, changed,
// followed by data, bad headers and trailers) its verdict, code and message, is
// zlib::decompress's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <wrenfold/coders-libdeflate.hpp>
#include <wrenfold/coders-zlib.hpp>
#include <wrenfold/support/framing.hpp>
#include <wrenfold/support/samples.hpp>
#include <wrenfold/support/zlib-oracle.hpp>
#ifdef WRENFOLD_HAVE_ISAL
#include <wrenfold/coders-isal.hpp>
#endif

#include "support.hpp"

namespace {

namespace wc = wrenfold::coders;
namespace zl = wrenfold::coders::zlib;
namespace ld = wrenfold::coders::libdeflate;
namespace support = wrenfold::support;
using support::bytes;
using zl::header_type;
using zl::return_code_enum;

constexpr header_type framings[] = {header_type::NONE, header_type::AUTO, header_type::DEFAULT,
                                    header_type::GZIP};

// The header mode a decoder is given for a stream compressed in `header`.
header_type read_as(header_type header) {
  return header == header_type::AUTO ? header_type::DEFAULT : header;
}

// What a one-shot call made of an input: its output, or its failure as kind, code and message.
struct outcome {
  std::string failure;  // empty on success
  bytes output;

  bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const outcome& o) {
  if (o.failure.empty()) return out << "decoded " << o.output.size() << " bytes";
  return out << o.failure;
}

template <class Call>
outcome run(Call call) {
  outcome result;
  try {
    result.output = call();
  } catch (const zl::zlib_error& e) {
    result.failure = std::string(zl::image(e.code())) + " | " + e.what();
  } catch (const wc::output_limit_error& e) {
    result.failure = std::string("output_limit_error | ") + e.what();
  }
  return result;
}

outcome zlib_verdict(const bytes& input, const zl::decompress_options& options = {}) {
  return run([&] { return zl::decompress(input, options); });
}

outcome libdeflate_verdict(const bytes& input, const zl::decompress_options& options = {}) {
  return run([&] { return ld::decompress(input, options); });
}

TEST(libdeflate_compress_test, every_framing_and_level_decodes_with_zlib) {
  const bytes empty;
  const bytes data = support::mixed_sample(96 * 1024);
  for (const bytes* input : {&empty, &data}) {
    for (const header_type header : framings) {
      for (int level = 0; level <= ld::best_level; ++level) {
        SCOPED_TRACE(testing::Message() << zl::image(header) << " level " << level << ", "
                                        << input->size() << " bytes");
        const bytes packed = ld::compress(*input, {.level = level, .header = header});
        const auto plain =
            support::zlib_inflate(packed, support::zlib_window(read_as(header)), input->size() + 1);
        EXPECT_TRUE(plain.complete()) << plain.message;
        EXPECT_EQ(plain.consumed, packed.size());
        EXPECT_EQ(plain.output, *input);
        EXPECT_EQ(zl::decompress(packed, {.header = read_as(header)}), *input);
        EXPECT_EQ(ld::decompress(packed, {.header = read_as(header)}), *input);
        // The framing bytes are the family's: the zlib coder's gzip header, a zlib header with a
        // 32 KiB window and the level's FLEVEL hint.
        if (header == header_type::GZIP) {
          EXPECT_TRUE(std::equal(zl::simple_gzip_header.begin(), zl::simple_gzip_header.end(),
                                 packed.begin()));
          EXPECT_EQ(bytes(packed.end() - 8, packed.end()), support::gzip_trailer(*input));
        } else if (header != header_type::NONE) {
          const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
          EXPECT_EQ(packed[0], 0x78);
          EXPECT_EQ(packed[1] >> 6, hint);
          EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
        }
      }
    }
  }
  // Higher levels compress this data smaller, as they should.
  EXPECT_LT(ld::compress(data, {.level = ld::best_level}).size(),
            ld::compress(data, {.level = ld::fastest}).size());
  EXPECT_GT(ld::compress(data, {.level = 0}).size(), data.size());
}

TEST(libdeflate_compress_test, refuses_options_as_zlib_compress_does) {
  const bytes data = support::mixed_sample(100);
  struct refusal {
    ld::deflate_options options;
    const char* message;
  };
  zl::gzip_header zero_in_name, long_extra;
  zero_in_name.name = std::string("a\0b", 3);
  long_extra.extra.resize(65536);
  const refusal refusals[] = {
      {{.level = 13}, "deflate_options: level 13 outside 0..12"},
      {{.level = -1}, "deflate_options: level -1 outside 0..12"},
      {{.header = static_cast<header_type>(9)}, "header_type value out of range"},
      {{.header = header_type::GZIP, .gzip = zero_in_name},
       "gzip_header: the name holds a zero byte, which would end it early"},
      {{.header = header_type::GZIP, .gzip = long_extra},
       "gzip_header: the extra field holds 65536 bytes, more than the 65,535 its length can say"},
  };
  for (const auto& [options, message] : refusals) {
    SCOPED_TRACE(message);
    EXPECT_THAT([&] { ld::compress(data, options); },
                testing::ThrowsMessage<wc::constraint_error>(testing::StrEq(message)));
  }
  // Fields with another framing are not written, so not refused.
  EXPECT_NO_THROW(ld::compress(data, {.header = header_type::DEFAULT, .gzip = zero_in_name}));

  struct decompress_refusal {
    zl::decompress_options options;
    const char* message;
  };
  const decompress_refusal decompress_refusals[] = {
      {{.window_bits = 16}, "window_bits 16 outside 8..15"},
      {{.window_bits = 31}, "window_bits 31 outside 8..15"},
      {{.window_bits = 14}, "libdeflate decodes with a 32 KiB window only"},
      {{.window_bits = 8}, "libdeflate decodes with a 32 KiB window only"},
      {{.header = static_cast<header_type>(4)}, "header_type value out of range"},
  };
  const bytes packed = ld::compress(data);
  for (const auto& [options, message] : decompress_refusals) {
    SCOPED_TRACE(message);
    EXPECT_THAT([&] { ld::decompress(packed, options); },
                testing::ThrowsMessage<wc::constraint_error>(testing::HasSubstr(message)));
  }
}

TEST(libdeflate_engine_test, is_a_constant_value_with_libdeflate_checks_and_no_streaming) {
  const wc::engine_type& engine = ld::engine();
  EXPECT_EQ(&engine, &ld::engine());
  EXPECT_STREQ(engine.name, "libdeflate");
  EXPECT_EQ(engine.open_raw_inflater, nullptr);
  const bytes data = support::mixed_sample(5000);
  EXPECT_EQ(engine.crc32(0, data.data(), data.size()),
            zl::engine().crc32(0, data.data(), data.size()));
  EXPECT_EQ(engine.adler32(1, data.data(), data.size()),
            zl::engine().adler32(1, data.data(), data.size()));
  // The generic streaming layers refuse it rather than call a decoder it does not have.
  wc::basic_member_decoder decoder(engine);
  EXPECT_THAT([&] { decoder.inflate_init(); },
              testing::ThrowsMessage<wc::constraint_error>(
                  testing::StrEq("engine libdeflate has no streaming decoder")));
  EXPECT_FALSE(decoder.is_open());
  EXPECT_THROW(wc::decompress_with(engine, ld::compress(data), {}), wc::constraint_error);
}

// What the zlib coder and the ISA-L coder write, libdeflate reads: every framing, gzip files of
// several members with padding between and after them, empty members included.
TEST(libdeflate_decompress_test, reads_what_the_other_engines_write) {
  const bytes data = support::mixed_sample(200 * 1024);
  const bytes part(data.begin(), data.begin() + 3000);
  for (const header_type header : framings) {
    for (const int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(testing::Message() << zl::image(header) << " zlib level " << level);
      const bytes packed = zl::compress(data, {.level = level, .header = header});
      EXPECT_EQ(ld::decompress(packed, {.header = read_as(header)}), data);
    }
#ifdef WRENFOLD_HAVE_ISAL
    for (int level = wc::isal::fastest; level <= wc::isal::best_level; ++level) {
      SCOPED_TRACE(testing::Message() << zl::image(header) << " ISA-L level " << level);
      const bytes packed = wc::isal::compress(data, {.level = level, .header = header});
      EXPECT_EQ(ld::decompress(packed, {.header = read_as(header)}), data);
    }
#endif
  }

  bytes file, expected;
  const auto add = [&](const bytes& member, const bytes& content, std::size_t padding) {
    file.insert(file.end(), member.begin(), member.end());
    file.insert(file.end(), padding, 0);
    expected.insert(expected.end(), content.begin(), content.end());
  };
  const auto gzip = header_type::GZIP;
  add(zl::compress(data, {.header = gzip}), data, 0);
  add(zl::compress({}, {.header = gzip}), {}, 3);
  add(ld::compress(part, {.level = 12, .header = gzip}), part, 0);
#ifdef WRENFOLD_HAVE_ISAL
  add(wc::isal::compress(data, {.header = gzip}), data, 1);
#endif
  add(ld::compress(data, {.level = 1, .header = gzip}), data, 100);
  for (const header_type header : {header_type::AUTO, header_type::GZIP}) {
    EXPECT_EQ(ld::decompress(file, {.header = header}), expected);
    // Exactly as much output as the limit allows, and one byte less.
    EXPECT_EQ(ld::decompress(file, {.header = header, .max_output = expected.size()}), expected);
    EXPECT_THAT(
        [&] { ld::decompress(file, {.header = header, .max_output = expected.size() - 1}); },
        testing::ThrowsMessage<wc::output_limit_error>(
            testing::StrEq("decompress: the output exceeds max_output, " +
                           std::to_string(expected.size() - 1) + " bytes")));
  }
}

// Broken input of every kind, each judged by libdeflate::decompress as zlib::decompress judges
// it: the same success and output, or the same failure with the same code and message. Each
// stream is cut at many points, has bytes changed at many points, and is followed by data.
TEST(libdeflate_decompress_test, broken_input_gets_the_zlib_verdict) {
  const bytes text = support::mixed_sample(6000);
  const bytes small(text.begin(), text.begin() + 200);
  struct source {
    const char* name;
    header_type header;  // as the stream is read
    bytes stream;
  };
  bytes two_members = zl::compress(small, {.header = header_type::GZIP});
  two_members.insert(two_members.end(), 2, 0);
  const bytes second = ld::compress(text, {.header = header_type::GZIP});
  two_members.insert(two_members.end(), second.begin(), second.end());
  const source sources[] = {
      {"gzip, zlib level 6", header_type::AUTO, zl::compress(text, {.header = header_type::GZIP})},
      {"gzip, libdeflate level 12", header_type::GZIP,
       ld::compress(text, {.level = 12, .header = header_type::GZIP})},
      {"gzip, two members and padding", header_type::AUTO, two_members},
      {"gzip with every header field", header_type::AUTO, support::zlib_rich_gzip_member(small)},
      {"zlib, fixed codes", header_type::AUTO, zl::compress(small, {.level = 1, .strategy = 4})},
      {"zlib, libdeflate level 6", header_type::DEFAULT, ld::compress(text)},
      {"raw, stored blocks", header_type::NONE,
       ld::compress(text, {.level = 0, .header = header_type::NONE})},
      {"raw, huffman only", header_type::NONE,
       zl::compress(text, {.strategy = 2, .header = header_type::NONE})},
      {"zlib with a preset dictionary", header_type::AUTO,
       support::zlib_deflate(small, 6, 15, Z_DEFAULT_STRATEGY, 8, text)},
  };
  int disagreements = 0;
  const auto compare = [&](const bytes& input, header_type header, const std::string& what) {
    const outcome expected = zlib_verdict(input, {.header = header});
    const outcome actual = libdeflate_verdict(input, {.header = header});
    if (actual == expected) return;
    ++disagreements;
    ADD_FAILURE() << what << ": zlib " << expected << "; libdeflate " << actual;
  };
  // Between the ends, where the framing lies, a cut every 7th byte and a change every 29th; an
  // instrumented run cuts every 31st and changes every 97th there.
  const auto cut_stride = wrenfold::testing::full_or_light<std::size_t>(7, 31);
  const auto change_stride = wrenfold::testing::full_or_light<std::size_t>(29, 97);
  for (const auto& [name, header, stream] : sources) {
    SCOPED_TRACE(name);
    const std::size_t n = stream.size();
    // Cuts: every byte of the first 64 and the last 64, and every cut_stride-th byte between.
    for (std::size_t cut = 0; cut < n; cut += (cut < 64 || cut + 64 >= n) ? 1 : cut_stride) {
      compare(bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), header,
              "cut at " + std::to_string(cut));
    }
    // Changed bytes: each mask at every byte of the first 40 and the last 16, and every
    // change_stride-th.
    for (std::size_t at = 0; at < n; at += (at < 40 || at + 16 >= n) ? 1 : change_stride) {
      for (const int mask : {0x01, 0x10, 0x80, 0xFF}) {
        bytes changed = stream;
        changed[at] ^= static_cast<wc::element>(mask);
        compare(changed, header, "byte " + std::to_string(at) + " ^ " + std::to_string(mask));
      }
    }
    // Followed by other data: zero bytes, a false gzip start, a whole second stream, garbage.
    for (const bytes& tail : {bytes{0}, bytes{0, 0, 0}, bytes{0x1F}, bytes{0x1F, 0x8B},
                              bytes{0x1F, 0x00}, bytes{'x'}, stream}) {
      bytes followed = stream;
      followed.insert(followed.end(), tail.begin(), tail.end());
      compare(followed, header, "followed by " + std::to_string(tail.size()) + " bytes");
    }
    // Every header mode on every source: the wrong framing is refused as zlib refuses it.
    for (const header_type other : framings) {
      compare(stream, other, std::string("read as ") + std::string(zl::image(other)));
    }
  }
  compare({}, header_type::AUTO, "empty input");
  EXPECT_EQ(disagreements, 0);
}

// The known disagreements, where libdeflate takes deflate data that zlib refuses:
// - a dynamic block header whose last code length repeat runs past the lengths the header
//   announces (here a zlib stream of 40 bytes whose header announces 270 lengths and repeats up
//   to 274): libdeflate ignores the excess;
// - a fixed block holding literal/length symbol 286 or 287, which deflate reserves: libdeflate
//   takes it as a length of 258.
// In raw deflate, or with a check value that libdeflate's output matches, libdeflate's reading
// stands; where anything after the block fails (a check value, a trailer, trailing data), the
// verdict is zlib's on the block.
TEST(libdeflate_decompress_test, deflate_data_only_libdeflate_takes) {
  const bytes long_repeat{0x78, 0xda, 0x5d, 0xc1, 0x31, 0x01, 0x00, 0x00, 0x08, 0x80,
                          0x30, 0x8c, 0x68, 0x20, 0xb2, 0xe3, 0xef, 0x87, 0x55, 0x55,
                          0xc3, 0x4e, 0x9f, 0xaa, 0x0a, 0x07, 0x74, 0xa2, 0x1d, 0x23};
  // A fixed block: 'a', symbol 286 with distance 1, end of block.
  const bytes reserved_symbol{0x4b, 0x1c, 0x03, 0x00};
  struct row {
    const char* name;
    bytes input;
    header_type header;
    const char* zlib_message;
    std::size_t libdeflate_size;
  };
  const row rows[] = {
      {"repeat, zlib stream", long_repeat, header_type::AUTO, "invalid bit length repeat", 40},
      {"repeat, raw", bytes(long_repeat.begin() + 2, long_repeat.end() - 4), header_type::NONE,
       "invalid bit length repeat", 40},
      {"symbol 286, raw", reserved_symbol, header_type::NONE, "invalid literal/length code", 259},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(zlib_verdict(r.input, {.header = r.header}).failure,
              std::string("DATA_ERROR | DATA_ERROR: ") + r.zlib_message);
    EXPECT_EQ(ld::decompress(r.input, {.header = r.header}).size(), r.libdeflate_size);
    // Followed by anything, the stream fails; the verdict is zlib's on the block.
    bytes followed = r.input;
    followed.push_back(7);
    EXPECT_EQ(libdeflate_verdict(followed, {.header = r.header}),
              zlib_verdict(followed, {.header = r.header}));
  }
}

// A decompression bomb: 16 MiB of zeros in about 16 KiB. max_output stops it with zlib's verdict
// and text, at the limit and below it; at exactly its size it decodes. (The peak memory is
// measured by robustness.bomb_libdeflate_decompress_peak_rss.)
TEST(libdeflate_decompress_test, max_output_stops_a_bomb) {
  // 16 MiB of zeros, 4 MiB in an instrumented run: far past the 1 MiB limit either way.
  const bytes zeros(wrenfold::testing::full_or_light<std::size_t>(16, 4) << 20, 0);
  for (const header_type header : {header_type::GZIP, header_type::DEFAULT, header_type::NONE}) {
    SCOPED_TRACE(zl::image(header));
    const bytes packed = ld::compress(zeros, {.level = 1, .header = header});
    EXPECT_LT(packed.size(), zeros.size() / 500);
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1} << 20, zeros.size() - 1}) {
      const outcome refused = libdeflate_verdict(packed, {.header = header, .max_output = limit});
      EXPECT_EQ(refused, zlib_verdict(packed, {.header = header, .max_output = limit}));
      EXPECT_EQ(refused.failure,
                "output_limit_error | decompress: the output exceeds max_output, " +
                    std::to_string(limit) + " bytes");
    }
    EXPECT_EQ(ld::decompress(packed, {.header = header, .max_output = zeros.size()}), zeros);
  }
}

}  // namespace
