// Every gzip header field written by every compressor of the family and read back: by the member
// decoder field for field, by zlib's inflateGetHeader (which checks FHCRC), by gzip -N (the name
// and time restored) and Python's gzip module (the data). The fields' limits refuse a header
// before anything is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <functional>
#include <limits>
#include <string>
#include <wrenfold/coders-zlib-member-encoder.hpp>
#include <wrenfold/coders-zlib-parallel.hpp>
#include <wrenfold/coders-zlib.hpp>
#ifdef WRENFOLD_HAVE_ISAL
#include <wrenfold/coders-isal.hpp>
#endif
#ifdef WRENFOLD_HAVE_LIBDEFLATE
#include <wrenfold/coders-libdeflate.hpp>
#endif

#include "interop.hpp"

namespace {

namespace zl = wrenfold::coders::zlib;
namespace wc = wrenfold::coders;
using namespace wrenfold::testing;
using testing::HasSubstr;
using zl::gzip_header;
using zl::header_type;

// The header as RFC 1952 lays it out, written here independently of the library.
bytes expected_header(const gzip_header& h) {
  // The two gzip identification bytes, compression method 8 (deflate), and a flags byte that the
  // next statement fills in.
  bytes out{0x1F, 0x8B, 8, 0};
  // Flag bits per RFC 1952: FTEXT 1, FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16; an optional field
  // sets its bit only when non-empty, so a header with a name and header_crc gives 2 | 8 = 10.
  out[3] = static_cast<wc::element>((h.text ? 1 : 0) | (h.header_crc ? 2 : 0) |
                                    (h.extra.empty() ? 0 : 4) | (h.name.empty() ? 0 : 8) |
                                    (h.comment.empty() ? 0 : 16));
  // MTIME as four little-endian bytes: shifts of 0, 8, 16 and 24, with the cast keeping the low
  // byte of each.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<wc::element>(h.mtime >> (8 * i)));
  // XFL is expected to be zero whatever the level, so every writer must write zero there.
  out.push_back(0);
  out.push_back(h.os);
  if (!h.extra.empty()) {
    // XLEN as two little-endian bytes; 6 gives 6, 0 and 65535 gives 0xFF, 0xFF, the largest length
    // these two bytes can carry.
    out.push_back(static_cast<wc::element>(h.extra.size() & 0xFF));
    out.push_back(static_cast<wc::element>(h.extra.size() >> 8));
    out.insert(out.end(), h.extra.begin(), h.extra.end());
  }
  // Name before comment, as the RFC orders them, each ending with a zero byte; empty ones are left
  // out, matching their clear flag bits.
  for (const std::string* text : {&h.name, &h.comment}) {
    if (text->empty()) continue;
    out.insert(out.end(), text->begin(), text->end());
    out.push_back(0);
  }
  if (h.header_crc) {
    // FHCRC is the low 16 bits of the CRC-32 over every header byte written so far, extra field
    // and name included.
    const uLong crc = ::crc32(0, out.data(), static_cast<uInt>(out.size()));
    out.push_back(static_cast<wc::element>(crc & 0xFF));
    out.push_back(static_cast<wc::element>((crc >> 8) & 0xFF));
  }
  return out;
}

// Headers with every subset of the optional fields, and other times, systems and flags.
std::vector<gzip_header> field_combinations() {
  std::vector<gzip_header> headers;
  // Each of the five mask bits switches on one field, so the 32 masks cover every subset; mask 13
  // = 1 + 4 + 8 gives "notes-13.txt", the extra field and the text flag.
  for (unsigned mask = 0; mask < 32; ++mask) {
    gzip_header h;
    if (mask & 1) h.name = "notes-" + std::to_string(mask) + ".txt";
    if (mask & 2) h.comment = "written by the header test";
    if (mask & 4) h.extra = {'W', 'F', 2, 0, 0xAB, 0xCD};
    if (mask & 8) h.text = true;
    if (mask & 16) h.header_crc = true;
    // Mask 0 gets mtime 0, the only combination with no stored time, which the peers test then
    // leaves unchecked; mask 31 gets 3100093.
    h.mtime = mask * 100003;
    // Even masks store OS 3, odd ones 255.
    h.os = static_cast<std::uint8_t>(mask % 2 == 0 ? 3 : 255);
    headers.push_back(h);
  }
  gzip_header big;
  // An extra field at the largest XLEN, 65535, and a 3000-character name; the peers test skips
  // this header because of the name's length.
  big.extra = bytes(65535, 0x5A);
  big.name = std::string(3000, 'n');
  big.header_crc = true;
  headers.push_back(big);
  return headers;
}

// A compressor of the family writing one gzip member with a header's fields.
struct writer_row {
  const char* name;
  std::function<bytes(const gzip_header&, std::span<const wc::element>)> write;
};

drive_options small_calls() {
  // Input in 1000-byte pieces and seven bytes of output room a call, so a header is written across
  // many calls.
  drive_options options;
  options.in_chunk = 1000;
  options.out_chunk = 7;
  options.counts_framing = true;
  return options;
}

std::vector<writer_row> writers() {
  // Each row writes one gzip member; the ISA-L and libdeflate rows exist only when the build
  // defines their macros.
  std::vector<writer_row> rows{
      {"member_encoder",
       [](const gzip_header& h, std::span<const wc::element> data) {
         zl::member_encoder encoder;
         encoder.deflate_init({.level = 6}, h);
         return pump(encoder, data, small_calls());
       }},
      {"zlib::compress",
       [](const gzip_header& h, std::span<const wc::element> data) {
         return zl::compress(data, {.header = header_type::GZIP, .gzip = h});
       }},
      {"parallel_compressor",
       [](const gzip_header& h, std::span<const wc::element> data) {
         // A parallel compressor with two threads.
         zl::parallel_compressor compressor(2);
         compressor.deflate_init({.header = header_type::GZIP, .gzip = h}, 1024);
         return pump(compressor, data, small_calls());
       }},
  };
#ifdef WRENFOLD_HAVE_ISAL
  rows.push_back({"isal::coder_type", [](const gzip_header& h, std::span<const wc::element> data) {
                    wc::isal::coder_type coder;
                    coder.deflate_init(wc::isal::default_level, h);
                    return pump(coder, data, small_calls());
                  }});
  rows.push_back({"isal::compress", [](const gzip_header& h, std::span<const wc::element> data) {
                    return wc::isal::compress(data, {.header = header_type::GZIP, .gzip = h});
                  }});
#endif
#ifdef WRENFOLD_HAVE_LIBDEFLATE
  rows.push_back(
      {"libdeflate::compress", [](const gzip_header& h, std::span<const wc::element> data) {
         return wc::libdeflate::compress(data, {.header = header_type::GZIP, .gzip = h});
       }});
#endif
  return rows;
}

TEST(gzip_header_test, every_field_combination_is_written_alike_and_read_back) {
  const bytes data = sample(data_shape::text, 5000);
  for (const auto& writer : writers()) {
    for (const auto& fields : field_combinations()) {
      SCOPED_TRACE(testing::Message() << writer.name << ", name '" << fields.name.substr(0, 12)
                                      << "', extra " << fields.extra.size() << ", mtime "
                                      << fields.mtime << (fields.header_crc ? ", FHCRC" : ""));
      const bytes stream = writer.write(fields, data);
      const bytes head = expected_header(fields);
      // Asserted, not expected, so that first(head.size()) below stays inside the stream.
      ASSERT_GT(stream.size(), head.size());
      EXPECT_TRUE(same_bytes(std::span(stream).first(head.size()), head));

      zl::member_decoder decoder;
      decoder.inflate_init();
      // The member decoder must both restore the data and report a header equal to the one
      // written, field for field.
      EXPECT_TRUE(same_bytes(pump(decoder, stream), data));
      EXPECT_EQ(decoder.header(), fields);

      // zlib's own inflate reads the header too, and checks FHCRC itself.
      const auto by_zlib = wrenfold::support::zlib_inflate(
          stream, 31, std::numeric_limits<std::size_t>::max(), {.gzip_header = true});
      EXPECT_TRUE(by_zlib.complete());
      // All of the stream must be consumed, so nothing may follow the member.
      EXPECT_EQ(by_zlib.consumed, stream.size());
      EXPECT_TRUE(same_bytes(by_zlib.output, data));
      ASSERT_TRUE(by_zlib.header.has_value());
      EXPECT_EQ(*by_zlib.header, fields);
    }
  }
}

TEST(gzip_header_test, os_3_and_nothing_else_is_the_coders_own_ten_bytes) {
  const bytes data = sample(data_shape::text, 20000);
  zl::member_encoder encoder;
  // Only the OS byte is given, so every other field stays at its default.
  encoder.deflate_init({.level = 6}, {.os = 3});
  const bytes ours = pump(encoder, data, small_calls());
  // The encoder's stream must equal, byte for byte, the support helper's GZIP stream at level 6.
  EXPECT_TRUE(same_bytes(ours, compress(header_type::GZIP, 6, data, {})));
  // And every field at its default, through deflate_options, writes those same bytes too.
  EXPECT_TRUE(same_bytes(zl::compress(data, {.level = 6, .header = header_type::GZIP}), ours));
}

TEST(gzip_header_test, fields_a_header_cannot_carry_are_refused_before_anything_is_written) {
  struct row {
    const char* what;
    gzip_header fields;
    const char* field;
  };
  // A zero byte would end the zero-terminated name or comment early, and 65536 is one past what
  // XLEN can hold.
  const row rows[] = {
      {"name with a zero byte", {.name = std::string("a\0b", 3)}, "the name"},
      {"comment with a zero byte", {.comment = std::string("\0", 1)}, "the comment"},
      {"extra field too long", {.extra = bytes(65536, 1)}, "the extra field"},
  };
  const bytes data = sample(data_shape::text, 100);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    zl::member_encoder encoder;
    // The message must name the offending field, and the encoder must stay closed after the
    // refusal.
    EXPECT_THAT([&] { encoder.deflate_init({}, r.fields); },
                testing::ThrowsMessage<wc::constraint_error>(HasSubstr(r.field)));
    EXPECT_FALSE(encoder.is_open());
    // Every writer, including the one-call compress functions, refuses the same fields with the
    // same kind of error.
    for (const auto& writer : writers()) {
      SCOPED_TRACE(writer.name);
      EXPECT_THAT([&] { (void)writer.write(r.fields, data); },
                  testing::ThrowsMessage<wc::constraint_error>(HasSubstr(r.field)));
    }
  }
}

// Every combination from every compressor: gzip -N -d writes the file under the stored name (or
// the packed file's own, without one) with the stored time (when there is one), and Python's
// gzip module reads the data, all files in one run.
TEST(gzip_header_test, peers_restore_the_name_and_time_and_read_the_data) {
  // Skipped rather than failed where the gzip command is absent.
  if (!available("gzip --version")) GTEST_SKIP() << "the gzip command is missing";
  scratch_dir dir;
  const bytes data = sample(data_shape::text, 30000);
  write_file(dir / "original", data);
  std::string packed_files;
  const auto rows = writers();
  const auto headers = field_combinations();
  for (std::size_t w = 0; w < rows.size(); ++w) {
    const auto folder = dir / ("writer-" + std::to_string(w));
    std::filesystem::create_directory(folder);
    for (std::size_t c = 0; c < headers.size(); ++c) {
      const gzip_header& fields = headers[c];
      // Only the big header's 3000-character name is over this limit.
      if (fields.name.size() > 255) continue;  // longer than a file name may be
      SCOPED_TRACE(testing::Message() << rows[w].name << ", combination " << c);
      const std::string packed = "c" + std::to_string(c) + ".gz";
      // Each writer has its own folder, so packed names repeat across writers without clashing.
      write_file(folder / packed, rows[w].write(fields, data));
      packed_files += " " + shell_word(folder / packed);
      // -N restores the stored name and time, -d decompresses, -k keeps the .gz file for the
      // Python check, and -f lets gzip write without asking.
      const auto result = run("cd " + shell_word(folder) + " && gzip -N -d -k -f " + packed);
      ASSERT_EQ(result.status, 0) << result.output;
      const auto restored =
          folder / (fields.name.empty() ? packed.substr(0, packed.size() - 3) : fields.name);
      EXPECT_TRUE(same_bytes(read_file(restored), data));
      // A zero mtime means no time was stored, so there is nothing to compare.
      if (fields.mtime != 0) {
        struct stat info {};
        ASSERT_EQ(::stat(restored.c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, static_cast<time_t>(fields.mtime));
      }
      // Only the packed files stay behind; the Python run reads those.
      std::filesystem::remove(restored);
    }
  }
  // One Python process reads every packed file against the original, passed first, prints the ones
  // that differ and exits with 1 if any do.
  const auto python_run = run(python() +
                              " -c 'import gzip, sys\n"
                              "want = open(sys.argv[1], \"rb\").read()\n"
                              "bad = [f for f in sys.argv[2:] if gzip.open(f).read() != want]\n"
                              "print(\"differ:\", bad) if bad else None\n"
                              "sys.exit(1 if bad else 0)' " +
                              shell_word(dir / "original") + packed_files);
  EXPECT_EQ(python_run.status, 0) << python_run.output;
}

}  // namespace
