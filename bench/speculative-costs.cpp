// speculative-costs: what each step of a speculative two-stage decoder of one gzip member would
// cost on this machine's cores, and the model docs/speculative-decoding.md builds from them.
//
//   speculative-costs [--file=PATH] [--size=MIB] [--rounds=N] [--chunk=KIB]
//       PATH's first MIB MiB (default: the bench's generated text), compressed with zlib at
//       level 6 into one gzip member; every step timed over rounds interleaved, medians
//   speculative-costs --instructions [--file=PATH] [--size=MIB]
//       only the header check over every bit position and 100,000 CRC-32 combinations, for
//       valgrind --tool=callgrind (each in a function of its own)
//
// The decoder here is small and plain (one table lookup per code, 10-bit root tables): it is
// written twice over the output's type, bytes and 16-bit symbols, so that the price of carrying
// markers is the ratio of the two, not of two different decoders.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>
#include <wrenfold/support/samples.hpp>

#include "timing.hpp"

namespace {

using wrenfold::bench::interleave;
using wrenfold::bench::median;

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = kib * kib;
constexpr std::size_t window_size = 32 * kib;
// Symbols below 256 are literal bytes; 256 + k is byte k of the window before the chunk.
constexpr std::uint16_t marker_base = 256;
constexpr std::size_t padding = 64;  // zero bytes after the compressed data, for 8-byte loads

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "speculative-costs: %s\n", what.c_str());
  std::exit(1);
}

std::uint64_t load64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Little-endian bits, refilled to at least 56 without a branch; reads at most 8 bytes past the
// position, which the padding covers.
class bit_reader {
 public:
  explicit bit_reader(const std::uint8_t* data) : base(data), next(data) {}
  void seek(std::size_t bit) {
    next = base + bit / 8;
    buffer = 0;
    count = 0;
    refill();
    drop(static_cast<unsigned>(bit % 8));
  }
  void refill() {
    buffer |= load64(next) << count;
    next += (63 - count) >> 3;
    count |= 56;
  }
  std::uint32_t peek(unsigned n) const {
    return static_cast<std::uint32_t>(buffer & ((std::uint64_t{1} << n) - 1));
  }
  void drop(unsigned n) {
    buffer >>= n;
    count -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t value = peek(n);
    drop(n);
    return value;
  }
  std::size_t position() const { return static_cast<std::size_t>(next - base) * 8 - count; }
  const std::uint8_t* data() const { return base; }

 private:
  const std::uint8_t* base;
  const std::uint8_t* next;
  std::uint64_t buffer = 0;
  unsigned count = 0;
};

// A canonical Huffman code as a root table with subtables for longer codes. An entry holds the
// symbol (or a subtable's offset) in bits 0-15, the bits to drop in 16-19 (0: no code there), a
// subtable flag in bit 20 and the subtable's index bits in 24-27. Capacity: the root and every
// subtable (each of at most 32 entries, at most one a long code).
template <unsigned root_bits, std::size_t capacity>
class huffman_table {
 public:
  static constexpr std::uint32_t subtable_flag = 1u << 20;

  // zlib's rules: over-subscribed codes are refused; an incomplete one only when it is a single
  // code of one bit (and not at all for the code-length code, complete_only).
  bool build(const std::uint8_t* lengths, unsigned n, bool complete_only) {
    std::array<unsigned, 16> count{};
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned len = 1; len < 16; ++len) {
      left = left * 2 - static_cast<int>(count[len]);
      if (left < 0) return false;
      if (count[len] != 0) longest = len;
    }
    if (left > 0 && (complete_only || longest != 1)) return false;
    std::array<unsigned, 16> next_code{};
    for (unsigned len = 1, code = 0; len < 16; ++len) {
      code = (code + count[len - 1]) << 1;
      next_code[len] = code;
    }
    std::fill_n(entries.begin(), 1u << root_bits, 0u);
    std::array<std::uint8_t, 1u << root_bits> sub_longest{};
    std::array<std::uint16_t, 320> codes{};
    for (unsigned s = 0; s < n; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      codes[s] = static_cast<std::uint16_t>(reverse(next_code[len]++, len));
      if (len > root_bits) {
        auto& sub = sub_longest[codes[s] & ((1u << root_bits) - 1)];
        sub = std::max(sub, static_cast<std::uint8_t>(len - root_bits));
      }
    }
    unsigned used = 1u << root_bits;
    for (unsigned r = 0; r < (1u << root_bits); ++r) {
      if (sub_longest[r] == 0) continue;
      if (used + (1u << sub_longest[r]) > capacity) return false;
      entries[r] = used | subtable_flag | (unsigned{sub_longest[r]} << 24);
      std::fill_n(entries.begin() + used, 1u << sub_longest[r], 0u);
      used += 1u << sub_longest[r];
    }
    for (unsigned s = 0; s < n; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const std::uint32_t entry = s | (len << 16);
      if (len <= root_bits) {
        for (unsigned r = codes[s]; r < (1u << root_bits); r += 1u << len) entries[r] = entry;
      } else {
        const std::uint32_t root = entries[codes[s] & ((1u << root_bits) - 1)];
        const unsigned sub_bits = (root >> 24) & 15;
        const unsigned first = codes[s] >> root_bits;
        for (unsigned i = first; i < (1u << sub_bits); i += 1u << (len - root_bits)) {
          entries[(root & 0xffff) + i] = entry;
        }
      }
    }
    return true;
  }

  void clear() { std::fill_n(entries.begin(), 1u << root_bits, 0u); }

  // The next symbol, or -1 where the code has none. Needs 15 bits in the reader.
  int decode(bit_reader& in) const {
    std::uint32_t entry = entries[in.peek(root_bits)];
    if ((entry & subtable_flag) != 0) {
      const unsigned sub_bits = (entry >> 24) & 15;
      entry = entries[(entry & 0xffff) + (in.peek(root_bits + sub_bits) >> root_bits)];
    }
    const unsigned len = (entry >> 16) & 15;
    if (len == 0) return -1;
    in.drop(len);
    return static_cast<int>(entry & 0xffff);
  }

 private:
  static unsigned reverse(unsigned code, unsigned len) {
    unsigned reversed = 0;
    for (unsigned i = 0; i < len; ++i) reversed |= ((code >> i) & 1) << (len - 1 - i);
    return reversed;
  }
  std::array<std::uint32_t, capacity> entries{};
};

struct code_tables {
  huffman_table<10, 1024 + 288 * 32> lengths;
  huffman_table<10, 1024 + 32 * 32> distances;
};

constexpr std::array<std::uint16_t, 29> length_base{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distance_base{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distance_extra{0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                      4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                      9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> code_length_order{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

const code_tables& fixed_tables() {
  static const code_tables tables = [] {
    code_tables made;
    std::array<std::uint8_t, 320> lengths{};
    std::fill_n(lengths.begin(), 144, 8);
    std::fill_n(lengths.begin() + 144, 112, 9);
    std::fill_n(lengths.begin() + 256, 24, 7);
    std::fill_n(lengths.begin() + 280, 8, 8);
    std::fill_n(lengths.begin() + 288, 32, 5);  // 30 and 31 have codes, and are refused
    made.lengths.build(lengths.data(), 288, false);
    made.distances.build(lengths.data() + 288, 32, false);
    return made;
  }();
  return tables;
}

// The cheap check of a candidate block start: a last-block bit, type 10 (dynamic), at most 286
// length and 30 distance codes, and a complete code-length code. Two table lookups of its first
// 13 bits and the code-length code's lengths two at a time, and one branch that is mostly not
// taken: a check that branched on each field ran at less than half the speed, mispredicting.
struct header_filter_tables {
  std::array<std::uint8_t, 1u << 13> head_ok{};  // by the first 13 bits
  std::array<std::uint8_t, 64> pair_share{};     // two 3-bit code lengths' share of 128
};

constexpr header_filter_tables make_header_filter() {
  header_filter_tables made;
  for (unsigned head = 0; head < (1u << 13); ++head) {
    made.head_ok[head] = ((head >> 1) & 3) == 2 && ((head >> 3) & 31) <= 29 && (head >> 8) <= 29;
  }
  for (unsigned pair = 0; pair < 64; ++pair) {
    const unsigned a = pair & 7, b = pair >> 3;
    made.pair_share[pair] =
        static_cast<std::uint8_t>((a != 0 ? 128u >> a : 0) + (b != 0 ? 128u >> b : 0));
  }
  return made;
}

constexpr header_filter_tables header_filter = make_header_filter();

bool cheap_header_check(const std::uint8_t* data, std::size_t bit) {
  const std::uint64_t head = load64(data + bit / 8) >> (bit % 8);
  if (header_filter.head_ok[head & 0x1fff] == 0) return false;
  const auto code_lengths = static_cast<unsigned>((head >> 13) & 15) + 4;
  std::uint64_t lengths = load64(data + (bit + 17) / 8) >> ((bit + 17) % 8);
  lengths &= (std::uint64_t{1} << (3 * code_lengths)) - 1;  // at most 57 bits
  unsigned kraft = 0;
  for (unsigned i = 0; i < 10; ++i) kraft += header_filter.pair_share[(lengths >> (6 * i)) & 63];
  return kraft == 128;
}

// A dynamic block's header after its three type bits, with zlib's verdicts: code lengths that
// repeat nothing or run past the codes, an over-subscribed or incomplete code, no end-of-block
// code.
bool read_dynamic_header(bit_reader& in, code_tables& tables) {
  in.refill();
  const unsigned lengths_count = in.take(5) + 257;
  const unsigned distances_count = in.take(5) + 1;
  const unsigned code_lengths_count = in.take(4) + 4;
  if (lengths_count > 286 || distances_count > 30) return false;
  std::array<std::uint8_t, 19> code_lengths{};
  for (unsigned i = 0; i < code_lengths_count; ++i) {
    if (i % 16 == 0) in.refill();  // 57 bits for all 19: more than one refill promises
    code_lengths[code_length_order[i]] = static_cast<std::uint8_t>(in.take(3));
  }
  huffman_table<7, 128> code_length_code;
  if (!code_length_code.build(code_lengths.data(), 19, true)) return false;
  std::array<std::uint8_t, 320> lengths{};
  const unsigned total = lengths_count + distances_count;
  for (unsigned i = 0; i < total;) {
    in.refill();
    const int symbol = code_length_code.decode(in);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    unsigned times = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      repeated = lengths[i - 1];
      times = 3 + in.take(2);
    } else {
      times = symbol == 17 ? 3 + in.take(3) : 11 + in.take(7);
    }
    if (i + times > total) return false;
    std::fill_n(lengths.begin() + i, times, repeated);
    i += times;
  }
  if (lengths[256] == 0) return false;
  if (!tables.lengths.build(lengths.data(), lengths_count, false)) return false;
  // No distance code at all is allowed until a distance is needed.
  const bool any_distance = std::any_of(lengths.begin() + lengths_count, lengths.begin() + total,
                                        [](auto len) { return len != 0; });
  if (!any_distance) {
    tables.distances.clear();
  } else if (!tables.distances.build(lengths.data() + lengths_count, distances_count, false)) {
    return false;
  }
  return true;
}

enum class block_end { more, last, error };

// One block from the reader's position into out, which may copy from as far back as origin (the
// window before the chunk: known bytes, or markers). out_end leaves room for one overshooting
// copy. Input past limit is an error.
template <typename Symbol>
block_end decode_block(bit_reader& in, const std::uint8_t* limit, const Symbol* origin,
                       Symbol*& out, Symbol* out_end, code_tables& scratch) {
  in.refill();
  const bool last = in.take(1) != 0;
  const unsigned type = in.take(2);
  const code_tables* tables = &scratch;
  if (type == 0) {
    const std::size_t at = (in.position() + 7) / 8;
    const std::uint8_t* data = in.data() + at;
    const unsigned length = data[0] | (unsigned{data[1]} << 8);
    const unsigned check = data[2] | (unsigned{data[3]} << 8);
    if ((length ^ 0xffffu) != check || data + 4 + length > limit || out + length > out_end) {
      return block_end::error;
    }
    std::copy_n(data + 4, length, out);
    out += length;
    in.seek((at + 4 + length) * 8);
    return last ? block_end::last : block_end::more;
  }
  if (type == 1) {
    tables = &fixed_tables();
  } else if (type != 2 || !read_dynamic_header(in, scratch)) {
    return block_end::error;
  }
  constexpr std::size_t step = 16 / sizeof(Symbol);  // symbols in one 16-byte move
  for (;;) {
    in.refill();
    if (out + 258 + step > out_end || in.data() + in.position() / 8 > limit) {
      return block_end::error;
    }
    const int symbol = tables->lengths.decode(in);
    if (symbol < 256) {
      if (symbol < 0) return block_end::error;
      *out++ = static_cast<Symbol>(symbol);
      continue;
    }
    if (symbol == 256) return last ? block_end::last : block_end::more;
    const auto code = static_cast<unsigned>(symbol - 257);
    if (code >= 29) return block_end::error;
    const std::size_t length = length_base[code] + in.take(length_extra[code]);
    const int distance_code = tables->distances.decode(in);
    if (distance_code < 0 || distance_code >= 30) return block_end::error;
    const auto d = static_cast<unsigned>(distance_code);
    const std::size_t distance = distance_base[d] + in.take(distance_extra[d]);
    if (distance > static_cast<std::size_t>(out - origin)) return block_end::error;
    const Symbol* from = out - distance;
    Symbol* const end = out + length;
    if (distance >= step) {
      do {
        std::memcpy(out, from, 16);
        out += step;
        from += step;
      } while (out < end);
    } else {
      for (; out < end; ++out, ++from) *out = *from;
    }
    out = end;
  }
}

struct chunk_result {
  bool ok = false;
  bool last = false;        // the final block was decoded
  std::size_t end_bit = 0;  // where decoding stopped: a block boundary
  std::size_t produced = 0;
};

// Blocks from start_bit until the first block boundary at or past stop_bit (or the last block).
// The output goes after the window's `origin_room` symbols at buffer's front. Records each
// block's start bit when asked.
template <typename Symbol>
chunk_result decode_chunk(const std::vector<std::uint8_t>& deflate, std::size_t data_size,
                          std::size_t start_bit, std::size_t stop_bit, std::vector<Symbol>& buffer,
                          std::size_t origin_room,
                          std::vector<std::size_t>* block_starts = nullptr) {
  code_tables scratch;
  bit_reader in(deflate.data());
  in.seek(start_bit);
  const std::uint8_t* limit = deflate.data() + data_size;
  Symbol* out = buffer.data() + window_size;
  const Symbol* origin = buffer.data() + window_size - origin_room;
  Symbol* out_end = buffer.data() + buffer.size() - 16;
  chunk_result result;
  for (;;) {
    if (block_starts != nullptr) block_starts->push_back(in.position());
    const block_end end = decode_block(in, limit, origin, out, out_end, scratch);
    result.end_bit = in.position();
    result.produced = static_cast<std::size_t>(out - (buffer.data() + window_size));
    if (end == block_end::error) return result;
    result.ok = true;
    result.last = end == block_end::last;
    if (result.last || result.end_bit >= stop_bit) return result;
  }
}

// A candidate block start survives when its dynamic header reads whole, the block decodes to its
// end-of-block code from an unknown window, and the next block's header is sound too. The verdict
// names the check that refused it.
enum class verdict { cheap, header, decoded, accepted };

verdict check_candidate(const std::vector<std::uint8_t>& deflate, std::size_t data_size,
                        std::size_t bit, std::vector<std::uint16_t>& scratch_output,
                        code_tables& tables) {
  if (!cheap_header_check(deflate.data(), bit)) return verdict::cheap;
  bit_reader in(deflate.data());
  in.seek(bit + 3);
  if (!read_dynamic_header(in, tables)) return verdict::header;
  std::uint16_t* out = scratch_output.data() + window_size;
  in.seek(bit);
  const block_end end = decode_block(in, deflate.data() + data_size, scratch_output.data(), out,
                                     scratch_output.data() + scratch_output.size() - 16, tables);
  if (end == block_end::error) return verdict::decoded;
  if (end == block_end::last) return verdict::accepted;
  // The next header: not reserved, a stored block's lengths that agree, a dynamic header that
  // reads whole.
  in.refill();
  const std::size_t next = in.position();
  const unsigned type = (in.peek(3) >> 1) & 3;
  if (type == 3) return verdict::decoded;
  if (type == 2) {
    in.seek(next + 3);
    if (!read_dynamic_header(in, tables)) return verdict::decoded;
  } else if (type == 0) {
    const std::uint8_t* data = deflate.data() + (next + 3 + 7) / 8;
    if ((data[0] ^ data[2]) != 0xff || (data[1] ^ data[3]) != 0xff) return verdict::decoded;
  }
  return verdict::accepted;
}

// The search from bit `from`: the first candidate that is accepted, or npos.
std::size_t search_boundary(const std::vector<std::uint8_t>& deflate, std::size_t data_size,
                            std::size_t from, std::size_t to,
                            std::vector<std::uint16_t>& scratch_output, code_tables& tables) {
  for (std::size_t bit = from; bit < to; ++bit) {
    if (check_candidate(deflate, data_size, bit, scratch_output, tables) == verdict::accepted) {
      return bit;
    }
  }
  return std::string::npos;
}

// The second pass: each symbol through a table of the 256 bytes and the 32 KiB window.
void resolve(const std::uint16_t* symbols, std::size_t n, const std::uint8_t* table,
             std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = table[symbols[i]];
}

struct corpus_type {
  std::string name;
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> gz;
  std::vector<std::uint8_t> deflate;  // the member's deflate data, then `padding` zero bytes
  std::size_t deflate_size = 0;
};

std::vector<std::uint8_t> gzip_level6(const std::vector<std::uint8_t>& plain) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(plain.size())));
  z.next_in = const_cast<Bytef*>(plain.data());  // NOLINT: zlib's input is not const
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

corpus_type load_corpus(const std::string& file, std::size_t size) {
  corpus_type corpus;
  if (file.empty()) {
    corpus.name = "generated text (bench samples)";
    corpus.plain = wrenfold::support::make_text(size);
  } else {
    corpus.name = file;
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("cannot read " + file);
    corpus.plain.resize(size);
    in.read(reinterpret_cast<char*>(corpus.plain.data()),  // NOLINT: bytes of a stream
            static_cast<std::streamsize>(size));
    corpus.plain.resize(static_cast<std::size_t>(in.gcount()));
  }
  corpus.gz = gzip_level6(corpus.plain);
  // zlib writes a 10-byte header without a name, and an 8-byte trailer.
  if (corpus.gz.size() < 18 || corpus.gz[3] != 0) fail("unexpected gzip header");
  corpus.deflate_size = corpus.gz.size() - 18;
  corpus.deflate.assign(corpus.gz.begin() + 10, corpus.gz.end() - 8);
  corpus.deflate.resize(corpus.deflate_size + padding);
  return corpus;
}

std::size_t inflate_zlib(const std::vector<std::uint8_t>& in, int window_bits,
                         std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) fail("inflateInit2");
  z.next_in = const_cast<Bytef*>(in.data());  // NOLINT: zlib's input is not const
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (inflate(&z, Z_FINISH) != Z_STREAM_END) fail("zlib inflate");
  const std::size_t produced = z.total_out;
  inflateEnd(&z);
  return produced;
}

std::size_t inflate_isal(const std::uint8_t* in, std::size_t in_size, std::uint32_t crc_flag,
                         std::vector<std::uint8_t>& out) {
  inflate_state state{};
  isal_inflate_init(&state);
  state.crc_flag = crc_flag;
  state.next_in = const_cast<std::uint8_t*>(in);  // NOLINT: ISA-L's input is not const
  state.avail_in = static_cast<std::uint32_t>(in_size);
  state.next_out = out.data();
  state.avail_out = static_cast<std::uint32_t>(out.size());
  if (isal_inflate(&state) != ISAL_DECOMP_OK || state.block_state != ISAL_BLOCK_FINISH) {
    fail("ISA-L inflate");
  }
  return state.total_out;
}

// The figures and what the model makes of them.
struct figures {
  double output_mb = 0;
  double isal_gzip = 0, isal_raw = 0, zlib_gzip = 0, zlib_raw = 0;  // MB/s of output
  double bytes8 = 0, symbols16 = 0, chunk16 = 0, chunk8 = 0;        // this decoder, MB/s
  double resolve = 0, crc_zlib = 0, crc_isal = 0, copy = 0;         // MB/s
  double cheap_rejects = 0;                                         // positions per second
  double search_seconds = 0;                                        // per chunk start
};

double mb_per_s(std::size_t bytes, double seconds) {
  return static_cast<double>(bytes) / 1e6 / seconds;
}

struct options_type {
  std::string file;
  std::size_t size = 64 * mib;
  int rounds = 7;
  std::size_t chunk_kib = 4096;  // compressed bytes per chunk, for the model
  bool instructions = false;
};

options_type parse(int argc, char** argv) {
  options_type options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];  // NOLINT: the arguments are an array
    auto value = [&](std::string_view name) {
      return arg.substr(0, name.size()) == name ? std::string(arg.substr(name.size()))
                                                : std::string();
    };
    if (arg == "--instructions") {
      options.instructions = true;
    } else if (!value("--file=").empty()) {
      options.file = value("--file=");
    } else if (!value("--size=").empty()) {
      options.size = std::stoul(value("--size=")) * mib;
    } else if (!value("--rounds=").empty()) {
      options.rounds = std::stoi(value("--rounds="));
    } else if (!value("--chunk=").empty()) {
      options.chunk_kib = std::stoul(value("--chunk="));
    } else {
      fail("unknown argument " + std::string(arg));
    }
  }
  return options;
}

// For callgrind: each in a function of its own, so that its instructions per call are its
// inclusive count over its calls.
[[gnu::noinline]] std::size_t scan_cheap(const corpus_type& corpus) {
  std::size_t passed = 0;
  for (std::size_t bit = 0; bit < corpus.deflate_size * 8; ++bit) {
    passed += static_cast<std::size_t>(cheap_header_check(corpus.deflate.data(), bit));
  }
  return passed;
}

[[gnu::noinline]] uLong combine_many(int calls) {
  uLong crc = 0;
  for (int i = 0; i < calls; ++i) {
    crc = crc32_combine(crc, static_cast<uLong>(i), 3 * static_cast<z_off_t>(mib));
  }
  return crc;
}

}  // namespace

int main(int argc, char** argv) {
  const options_type options = parse(argc, argv);
  const corpus_type corpus = load_corpus(options.file, options.size);
  const std::size_t plain_size = corpus.plain.size();
  const std::size_t bits = corpus.deflate_size * 8;

  if (options.instructions) {
    const std::size_t passed = scan_cheap(corpus);
    std::printf("positions %zu passed %zu combine %lu\n", bits, passed, combine_many(100000));
    return 0;
  }

  // The true block starts, and a check of this decoder against the input.
  std::vector<std::size_t> starts;
  std::vector<std::uint8_t> bytes_out(window_size + plain_size + 4 * kib);
  {
    const chunk_result whole =
        decode_chunk(corpus.deflate, corpus.deflate_size, 0, bits, bytes_out, 0, &starts);
    if (!whole.ok || !whole.last || whole.produced != plain_size ||
        !std::equal(corpus.plain.begin(), corpus.plain.end(), bytes_out.begin() + window_size)) {
      fail("the byte decoder does not reproduce the input");
    }
  }
  std::array<std::size_t, 4> types{};  // stored, fixed, dynamic, reserved
  for (const std::size_t start : starts) {
    ++types[(load64(corpus.deflate.data() + start / 8) >> (start % 8 + 1)) & 3];
  }
  double sum = 0, sum_squares = 0;  // of each block's compressed bits
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const auto size =
        static_cast<double>((b + 1 < starts.size() ? starts[b + 1] : bits) - starts[b]);
    sum += size;
    sum_squares += size * size;
  }
  // From a uniformly drawn bit, the distance to the next block start: E[L^2] / (2 E[L]).
  const double expected_distance_bits = sum_squares / (2 * sum);

  // A chunk from a block start in the middle, decoded with the window unknown: markers, then
  // resolved against the real window and compared.
  const std::size_t chunk_bits = options.chunk_kib * kib * 8;
  const auto middle = std::lower_bound(starts.begin(), starts.end(), bits / 2);
  if (middle == starts.end()) fail("too few blocks");
  std::vector<std::uint16_t> symbols_out(window_size + plain_size + 4 * kib);
  for (std::size_t k = 0; k < window_size; ++k) {
    symbols_out[k] = static_cast<std::uint16_t>(marker_base + k);
  }
  const std::size_t middle_start = *middle;
  const chunk_result chunk = decode_chunk(corpus.deflate, corpus.deflate_size, middle_start,
                                          middle_start + chunk_bits, symbols_out, window_size);
  if (!chunk.ok) fail("the symbol decoder failed from a block start");
  // Where the chunk's output begins in the input: the byte decoder's output before that block.
  std::size_t chunk_origin = 0;
  {
    const chunk_result before =
        decode_chunk(corpus.deflate, corpus.deflate_size, 0, middle_start, bytes_out, 0);
    if (before.end_bit != middle_start) fail("block starts disagree");
    chunk_origin = before.produced;
  }
  if (chunk_origin < window_size) fail("the chunk starts inside the first window");
  std::array<std::uint8_t, marker_base + window_size> table{};
  for (std::size_t k = 0; k < marker_base; ++k) table[k] = static_cast<std::uint8_t>(k);
  std::copy_n(corpus.plain.begin() + static_cast<std::ptrdiff_t>(chunk_origin - window_size),
              window_size, table.begin() + marker_base);
  std::vector<std::uint8_t> resolved(chunk.produced);
  const std::uint16_t* chunk_symbols = symbols_out.data() + window_size;
  resolve(chunk_symbols, chunk.produced, table.data(), resolved.data());
  if (!std::equal(resolved.begin(), resolved.end(),
                  corpus.plain.begin() + static_cast<std::ptrdiff_t>(chunk_origin))) {
    fail("resolved markers differ from the input");
  }
  std::size_t markers = 0, last_marker = 0;
  for (std::size_t i = 0; i < chunk.produced; ++i) {
    if (chunk_symbols[i] >= marker_base) {
      ++markers;
      last_marker = i;
    }
  }

  // The candidates over every bit position: how many pass each check, and how many of those
  // accepted are not block starts.
  std::vector<std::uint16_t> scratch_output(window_size + 4 * mib);
  std::copy_n(symbols_out.begin(), window_size, scratch_output.begin());
  code_tables tables;
  std::array<std::size_t, 4> reached{};
  std::size_t false_accepts = 0, missed = 0;
  auto next_start = starts.begin();
  for (std::size_t bit = 0; bit < bits; ++bit) {
    const verdict v =
        check_candidate(corpus.deflate, corpus.deflate_size, bit, scratch_output, tables);
    for (int level = 0; level <= static_cast<int>(v); ++level) {
      ++reached[static_cast<std::size_t>(level)];
    }
    const bool start = next_start != starts.end() && *next_start == bit;
    if (start) ++next_start;
    if (v == verdict::accepted && !start) ++false_accepts;
    if (v != verdict::accepted && start) ++missed;
  }

  // Search from drawn chunk starts: the distance to the first accepted candidate, whether it is a
  // block start, and the time (timed below).
  wrenfold::support::random_source rng(0x5EA7C4);
  std::vector<std::size_t> search_from(200);
  for (auto& from : search_from) from = bits / 20 + rng.next() % (bits * 9 / 10);
  std::size_t wrong_first = 0;
  double found_distance = 0;
  for (const std::size_t from : search_from) {
    const std::size_t found =
        search_boundary(corpus.deflate, corpus.deflate_size, from, bits, scratch_output, tables);
    const auto following = std::lower_bound(starts.begin(), starts.end(), from);
    if (found == std::string::npos || following == starts.end() || found != *following) {
      ++wrong_first;
    }
    if (found != std::string::npos) found_distance += static_cast<double>(found - from);
  }
  found_distance /= static_cast<double>(search_from.size());

  // The timed steps, interleaved round by round.
  figures f;
  f.output_mb = static_cast<double>(plain_size) / 1e6;
  std::vector<std::uint8_t> out(plain_size + 4 * kib), copy_out(plain_size);
  std::vector<std::uint8_t> raw(
      corpus.deflate.begin(),
      corpus.deflate.begin() + static_cast<std::ptrdiff_t>(corpus.deflate_size));
  std::vector<std::uint16_t> symbols_scratch(symbols_out.size());
  std::copy_n(symbols_out.begin(), window_size, symbols_scratch.begin());
  std::vector<std::uint8_t> resolve_out(chunk.produced);
  std::vector<std::uint8_t> chunk_bytes(window_size + chunk.produced + 4 * kib);
  std::copy_n(table.begin() + marker_base, window_size, chunk_bytes.begin());
  volatile std::uint32_t sink = 0;
  const std::size_t cheap_positions = std::min<std::size_t>(bits, 64 * mib);
  const std::vector<std::function<void()>> steps{
      [&] {
        sink = sink + static_cast<std::uint32_t>(
                          inflate_isal(corpus.gz.data(), corpus.gz.size(), ISAL_GZIP, out));
      },
      [&] {
        sink = sink +
               static_cast<std::uint32_t>(inflate_isal(raw.data(), raw.size(), ISAL_DEFLATE, out));
      },
      [&] { sink = sink + static_cast<std::uint32_t>(inflate_zlib(corpus.gz, 31, out)); },
      [&] { sink = sink + static_cast<std::uint32_t>(inflate_zlib(raw, -15, out)); },
      [&] {
        sink =
            sink +
            static_cast<std::uint32_t>(
                decode_chunk(corpus.deflate, corpus.deflate_size, 0, bits, bytes_out, 0).produced);
      },
      [&] {
        sink = sink + static_cast<std::uint32_t>(decode_chunk(corpus.deflate, corpus.deflate_size,
                                                              0, bits, symbols_scratch, 0)
                                                     .produced);
      },
      [&] {
        sink = sink + static_cast<std::uint32_t>(
                          decode_chunk(corpus.deflate, corpus.deflate_size, middle_start,
                                       middle_start + chunk_bits, symbols_scratch, window_size)
                              .produced);
      },
      [&] {
        sink = sink + static_cast<std::uint32_t>(
                          decode_chunk(corpus.deflate, corpus.deflate_size, middle_start,
                                       middle_start + chunk_bits, chunk_bytes, window_size)
                              .produced);
      },
      [&] {
        resolve(chunk_symbols, chunk.produced, table.data(), resolve_out.data());
        sink = sink + resolve_out[chunk.produced / 2];
      },
      [&] {
        sink = sink + static_cast<std::uint32_t>(
                          crc32(0, corpus.plain.data(), static_cast<uInt>(plain_size)));
      },
      [&] { sink = sink + crc32_gzip_refl(0, corpus.plain.data(), plain_size); },
      [&] {
        std::memcpy(copy_out.data(), corpus.plain.data(), plain_size);
        sink = sink + copy_out[plain_size / 2];
      },
      [&] {
        std::size_t passed = 0;
        for (std::size_t bit = 0; bit < cheap_positions; ++bit) {
          passed += static_cast<std::size_t>(cheap_header_check(corpus.deflate.data(), bit));
        }
        sink = sink + static_cast<std::uint32_t>(passed);
      },
      [&] {
        for (const std::size_t from : search_from) {
          sink =
              sink + static_cast<std::uint32_t>(search_boundary(
                         corpus.deflate, corpus.deflate_size, from, bits, scratch_output, tables));
        }
      },
  };
  const auto seconds = interleave(options.rounds, steps);
  std::vector<double> m(seconds.size());
  std::transform(seconds.begin(), seconds.end(), m.begin(),
                 [](const auto& s) { return median(s); });
  f.isal_gzip = mb_per_s(plain_size, m[0]);
  f.isal_raw = mb_per_s(plain_size, m[1]);
  f.zlib_gzip = mb_per_s(plain_size, m[2]);
  f.zlib_raw = mb_per_s(plain_size, m[3]);
  f.bytes8 = mb_per_s(plain_size, m[4]);
  f.symbols16 = mb_per_s(plain_size, m[5]);
  f.chunk16 = mb_per_s(chunk.produced, m[6]);
  f.chunk8 = mb_per_s(chunk.produced, m[7]);
  f.resolve = mb_per_s(chunk.produced, m[8]);
  f.crc_zlib = mb_per_s(plain_size, m[9]);
  f.crc_isal = mb_per_s(plain_size, m[10]);
  f.copy = mb_per_s(plain_size, m[11]);
  f.cheap_rejects = static_cast<double>(cheap_positions) / m[12];
  f.search_seconds = m[13] / static_cast<double>(search_from.size());

  // crc32_combine: per call, by the clock (callgrind gives its instructions).
  double combine_seconds = 0;
  {
    std::vector<double> runs;
    for (int r = 0; r < options.rounds; ++r) {
      const double start = wrenfold::bench::thread_seconds();
      sink = sink + static_cast<std::uint32_t>(combine_many(20000));
      runs.push_back((wrenfold::bench::thread_seconds() - start) / 20000);
    }
    combine_seconds = median(runs);
  }

  const double ratio = static_cast<double>(plain_size) / static_cast<double>(corpus.gz.size());
  std::printf("corpus: %s, %.1f MB, gzip -6 %.1f MB (ratio %.2f)\n", corpus.name.c_str(),
              f.output_mb, static_cast<double>(corpus.gz.size()) / 1e6, ratio);
  std::printf("rounds: %d, medians of thread CPU time\n\n", options.rounds);
  std::printf("| step | MB/s of output |\n|---|---|\n");
  std::printf("| ISA-L inflate, gzip (CRC-32 included) | %.0f |\n", f.isal_gzip);
  std::printf("| ISA-L inflate, raw deflate | %.0f |\n", f.isal_raw);
  std::printf("| zlib inflate, gzip (CRC-32 included) | %.0f |\n", f.zlib_gzip);
  std::printf("| zlib inflate, raw deflate | %.0f |\n", f.zlib_raw);
  std::printf("| this decoder, bytes | %.0f |\n", f.bytes8);
  std::printf("| this decoder, 16-bit symbols | %.0f |\n", f.symbols16);
  std::printf("| this decoder, 16-bit symbols, %zu KiB chunk, window unknown | %.0f |\n",
              options.chunk_kib, f.chunk16);
  std::printf("| this decoder, bytes, the same chunk, window known | %.0f |\n", f.chunk8);
  std::printf("| marker resolution (table lookup) | %.0f |\n", f.resolve);
  std::printf("| zlib crc32 | %.0f |\n", f.crc_zlib);
  std::printf("| ISA-L crc32_gzip_refl | %.0f |\n", f.crc_isal);
  std::printf("| memcpy (%.0f MB) | %.0f |\n\n", f.output_mb, f.copy);

  std::printf(
      "blocks: %zu (stored %zu, fixed %zu, dynamic %zu), mean %.0f compressed bytes, "
      "mean output %.0f bytes\n",
      starts.size(), types[0], types[1], types[2], sum / 8 / static_cast<double>(starts.size()),
      static_cast<double>(plain_size) / static_cast<double>(starts.size()));
  std::printf("expected distance from a drawn bit to the next block start: %.0f bytes\n",
              expected_distance_bits / 8);
  std::printf("cheap check: %.0f million positions a second\n", f.cheap_rejects / 1e6);
  std::printf(
      "every position: %zu; passed the cheap check %zu (%.4f%%), the header %zu, the "
      "block and next header %zu; accepted but no block start %zu; block starts "
      "refused %zu\n",
      reached[0], reached[1],
      100.0 * static_cast<double>(reached[1]) / static_cast<double>(reached[0]), reached[2],
      reached[3], false_accepts, missed);
  std::printf(
      "search from %zu drawn starts: %.1f ms each (the first block's decode included), "
      "%.0f bytes on average to the boundary, %zu not the next block start\n",
      search_from.size(), f.search_seconds * 1e3, found_distance / 8, wrong_first);
  std::printf(
      "chunk from a middle block start: %zu compressed KiB asked, %.0f KiB decoded, "
      "output %zu bytes, markers %.2f%%, last marker at %.1f%% of the output\n",
      options.chunk_kib, static_cast<double>(chunk.end_bit - middle_start) / 8 / kib,
      chunk.produced, 100.0 * static_cast<double>(markers) / static_cast<double>(chunk.produced),
      100.0 * static_cast<double>(last_marker) / static_cast<double>(chunk.produced));
  std::printf("crc32_combine: %.2f us a call\n\n", combine_seconds * 1e6);

  // The model, per MB of output, in seconds: time on N cores = max(serial, work / N), against one
  // ISA-L core's gzip decoding. The first stage on this decoder, and on an ISA-L-class decoder
  // slowed by the price of 16-bit symbols: the same chunk decoded both ways by this decoder.
  const double symbol_factor = f.chunk8 / f.chunk16;
  const double chunk_output_mb = static_cast<double>(options.chunk_kib) * kib * ratio / 1e6;
  // Per chunk on the caller's thread: the window's hand-off (its last 32 KiB resolved, then
  // copied into the next chunk's table) and one CRC-32 combination.
  const double handoff = static_cast<double>(window_size) / 1e6 * (1 / f.resolve + 1 / f.copy);
  const double per_chunk_serial = (handoff + combine_seconds) / chunk_output_mb;
  const double one_core = 1 / f.isal_gzip;
  std::printf(
      "model, per MB of output: one ISA-L core %.3f ms; %zu KiB chunks, %.1f MB of output "
      "each; 16-bit symbols cost %.2fx bytes; hand-off %.0f us a chunk\n",
      one_core * 1e3, options.chunk_kib, chunk_output_mb, symbol_factor,
      (handoff + combine_seconds) * 1e6);
  std::printf(
      "| first stage | caller's copy | parallel work (ms/MB) | serial (ms/MB) | N for 1x | 2x | "
      "4x | N where serial binds | ceiling |\n|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& [name, first] : {std::pair{"this decoder", symbol_factor / f.bytes8},
                                    std::pair{"ISA-L-class", symbol_factor / f.isal_raw}}) {
    const double work = first + 1 / f.resolve + 1 / f.crc_isal + f.search_seconds / chunk_output_mb;
    for (const bool copied : {true, false}) {
      // The caller's thread: the input's copy into chunks, the output's copy out unless the
      // workers write into the caller's array, the hand-offs.
      const double serial = 1 / (ratio * f.copy) + (copied ? 1 / f.copy : 0) + per_chunk_serial;
      std::printf("| %s | %s | %.3f | %.3f |", name, copied ? "yes" : "no", work * 1e3,
                  serial * 1e3);
      for (const double speedup : {1.0, 2.0, 4.0}) {
        const double target = one_core / speedup;
        if (serial >= target) {
          std::printf(" never |");
        } else {
          std::printf(" %.0f |", std::ceil(work / target));
        }
      }
      std::printf(" %.0f | %.1fx |\n", std::ceil(work / serial), one_core / serial);
    }
  }
  return sink == 0xFFFFFFFFu ? 1 : 0;
}
