// The index as a value: its points shared between copies, its sizes, and the check value that
// ties it to its file.
#include <algorithm>
#include <array>
#include <wrenfold/gzip-index.hpp>

#include "index-data.hpp"

namespace wrenfold::coders {

namespace {
// The index data that every default-constructed gzip_index reads from; it is never freed or
// changed.
const index_data empty_index{};
}  // namespace

// Aliasing constructor with an empty owner: data_ points at empty_index without owning it, so the
// size and point queries read a default-constructed index_data rather than a null pointer.
gzip_index::gzip_index() : data_(std::shared_ptr<const index_data>(), &empty_index) {}
gzip_index::gzip_index(std::shared_ptr<const index_data> data) noexcept : data_(std::move(data)) {}
gzip_index::~gzip_index() = default;
gzip_index::gzip_index(const gzip_index&) = default;
gzip_index::gzip_index(gzip_index&&) noexcept = default;
gzip_index& gzip_index::operator=(const gzip_index&) = default;
gzip_index& gzip_index::operator=(gzip_index&&) noexcept = default;

std::uint64_t gzip_index::compressed_size() const noexcept { return data_->compressed_size; }
std::uint64_t gzip_index::uncompressed_size() const noexcept { return data_->uncompressed_size; }
std::size_t gzip_index::points() const noexcept { return data_->points.size(); }

// Reads up to fingerprint_span bytes from each end of the file. A file of 10 bytes with a larger
// span gives span = 10, so both reads cover bytes 0 .. 9, and the rest of each array stays zero.
std::uint32_t file_fingerprint(const random_access_source& file) {
  const std::uint64_t size = file.size();
  std::array<element, fingerprint_span> head{};
  std::array<element, fingerprint_span> tail{};
  const auto span = static_cast<std::size_t>(std::min<std::uint64_t>(size, fingerprint_span));
  file.read_at(0, head);
  file.read_at(size - span, element_array(tail.data(), span));
  return fingerprint_of(head.data(), tail.data(), size);
}

}  // namespace wrenfold::coders
