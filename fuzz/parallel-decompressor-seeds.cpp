// Writes the parallel-decompressor target's seeds into a folder: files of members that state their
// length (the member compressor's, BGZF's) as they are, with a stated length rewritten, cut short
// or followed by garbage; plain gzip members, zlib and raw streams for the in-order path; and files
// read through an index (members of more than the least spacing, so that access points fall inside
// them), as they are, changed and cut. The member compressor writes the same bytes whatever its
// thread count, so the seeds change only when zlib's deflate does:
//   build/fuzz/parallel-decompressor-seeds fuzz/corpus/parallel-decompressor
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/support/drive.hpp>
#include <wrenfold/support/samples.hpp>
#include <wrenfold/support/zlib-oracle.hpp>

namespace {

namespace wc = wrenfold::coders;
using wrenfold::support::bytes;
using wrenfold::support::data_shape;

// The target's header codes, variants and flags (see fuzz/parallel-decompressor-fuzz.cpp).
enum : unsigned { none = 0, automatic = 1, deflate_zlib = 2, gzip = 3 };
enum : unsigned { as_is = 0, rewritten = 1, indexed = 2, changed = 3 };
constexpr unsigned isal = 0x80, abandon = 0x20, closed = 0x40, sync_flushes = 1 << 2;

struct parameters {
  unsigned header = automatic;
  unsigned window_code = 0;
  unsigned threads = 2;
  unsigned engine = 0;
  unsigned flags = as_is;  // the variant, sync flushes and the abandoned stream
  std::uint8_t in_code = 0x10, out_code = 0x10;
  std::uint16_t seed = 1;
  std::uint16_t where = 0;
  std::uint8_t how = 0, amount = 0;
};

bytes seed(const parameters& p, const bytes& payload) {
  bytes out{
      static_cast<std::uint8_t>(p.header | p.window_code << 2 | (p.threads - 1) << 5 | p.engine),
      static_cast<std::uint8_t>(p.flags),
      p.in_code,
      p.out_code,
      static_cast<std::uint8_t>(p.seed >> 8),
      static_cast<std::uint8_t>(p.seed),
      static_cast<std::uint8_t>(p.where >> 8),
      static_cast<std::uint8_t>(p.where),
      p.how,
      p.amount};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bytes members_of(const bytes& data, const wc::member_options& options) {
  wc::member_compressor compressor(wc::zlib::engine(), 2);
  compressor.deflate_init(options);
  return wrenfold::support::pump(compressor, data, {.counts_framing = true});
}

bytes joined(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Writes every seed into folder; false when one cannot be written.
bool write_seeds(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);

  const bytes text = wrenfold::support::sample(data_shape::text, 12'000, 3);
  const bytes noise = wrenfold::support::sample(data_shape::random, 3'000, 4);
  const bytes sized = members_of(text, {.block_size = 1024, .gzip = {.name = "seed"}});
  const bytes bgzf = members_of(joined({text, noise}), {.block_size = 4096, .bgzf = true});
  const bytes plain = wrenfold::support::zlib_deflate(text, 6, 31);
  const bytes zlib_stream = wrenfold::support::zlib_deflate(text, 6, 15);
  const bytes raw_stream = wrenfold::support::zlib_deflate(text, 1, -15);
  const bytes part(text.begin(), text.begin() + 3000);
  const bytes file_mix =
      joined({members_of(part, {.block_size = 1024}), wrenfold::support::zlib_deflate(part, 9, 31),
              members_of(part, {.bgzf = true}), bytes(5, 0)});
  // Long members of repeated text: little input, many small deflate blocks (memory level 1), so
  // that an index at the least spacing has points inside them.
  bytes long_text;
  while (long_text.size() < 170'000) long_text.insert(long_text.end(), text.begin(), text.end());
  long_text.resize(170'000);
  const bytes long_gzip = wrenfold::support::zlib_deflate(long_text, 6, 31, 0, 1);
  const bytes long_raw = wrenfold::support::zlib_deflate(long_text, 6, -15, 0, 1);
  const bytes long_zlib = wrenfold::support::zlib_deflate(long_text, 6, 15, 0, 1);
  const bytes long_sized = members_of(long_text, {.block_size = 100'000});
  bytes broken_tail = sized;
  broken_tail[broken_tail.size() - 300] ^= 0x21;
  const bytes cut(sized.begin(), sized.begin() + static_cast<std::ptrdiff_t>(sized.size() / 2));
  const bytes garbage = joined({sized, bytes{0, 0, 0x1F, 0x8B, 0x08, 0x04, 0x00}});

  const auto at = [](const bytes& file, double where) {
    return static_cast<std::uint16_t>(static_cast<double>(file.size()) * where);
  };
  const std::vector<std::pair<const char*, bytes>> seeds{
      {"sized-members", seed({}, sized)},
      {"sized-members-byte-slices",
       seed({.header = gzip, .threads = 4, .in_code = 0x00, .out_code = 0x00}, sized)},
      {"bgzf-isal",
       seed({.header = gzip, .threads = 3, .engine = isal, .flags = sync_flushes}, bgzf)},
      {"sized-plain-bgzf-padding",
       seed({.threads = 4, .flags = sync_flushes | abandon, .in_code = 0x81, .out_code = 0x47},
            file_mix)},
      {"claim-one-short", seed({.flags = rewritten, .where = 3, .how = 0, .amount = 0xFF}, sized)},
      {"claim-one-long",
       seed({.threads = 3, .flags = rewritten, .where = 0, .how = 0, .amount = 1}, sized)},
      {"claim-under-header", seed({.flags = rewritten, .where = 5, .how = 1, .amount = 10}, sized)},
      {"claim-past-limit", seed({.flags = rewritten, .where = 1, .how = 2, .amount = 15}, sized)},
      {"claim-two-members",
       seed({.threads = 4, .flags = rewritten, .where = 2, .how = 3, .amount = 0}, sized)},
      {"claim-bgzf-three-members",
       seed({.header = gzip, .flags = rewritten, .where = 0, .how = 3, .amount = 1}, bgzf)},
      {"plain-member", seed({.threads = 2, .in_code = 0x05, .out_code = 0x81}, plain)},
      {"zlib-stream", seed({.header = deflate_zlib, .threads = 3}, zlib_stream)},
      {"raw-stream-window-12", seed({.header = none, .window_code = 5, .threads = 1}, raw_stream)},
      {"sized-members-cut", seed({.threads = 3}, cut)},
      {"sized-members-garbage", seed({.threads = 2, .flags = abandon | closed}, garbage)},
      {"empty-bgzf", seed({.header = gzip}, members_of({}, {.bgzf = true}))},
      {"indexed-long-member", seed({.threads = 3, .flags = indexed}, long_gzip)},
      {"indexed-long-member-changed",
       seed({.threads = 4, .flags = changed, .where = at(long_gzip, 0.6), .how = 0x10}, long_gzip)},
      {"indexed-long-member-cut",
       seed({.threads = 2, .flags = changed, .where = at(long_gzip, 0.7), .how = 0}, long_gzip)},
      {"indexed-long-sized-members-isal",
       seed({.threads = 3, .engine = isal, .flags = indexed | abandon}, long_sized)},
      {"indexed-sized-members-changed",
       seed({.threads = 2, .flags = changed, .where = at(sized, 0.5), .how = 0x01}, sized)},
      {"indexed-broken-tail",
       seed({.threads = 4, .flags = indexed | abandon | closed}, broken_tail)},
      {"indexed-long-raw-changed", seed({.header = none,
                                         .threads = 2,
                                         .flags = changed,
                                         .where = at(long_raw, 0.4),
                                         .how = 0x04},
                                        long_raw)},
      {"indexed-long-zlib",
       seed({.header = deflate_zlib, .threads = 3, .flags = indexed}, long_zlib)},
  };
  for (const auto& [name, content] : seeds) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    if (!out) {
      std::cerr << "cannot write " << (folder / name) << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FOLDER\n";
    return 2;
  }
  try {
    return write_seeds(argv[1]) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "cannot make the seeds: " << e.what() << "\n";
    return 1;
  }
}
