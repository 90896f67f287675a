// The file the index target reads through, made once: two gzip members of text, the first long
// enough for access points with windows inside it at the smallest spacing, and the index of the
// file in this library's format. The index seeds (fuzz/index-seeds.cpp) are made from it too.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <wrenfold/gzip-index.hpp>
#include <wrenfold/support/samples.hpp>
#include <wrenfold/support/zlib-oracle.hpp>

namespace wrenfold::fuzz {

inline constexpr std::uint64_t fixture_spacing = 64 * 1024;

struct index_fixture {
  support::bytes plain;
  support::bytes file;
  support::bytes saved;  // the index's file, as gzip_index::save writes it
};

inline support::bytes saved_form(const coders::gzip_index& index) {
  std::ostringstream out;
  index.save(out);
  const std::string text = out.str();
  return support::bytes(text.begin(), text.end());
}

inline index_fixture make_index_fixture(std::uint64_t spacing = fixture_spacing) {
  index_fixture f;
  f.plain = support::make_text(170'000);
  const std::span<const coders::element> plain(f.plain);
  const auto first = support::zlib_deflate(plain.first(150'000), 6, 31);
  const auto second = support::zlib_deflate(plain.subspan(150'000), 1, 31);
  f.file = first;
  f.file.insert(f.file.end(), second.begin(), second.end());
  const coders::memory_source source(f.file);
  f.saved = saved_form(coders::build_index(source, {.spacing = spacing}));
  return f;
}

inline const index_fixture& index_fixture_once() {
  static const index_fixture fixture = make_index_fixture();
  return fixture;
}

}  // namespace wrenfold::fuzz
