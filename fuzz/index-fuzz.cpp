// Index files: gzip_index::load on drawn bytes, or on the index of a fixed file (two gzip members,
// fuzz/index-fixture.hpp) with drawn bytes XORed into it, cut short or not, its check value left
// alone or made anew so that the checks behind it face the change. Loading must succeed or raise
// zlib_error with code DATA_ERROR. An index that loads is read through over the fixed file with an
// indexed_reader (and once through an indexed_istreambuf) at drawn offsets and lengths, some going
// straight on from the read before: the reader's constructor may refuse it with a
// constraint_error, and reads may raise zlib_error or constraint_error, but a read that returns
// gives as many bytes as the index's size allows. When the loaded index saves to the very bytes
// of the fixed file's index (no change, or none that survived), nothing may be refused and every
// read must equal the plain data. Memory stays in proportion to the input (libFuzzer's
// -malloc_limit_mb).
//
// Input: five parameter bytes, then the payload.
//   byte 0: bits 0-1 the index file (0 the payload itself; 1 the fixed file's index with the
//           payload XORed into it, its check value as it was; 2 the same with the check value
//           made anew over the changed bytes; 3 the fixed file's index as it is), bit 2 the reader
//           decodes on ISA-L (when built), bit 3 the changed index ends after the XORed bytes
//   bytes 1-2: where the XORed bytes start (modulo the index's size)
//   bytes 3-4: seed of the reads' draws
#include <zlib.h>

#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <wrenfold/gzip-index.hpp>
#ifdef WRENFOLD_FUZZ_ISAL
#include <wrenfold/coders-isal.hpp>
#endif

#include "fuzz-support.hpp"
#include "index-fixture.hpp"

namespace {

namespace wc = wrenfold::coders;
namespace zl = wrenfold::coders::zlib;
using namespace wrenfold::fuzz;

enum class source_kind : std::uint8_t { payload, xored, xored_rechecked, intact };

// The fixed index with payload XORed in from `at` on, perhaps cut after it, perhaps with its
// trailing CRC-32 made anew over what precedes it.
bytes changed_index(const bytes& saved, std::span<const element> payload, std::size_t at, bool cut,
                    bool recheck) {
  bytes index = saved;
  at %= index.size();
  const std::size_t end = std::min(index.size(), at + payload.size());
  for (std::size_t i = at; i < end; ++i) index[i] ^= payload[i - at];
  if (cut) index.resize(end);
  if (recheck && index.size() >= 4) {
    const std::size_t body = index.size() - 4;
    const auto crc = static_cast<std::uint32_t>(crc32(0, index.data(), static_cast<uInt>(body)));
    for (std::size_t k = 0; k < 4; ++k) index[body + k] = static_cast<element>(crc >> (8 * k));
  }
  return index;
}

std::optional<wc::gzip_index> load(const bytes& file) {
  std::istringstream in(std::string(file.begin(), file.end()));
  try {
    return wc::gzip_index::load(in);
  } catch (const zl::zlib_error& e) {
    check(e.code() == zl::return_code_enum::DATA_ERROR, "load refused with another code");
    return std::nullopt;
  }
}

// Runs an action that may be refused; a refusal of an intact index, or one of another type than
// zlib_error or constraint_error, fails. Returns whether it ran through.
template <typename Action>
bool allowed_refusal(bool intact, Action&& action, std::string_view what) {
  try {
    action();
    return true;
  } catch (const zl::zlib_error&) {
  } catch (const wc::constraint_error&) {
  }
  check(!intact, what);
  return false;
}

void read_through(const wc::indexed_reader& reader, const index_fixture& f, bool intact,
                  std::uint32_t seed) {
  draws g(seed);
  const std::uint64_t size = reader.size();
  const auto spread = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 30)) + 64;
  std::uint64_t next = 0;
  bytes out;
  for (std::size_t reads = 1 + g.below(4); reads != 0; --reads) {
    const std::uint64_t offset = g.below(3) == 0 ? next : g.below(spread);
    const std::size_t length = g.below(16) == 0 ? 0 : 1 + g.below(g.below(4) == 0 ? 70'000 : 4'096);
    out.assign(length, 0);
    std::size_t got = 0;
    if (!allowed_refusal(
            intact, [&] { got = reader.read_at(offset, out); },
            "a read through an intact index was refused")) {
      continue;
    }
    const std::uint64_t expected =
        offset >= size ? 0 : std::min<std::uint64_t>(length, size - offset);
    check(got == expected, "read_at gave another count than the index's size allows");
    if (intact) {
      check(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got),
                       f.plain.begin() + static_cast<std::ptrdiff_t>(std::min(offset, size))),
            "a read through an intact index differs from the plain data");
    }
    next = offset + got;
  }

  // Once through an istream: a seek, then a drawn read with a drawn buffer size.
  const std::uint64_t offset = g.below(spread);
  const std::size_t length = 1 + g.below(9'000);
  out.assign(length, 0);
  std::streamsize got = 0;
  const bool ran = allowed_refusal(
      intact,
      [&] {
        wc::indexed_istreambuf buffer(reader, 1 + g.below(5'000));
        std::istream in(&buffer);
        in.exceptions(std::ios_base::badbit);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
        got = in.gcount();
      },
      "an istream read through an intact index was refused");
  if (ran && intact) {
    const std::uint64_t expected =
        offset >= size ? 0 : std::min<std::uint64_t>(length, size - offset);
    check(static_cast<std::uint64_t>(got) == expected, "the istream read gave another count");
    check(std::equal(out.begin(), out.begin() + got,
                     f.plain.begin() + static_cast<std::ptrdiff_t>(std::min(offset, size))),
          "an istream read through an intact index differs from the plain data");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input_reader reader(data, size, 5);
  const std::uint8_t shape = reader.byte();
  std::size_t at = reader.byte();
  at = at << 8 | reader.byte();
  std::uint32_t seed = reader.byte();
  seed = seed << 8 | reader.byte();
  const auto payload = reader.payload();
  const auto kind = static_cast<source_kind>(shape & 3u);
  const bool cut = (shape & 8u) != 0;

  const index_fixture& f = index_fixture_once();
  bytes file;
  switch (kind) {
    case source_kind::payload:
      file.assign(payload.begin(), payload.end());
      break;
    case source_kind::xored:
    case source_kind::xored_rechecked:
      file = changed_index(f.saved, payload, at, cut, kind == source_kind::xored_rechecked);
      break;
    case source_kind::intact:
      file = f.saved;
      break;
  }

  try {
    std::optional<wc::gzip_index> index = load(file);
    check(index.has_value() || kind != source_kind::intact, "the fixed file's index was refused");
    if (!index) return 0;
    const bool intact = saved_form(*index) == f.saved;
    check(intact || kind != source_kind::intact, "the fixed file's index saves to other bytes");

    const wc::engine_type* engine = &zl::engine();
#ifdef WRENFOLD_FUZZ_ISAL
    if ((shape & 4u) != 0) engine = &wc::isal::engine();
#endif
    const wc::memory_source source(f.file);
    const auto shared = std::make_shared<const wc::gzip_index>(std::move(*index));
    std::unique_ptr<wc::indexed_reader> indexed;
    allowed_refusal(
        intact, [&] { indexed = std::make_unique<wc::indexed_reader>(source, shared, *engine); },
        "the reader refused the fixed file's own index");
    if (indexed) read_through(*indexed, f, intact, seed);
  } catch (const std::exception& e) {
    fail(std::string("index loading or reading threw: ") + e.what());
  }
  return 0;
}
