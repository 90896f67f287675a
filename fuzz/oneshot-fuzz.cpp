// The one-shot calls of every engine built (zlib, and ISA-L and libdeflate when they are) on the
// same input: arbitrary bytes, or a stream one of them wrote, cut, changed or followed by more
// bytes. Each decompress must give the verdict zlib::decompress gives: the same output, or the
// same failure code (output_limit_error at the same limit included). libdeflate's verdicts are
// zlib's to the message. And the payload compressed by each engine must decompress to itself with
// each of them.
//
// Where an engine genuinely differs, judge() allows exactly that case:
// - ISA-L takes an incomplete prefix code in a dynamic block header, which zlib refuses ("invalid
//   code lengths set" and the like), and decodes on, refusing only a symbol that falls into the
//   unused codes;
// - ISA-L calls a stream cut inside a block header or code that is already invalid corrupt
//   ("invalid block", "invalid symbol"); zlib, which judges a header once all of it is in, calls
//   it truncated.
// - libdeflate takes a code length repeat past the lengths a block header announces ("invalid
//   bit length repeat") and a fixed block's reserved length symbols 286 and 287 ("invalid
//   literal/length code"), which zlib refuses: it decodes such a stream (in raw deflate, or
//   when the check value matches its output) where zlib refuses it. Any other verdict of
//   libdeflate's is zlib's, to the message.
//
// Input: five parameter bytes, then the payload.
//   byte 0: bits 0-1 header mode of decoding (NONE, AUTO, DEFAULT, GZIP), bits 2-3 the input (0:
//           the payload as it is; 1, 2, 3: the payload compressed by zlib, libdeflate, ISA-L, or
//           zlib where that engine is not built), bits 4-7 the compression level (modulo each
//           engine's number of levels)
//   byte 1: bits 0-1 damage (none, cut, a byte changed, bytes appended), bit 2 gzip rather than
//           zlib framing under AUTO, bits 3-7 how many bytes are appended (1 .. 32)
//   bytes 2-3: where the damage is (modulo the stream's size)   byte 4: the change's xor mask
#include <functional>
#include <string>
#include <vector>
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
using zl::header_type;
using zl::return_code_enum;

// One engine's one-shot calls, as the target uses them.
struct engine_calls {
  const char* name;
  int levels;  // levels 0 .. levels - 1
  std::function<bytes(std::span<const element>, int level, header_type)> compress;
  std::function<bytes(std::span<const element>, header_type, std::size_t max_output)> decompress;
};

std::vector<engine_calls> engines() {
  std::vector<engine_calls> all;
  all.push_back({"zlib", 10,
                 [](std::span<const element> data, int level, header_type header) {
                   return zl::compress(data, {.level = level, .header = header});
                 },
                 [](std::span<const element> data, header_type header, std::size_t max_output) {
                   return zl::decompress(data, {.header = header, .max_output = max_output});
                 }});
#ifdef WRENFOLD_FUZZ_LIBDEFLATE
  namespace ld = wc::libdeflate;
  all.push_back({"libdeflate", ld::best_level + 1,
                 [](std::span<const element> data, int level, header_type header) {
                   return ld::compress(data, {.level = level, .header = header});
                 },
                 [](std::span<const element> data, header_type header, std::size_t max_output) {
                   return ld::decompress(data, {.header = header, .max_output = max_output});
                 }});
#endif
#ifdef WRENFOLD_FUZZ_ISAL
  namespace il = wc::isal;
  all.push_back({"isal", il::best_level + 1,
                 [](std::span<const element> data, int level, header_type header) {
                   return il::compress(data, {.level = level, .header = header});
                 },
                 [](std::span<const element> data, header_type header, std::size_t max_output) {
                   return il::decompress(data, {.header = header, .max_output = max_output});
                 }});
#endif
  return all;
}

const engine_calls* find(const std::vector<engine_calls>& all, std::string_view name) {
  for (const auto& e : all) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

enum class kind_type : std::uint8_t { decoded, refused, over_limit };

struct verdict {
  kind_type kind = kind_type::decoded;
  return_code_enum code = return_code_enum::OK;
  std::string message;
  bytes output;
};

verdict decode(const engine_calls& engine, std::span<const element> input, header_type header) {
  verdict v;
  try {
    v.output = engine.decompress(input, header, output_cap);
  } catch (const zl::zlib_error& e) {
    v.kind = kind_type::refused;
    v.code = e.code();
    v.message = e.what();
  } catch (const wc::output_limit_error& e) {
    v.kind = kind_type::over_limit;
    v.message = e.what();
  } catch (const std::exception& e) {
    fail(std::string(engine.name) + " decompress threw: " + e.what());
  }
  return v;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::string describe(const verdict& v) {
  switch (v.kind) {
    case kind_type::decoded:
      return "decoded " + std::to_string(v.output.size()) + " bytes";
    case kind_type::refused:
    case kind_type::over_limit:
      break;
  }
  return v.message;
}

// Requires an engine's reading to be zlib's, but for the cases where the engines genuinely
// differ, each allowed here exactly.
void judge(const verdict& z, const verdict& other, std::string_view name) {
  const std::string both = "zlib " + describe(z) + "; " + std::string(name) + " " + describe(other);
  if (name == "isal") {
    const bool code_set = contains(z.message, "invalid code lengths set") ||
                          contains(z.message, "invalid literal/lengths set") ||
                          contains(z.message, "invalid distances set");
    if (z.kind == kind_type::refused && code_set) return;  // an incomplete prefix code
    if (z.code == return_code_enum::BUF_ERROR && other.code == return_code_enum::DATA_ERROR &&
        (contains(other.message, "invalid block") || contains(other.message, "invalid symbol"))) {
      return;  // cut inside a header or code that is already invalid
    }
  }
  if (name == "libdeflate" && z.kind == kind_type::refused && other.kind == kind_type::decoded &&
      (contains(z.message, "invalid bit length repeat") ||
       contains(z.message, "invalid literal/length code") ||
       contains(z.message, "invalid distance code"))) {
    // A code length repeat past the lengths a block header announces, or a fixed block's
    // reserved length symbol 286 or 287 or distance symbol 30 or 31: zlib refuses them,
    // libdeflate takes them; where the stream goes on to fail, the verdict is zlib's.
    return;
  }
  check(z.kind == other.kind && z.code == other.code, "the verdicts differ: " + both);
  check(z.output == other.output, "the outputs differ: " + both);
  if (name == "libdeflate") check(z.message == other.message, "the messages differ: " + both);
}

// The stream the engines get: the payload as it is, or an engine's stream of it, damaged or not.
bytes make_input(const std::vector<engine_calls>& all, std::uint8_t shape, header_type header,
                 input_reader& reader) {
  const std::uint8_t damage = reader.byte();
  const std::size_t where = std::size_t{reader.byte()} << 8 | reader.byte();
  const std::uint8_t mask = reader.byte();
  const auto payload = reader.payload();
  const unsigned source = (shape >> 2) & 3u;
  if (source == 0) return {payload.begin(), payload.end()};
  static constexpr std::string_view makers[4]{"", "zlib", "libdeflate", "isal"};
  const engine_calls* maker = find(all, makers[source]);
  if (maker == nullptr) maker = &all.front();
  const header_type framing = header != header_type::AUTO ? header
                              : (damage & 4u) != 0        ? header_type::GZIP
                                                          : header_type::DEFAULT;
  bytes stream = maker->compress(payload, (shape >> 4) % maker->levels, framing);
  if (stream.empty()) return stream;
  cut_or_flip(stream, damage & 3u, where % stream.size(), mask);
  switch (damage & 3u) {
    case 3: {
      // Bytes after the end: the start of the stream again (a second member in its framing), or
      // some of it.
      const std::size_t count = std::min(stream.size(), std::size_t{damage} / 8 + 1);
      stream.insert(stream.end(), stream.begin(),
                    stream.begin() + static_cast<std::ptrdiff_t>(count));
      break;
    }
    default:
      break;
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<engine_calls> all = engines();
  input_reader reader(data, size, 5);
  const std::uint8_t shape = reader.byte();
  const auto header = static_cast<header_type>(shape & 3u);
  const bytes input = make_input(all, shape, header, reader);

  const verdict z = decode(all.front(), input, header);
  for (const auto& engine : all) {
    if (&engine != &all.front()) judge(z, decode(engine, input, header), engine.name);
  }

  // Round trips: what each engine writes of the payload, every engine reads back.
  const auto payload = reader.payload();
  if (payload.size() > output_cap) return 0;
  const header_type framing = header == header_type::AUTO ? header_type::DEFAULT : header;
  for (const auto& writer : all) {
    const bytes packed = writer.compress(payload, (shape >> 4) % writer.levels, framing);
    for (const auto& engine : all) {
      const verdict back = decode(engine, packed, header);
      check(back.kind == kind_type::decoded && std::ranges::equal(back.output, payload),
            std::string(engine.name) + " does not read back what " + writer.name +
                " wrote: " + describe(back));
    }
  }
  return 0;
}
