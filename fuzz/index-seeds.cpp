// Writes the index target's seeds into a folder: the fixed file's index as it is, read on each
// engine; valid index files of the fixed file at two spacings as the raw input; and a few changes
// to its fields (the point count, a point's positions, the sizes, the packed windows, a cut), with
// the check value made anew or left. The index files depend on the deflate data zlib makes of the
// fixed text, so run it again after zlib changes:
//   build/fuzz/index-seeds fuzz/corpus/index
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "index-fixture.hpp"

namespace {

using wrenfold::support::bytes;

// The target's five parameter bytes (see fuzz/index-fuzz.cpp), then the payload.
bytes seed(unsigned shape, std::size_t at, std::uint16_t draws, const bytes& payload) {
  bytes out{static_cast<std::uint8_t>(shape), static_cast<std::uint8_t>(at >> 8),
            static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(draws >> 8),
            static_cast<std::uint8_t>(draws)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  constexpr unsigned raw = 0, xored = 1, rechecked = 2, intact = 3, isal = 4, cut = 8;
  // Offsets in the index file: the point count, then 29 bytes per point from byte 37.
  constexpr std::size_t sizes_at = 17, count_at = 29, second_point = 37 + 29;
  const auto fixture = wrenfold::fuzz::make_index_fixture();
  const auto wider = wrenfold::fuzz::make_index_fixture(3 * wrenfold::fuzz::fixture_spacing / 2);
  const std::vector<std::pair<const char*, bytes>> seeds{
      {"intact-zlib", seed(intact, 0, 1, {})},
      {"intact-isal", seed(intact | isal, 0, 2, {})},
      {"file-as-made", seed(raw, 0, 3, fixture.saved)},
      {"file-wider-spacing-isal", seed(raw | isal, 0, 4, wider.saved)},
      {"count-rechecked", seed(rechecked, count_at, 5, {0x01})},
      {"point-out-rechecked", seed(rechecked, second_point + 8, 6, {0x00, 0x40})},
      {"point-bits-rechecked", seed(rechecked | isal, second_point + 16, 7, {0x03})},
      {"sizes-rechecked", seed(rechecked, sizes_at, 8, {0x00, 0x00, 0x01})},
      {"windows-xored", seed(xored, fixture.saved.size() - 100, 9, {0xFF})},
      {"cut-rechecked", seed(rechecked | cut, 300, 10, {0x00})},
  };
  for (const auto& [name, content] : seeds) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    if (!out) {
      std::cerr << "cannot write " << (folder / name) << "\n";
      return 1;
    }
  }
  return 0;
}
