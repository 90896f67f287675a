// The parallel decompressor held to the member decoder on the same engine. Both read the same
// input; the parallel one, with 1 to 4 threads and drawn input and output slices, must give the
// same verdict (the same zlib_error text, or none) and, when the stream decodes, the same bytes;
// when it fails, its output must be a prefix of all the input before the failure decodes to:
// what the member decoder returns before failing when fed one byte at a time into one byte of
// room, and what its failing call had decoded but cannot deliver (a call that throws delivers
// nothing).
// A distance past the window is the exception: zlib refuses it only when it also reaches past the
// output of the call, so there the verdict depends on slices and only the bytes are compared.
//
// The input is the payload as it is (the seeds hold files of members that state their length,
// written by the member compressor and BGZF, plain members, zlib and raw streams, for the fuzzer
// to change), or the payload with one stated length field rewritten: the field's member is found
// by its header alone, and the new length is a little off, tiny, past the limits, or the length of
// several members, so that every path that takes a claim as wrong gets exercised. Or the input is
// read through an index: the index of the payload when the member decoder reads it whole, else
// of its members before the first one that fails (that prefix, with the rest of the payload after
// it, is read against the member decoder as above); and the file may then be changed at a drawn
// byte, by a drawn XOR mask or a cut there.
//
// A changed file does not match its index, and the parallel decoder cannot always see it: each
// span after the change starts where the index says and from the window it holds, the original
// file's, and a span inside a member is judged by its output's size alone, not by where in the
// input its decoding stopped. So for a file changed at byte p (not a cut, which changes nothing
// the file still has):
// - every byte it returns before the first access point whose input starts after byte p must be
//   the member decoder's (every span up to there decodes from the member decoder's state);
// - a failure must be the member decoder's or a DATA_ERROR (the index does not match), and its
//   output is the member decoder's as far as that point;
// - a success where the member decoder succeeds too gives the same bytes, unless the stream is raw
//   deflate: a gzip or zlib stream whose output changed fails its check value, raw deflate has
//   none. A success where the member decoder fails is allowed: the change may lie in bits no span
//   needs (an end-of-block code just before an access point) or, raw, show in the output only.
// Output past the cap is not followed: when either run stops there, only the bytes both returned
// are compared.
//
// Input: ten parameter bytes, then the payload (at most 64 KiB of it).
//   byte 0: bits 0-1 header mode (NONE, AUTO, DEFAULT, GZIP; an index's framing replaces it),
//           bits 2-4 window bits (15 for 0-3, then 14, 12, 9, 8), bits 5-6 threads - 1,
//           bit 7 both decoders run on ISA-L (when built)
//   byte 1: bits 0-1 variant (0 as is, 1 a stated length rewritten, 2 through an index, 3 through
//           an index with the file changed), bit 2 sync_flush on every call before the last (else
//           no_flush), bit 4 input slices may be empty, bit 5 the parallel decoder first begins
//           another stream and drops it mid-way, bit 6 and is closed before the real one
//   bytes 2-3: input and output slice limits
//   bytes 4-5: seed of the slices' draws
//   bytes 6-7: which stated length field (modulo those found), or which byte is changed (modulo
//              the indexed file's size)
//   byte 8: rewritten length: bits 0-1 how (0 the length plus byte 9 as a signed delta, 1 byte 9
//           itself, 2 past every limit less byte 9, 3 as far as the start of a later member,
//           byte 9 saying which); changed file: the XOR mask, 0 cutting the file at that byte
//   byte 9: the amount for the rewritten length
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <wrenfold/coders-engine.hpp>
#include <wrenfold/coders-parallel-decompressor.hpp>
#include <wrenfold/gzip-index.hpp>
#ifdef WRENFOLD_FUZZ_ISAL
#include <wrenfold/coders-isal.hpp>
#endif

#include "fuzz-support.hpp"
#include "index-data.hpp"

namespace {

namespace wc = wrenfold::coders;
namespace zl = wrenfold::coders::zlib;
using namespace wrenfold::fuzz;
using zl::header_type;

// Output followed per run: room for a few access points inside one member at the least spacing.
constexpr std::size_t cap = std::size_t{256} << 10;
constexpr std::size_t payload_cap = std::size_t{64} << 10;
constexpr std::uint64_t spacing = wc::least_spacing;
constexpr std::size_t strict = std::numeric_limits<std::size_t>::max();

enum class variant : std::uint8_t { as_is, claim_rewritten, indexed, indexed_changed };

struct settings {
  header_type header = header_type::AUTO;
  int window_bits = 15;
  unsigned threads = 1;
  const wc::engine_type* engine = &zl::engine();
  variant kind = variant::as_is;
  bool abandon_first = false;
  bool close_between = false;
  drive_options plan = decoder_drive();
  std::size_t where = 0;
  std::uint8_t how = 0;
  std::uint8_t amount = 0;
};

settings read_settings(input_reader& reader) {
  static constexpr int windows[8]{15, 15, 15, 15, 14, 12, 9, 8};

  settings s;
  const std::uint8_t b0 = reader.byte();
  s.header = static_cast<header_type>(b0 & 3u);
  s.window_bits = windows[(b0 >> 2) & 7u];
  s.threads = 1 + ((b0 >> 5) & 3u);
#ifdef WRENFOLD_FUZZ_ISAL
  if ((b0 & 0x80u) != 0) s.engine = &wc::isal::engine();
#endif
  const std::uint8_t b1 = reader.byte();
  s.kind = static_cast<variant>(b1 & 3u);
  // finish comes with the last input: a call without it after the end makes no progress, and a
  // drive that withheld it (as the mixed policy may) would stall without the decoder's fault.
  s.plan.flush =
      (b1 & 4u) != 0 ? flush_policy::sync_then_finish : flush_policy::no_flush_then_finish;
  s.plan.empty_slices = (b1 & 0x10u) != 0;
  // Empty slices drawn one after another are calls without progress too: only a run of them that
  // one-byte slices would draw once in 2^64 calls counts as a stall.
  if (s.plan.empty_slices) s.plan.idle_limit = 64;
  s.abandon_first = (b1 & 0x20u) != 0;
  s.close_between = (b1 & 0x40u) != 0;
  s.plan.in_chunk = slice_limit(reader.byte());
  s.plan.out_chunk = slice_limit(reader.byte());
  const std::uint32_t seed = reader.byte();
  s.plan.seed = seed << 8 | reader.byte();
  s.plan.output_cap = cap;
  s.where = reader.byte();
  s.where = s.where << 8 | reader.byte();
  s.how = reader.byte();
  s.amount = reader.byte();
  return s;
}

// What a decoder made of an input: the output it returned and its verdict, unless it stopped at
// the cap first.
struct outcome {
  bytes output;
  std::string error;  // zlib_error::what(); empty: decoded to the end
  zl::return_code_enum code = zl::return_code_enum::OK;
  bool capped = false;
  std::size_t consumed = 0;  // before the call that failed
};

outcome run(wc::coder_interface& decoder, std::span<const element> input,
            const drive_options& plan) {
  drive_state state;
  outcome o;
  try {
    drive(decoder, input, plan, state);
    check(!state.stalled, "a decoder stalls");
    o.capped = state.capped;
    if (!o.capped) {
      check(state.consumed == input.size() &&
                decoder.total_in() == static_cast<wc::element_count>(input.size()),
            "a decoder finished with input left over");
      check(decoder.total_out() == static_cast<wc::element_count>(state.output.size()),
            "total_out differs from the bytes written");
    }
  } catch (const zl::zlib_error& e) {
    o.error = e.what();
    o.code = e.code();
  }
  o.output = std::move(state.output);
  o.consumed = state.consumed;
  return o;
}

// The member decoder's reading: in large slices, or one byte in and one byte of room at a time,
// which returns every byte it decodes before its verdict (slow, so asked for only when needed).
outcome reference(const wc::engine_type& engine, std::span<const element> input, int window_bits,
                  header_type header, bool bytewise = false) {
  wc::basic_member_decoder decoder(engine);
  decoder.inflate_init(window_bits, header);
  drive_options plan;
  if (bytewise) plan.in_chunk = plan.out_chunk = 1;
  plan.output_cap = cap;
  return run(decoder, input, plan);
}

// All the member decoder makes of input that it has not seen end (no finish), up to the cap.
bytes decoded_before(const wc::engine_type& engine, std::span<const element> input, int window_bits,
                     header_type header) {
  wc::basic_member_decoder decoder(engine);
  decoder.inflate_init(window_bits, header);
  bytes output;
  bytes room(std::size_t{1} << 16);
  std::size_t at = 0;
  try {
    while (output.size() < cap) {
      const auto [in_last, out_last] =
          decoder.transcode(wc::const_element_array(input.data() + at, input.size() - at),
                            wc::element_array(room.data(), room.size()), flush_mode::no_flush);
      const auto used = static_cast<std::size_t>(in_last + 1);
      const auto made = static_cast<std::size_t>(out_last + 1);
      at += used;
      output.insert(output.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(made));
      if (used == 0 && made == 0) break;
    }
  } catch (const zl::zlib_error&) {
    fail("the member decoder fails before the byte it failed at one byte at a time");
  }
  return output;
}

bool is_prefix(std::span<const element> part, std::span<const element> whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

bool same_start(std::span<const element> one, std::span<const element> two) {
  const std::size_t n = std::min(one.size(), two.size());
  return std::equal(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(n), two.begin());
}

// A distance past the window is refused only when it reaches back past the output of the call
// too, so that verdict depends on the output slices (the parallel decoder's in-order part cuts
// its own, as its thread runs): beyond it, only the bytes both decoders returned are compared.
bool far_back(const outcome& o) {
  return o.error.find("invalid distance too far back") != std::string::npos;
}

// How far the parallel decoder's outcome must match the member decoder's: everywhere, or, over a
// file changed after its index was made, byte for byte only before `safe`, with a DATA_ERROR of
// its own allowed and, for raw deflate, a success with other bytes after `safe`.
struct agreement {
  bool changed = false;
  std::size_t safe = strict;
  bool raw = false;
};

// The parallel decoder's outcome `got` against the member decoder's `want`.
void judge(const outcome& got, const outcome& want, const agreement& a) {
  const std::span<const element> head(got.output.data(), std::min(got.output.size(), a.safe));
  if (far_back(got) || far_back(want)) {
    check(same_start(head, want.output), "the output differs from the member decoder's");
    return;
  }
  if (got.capped || want.capped) {
    check(same_start(head, want.output), "the output differs from the member decoder's");
    check(want.capped || head.size() <= want.output.size(),
          "more output than the member decoder's whole output");
    return;
  }
  if (got.error.empty()) {
    if (a.changed && (a.raw || !want.error.empty())) {
      check(is_prefix(head, want.output), "decoded to other bytes than the member decoder");
      return;
    }
    check(want.error.empty(), "decoded a stream the member decoder refuses");
    check(got.output == want.output, "decoded to other bytes than the member decoder");
    return;
  }
  check(got.error == want.error || (a.changed && got.code == zl::return_code_enum::DATA_ERROR),
        "refused otherwise than the member decoder");
  check(is_prefix(head, want.output),
        "returned more before failing than the member decoder, or other bytes");
}

// A header that states its member's length: the field's offset and width, or 0.
struct stated_field {
  std::size_t start = 0;
  std::size_t at = 0;
  std::size_t width = 0;  // 2 (BGZF's BC, the length less 1) or 4 (WF, the length)
};

std::optional<stated_field> field_at(std::span<const element> in, std::size_t i) {
  if (in.size() - i < 20 || in[i] != 0x1F || in[i + 1] != 0x8B || in[i + 2] != 8 ||
      (in[i + 3] & 4u) == 0) {
    return std::nullopt;
  }
  const element* sub = in.data() + i + 12;
  if (sub[0] == 'B' && sub[1] == 'C' && sub[2] == 2 && sub[3] == 0)
    return stated_field{i, i + 16, 2};
  if (sub[0] == 'W' && sub[1] == 'F' && sub[2] == 4 && sub[3] == 0)
    return stated_field{i, i + 16, 4};
  return std::nullopt;
}

std::uint32_t load(std::span<const element> in, const stated_field& f) {
  std::uint32_t value = 0;
  for (std::size_t k = f.width; k != 0; --k) value = value << 8 | in[f.at + k - 1];
  return f.width == 2 ? value + 1 : value;
}

void store(bytes& in, const stated_field& f, std::uint32_t length) {
  const std::uint32_t value = f.width == 2 ? length - 1 : length;
  for (std::size_t k = 0; k < f.width; ++k) in[f.at + k] = static_cast<element>(value >> (8 * k));
}

// Rewrites one stated length, as settings say; the input is left as it is when it has none.
void rewrite_claim(bytes& in, const settings& s) {
  std::vector<stated_field> fields;
  for (std::size_t i = 0; i + 20 <= in.size(); ++i) {
    if (auto f = field_at(in, i)) fields.push_back(*f);
  }
  if (fields.empty()) return;
  const std::size_t which = s.where % fields.size();
  const stated_field& f = fields[which];
  const std::uint32_t limit = f.width == 2 ? 0x10000u : 0xFFFFFFFFu;
  std::uint32_t length = 0;
  switch (s.how & 3u) {
    case 0:
      length = load(in, f) + static_cast<std::uint32_t>(static_cast<std::int8_t>(s.amount));
      break;
    case 1:
      length = s.amount;
      break;
    case 2:
      length = limit - s.amount;
      break;
    default: {
      const std::size_t later = which + 1 + s.amount % 4;
      const std::size_t end = later < fields.size() ? fields[later].start : in.size();
      length = static_cast<std::uint32_t>(std::min<std::size_t>(end - f.start, limit));
      break;
    }
  }
  store(in, f, length == 0 && f.width == 2 ? 1 : length);
}

// Where each gzip member of `in` starts, as the member decoder reads it, up to its first failure.
std::vector<std::size_t> member_starts(const wc::engine_type& engine, std::span<const element> in,
                                       int window_bits) {
  std::vector<std::size_t> starts;
  wc::basic_member_decoder decoder(engine);
  decoder.inflate_init(window_bits, header_type::GZIP);
  bytes room(std::size_t{1} << 16);
  std::size_t at = 0;
  std::size_t made = 0;
  try {
    while (at < in.size() && made < cap) {
      const auto [in_last, out_last] =
          decoder.transcode(wc::const_element_array(in.data() + at, 1),
                            wc::element_array(room.data(), room.size()), flush_mode::no_flush);
      at += static_cast<std::size_t>(in_last + 1);
      made += static_cast<std::size_t>(out_last + 1);
      if (decoder.members() != static_cast<wc::element_count>(starts.size())) {
        starts.push_back(at - 1);
      }
    }
  } catch (const zl::zlib_error&) {
  }
  return starts;
}

// An index of the payload, or of its members before the first that fails; none when the member
// decoder does not read that much within the cap, or nothing is left to index.
std::shared_ptr<const wc::gzip_index> index_for(std::span<const element> payload, const settings& s,
                                                std::size_t& indexed_size) {
  const outcome whole = reference(*s.engine, payload, s.window_bits, s.header);
  if (whole.capped) return nullptr;
  indexed_size = payload.size();
  if (!whole.error.empty()) {
    if (s.header == header_type::NONE || s.header == header_type::DEFAULT) return nullptr;
    const auto starts = member_starts(*s.engine, payload, s.window_bits);
    if (starts.size() < 2) return nullptr;
    indexed_size = starts.back();
  }
  try {
    const wc::memory_source source{wc::const_element_array(payload.data(), indexed_size)};
    return std::make_shared<const wc::gzip_index>(wc::build_index(
        source, {.spacing = spacing, .header = s.header, .window_bits = s.window_bits}, *s.engine));
  } catch (const zl::zlib_error&) {
    return nullptr;  // the members before the failing one need not make a file of their own
  }
}

// Where a changed file may stop agreeing with the member decoder: the output before the first
// access point whose input starts past the changed byte. Every span before it starts where the
// member decoder's state is the index's; that point's may differ, even when the byte it shares
// with the span before it is the changed one (the bits before the point may be what changed).
std::size_t safe_output(const wc::index_data& data, std::size_t changed) {
  for (const wc::access_point& p : data.points) {
    if (p.in > changed) return static_cast<std::size_t>(p.out);
  }
  return strict;
}

// The parallel decoder over input: first, perhaps, over another stream dropped mid-way (and
// closed), then opened as asked, with or without an index.
outcome run_parallel(const settings& s, std::span<const element> input,
                     const std::shared_ptr<const wc::gzip_index>& index) {
  wc::parallel_decompressor decoder(*s.engine, s.threads);
  if (s.abandon_first) {
    if (index) {
      decoder.inflate_init(index);
    } else {
      decoder.inflate_init();
    }
    bytes room(1 + (*s.plan.seed & 63u));
    try {
      decoder.transcode(wc::const_element_array(input.data(), (input.size() + 1) / 2), room,
                        flush_mode::no_flush);
    } catch (const zl::zlib_error&) {
    }
    if (s.close_between) decoder.close();
  }
  if (index) {
    decoder.inflate_init(index);
  } else {
    decoder.inflate_init(s.window_bits, s.header);
  }
  return run(decoder, input, s.plan);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input_reader reader(data, size, 10);
  settings s = read_settings(reader);
  auto payload = reader.payload();
  if (payload.size() > payload_cap) payload = payload.first(payload_cap);
  try {
    bytes input(payload.begin(), payload.end());
    std::shared_ptr<const wc::gzip_index> index;
    agreement a;
    if (s.kind == variant::claim_rewritten) rewrite_claim(input, s);
    if (s.kind == variant::indexed || s.kind == variant::indexed_changed) {
      std::size_t indexed_size = 0;
      index = index_for(payload, s, indexed_size);
      if (index && s.kind == variant::indexed_changed && indexed_size != 0) {
        const std::size_t at = s.where % indexed_size;
        if (s.how == 0) {
          input.resize(at);
        } else {
          input[at] ^= s.how;
          a.changed = true;
          a.safe = safe_output(index->data(), at);
        }
      }
    }
    header_type header = s.header;
    int window_bits = s.window_bits;
    if (index) {
      const wc::index_data& d = index->data();
      using framing = wc::framing::framing_type;
      header = d.framing == framing::gzip   ? header_type::GZIP
               : d.framing == framing::zlib ? header_type::DEFAULT
                                            : header_type::NONE;
      window_bits = d.window_bits;
      a.raw = d.framing == framing::raw;
    }
    const std::span<const element> in(input);
    const outcome got = run_parallel(s, in, index);
    outcome want = reference(*s.engine, in, window_bits, header);
    // A call that throws delivers nothing, so the member decoder drops the output of the call
    // that fails (the byte it wrote, and on ISA-L what it had decoded ahead). When the parallel
    // decoder returned more than it did in large slices, the reference is the longer of what the
    // member decoder returns one byte in and one byte of room at a time and what it makes of the
    // input before the failing byte alone.
    if (!want.error.empty() && got.output.size() > want.output.size()) {
      outcome all = reference(*s.engine, in, window_bits, header, true);
      check(all.capped || far_back(all) || all.error == want.error,
            "the member decoder's verdict depends on its slices");
      if (!all.capped && !far_back(all)) {
        bytes before = decoded_before(*s.engine, in.first(all.consumed), window_bits, header);
        check(same_start(all.output, before),
              "the member decoder decodes the input before its failure to other bytes");
        if (before.size() > all.output.size()) all.output = std::move(before);
      }
      want = std::move(all);
    }
    judge(got, want, a);
  } catch (const std::exception& e) {
    fail(std::string("parallel decoding threw: ") + e.what());
  }
  return 0;
}
