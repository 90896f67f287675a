// Memory for the bytes a threaded decoder moves between threads: units' input and output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <wrenfold/coders.hpp>

namespace wrenfold::coders::zlib::parallel {

// Room that grows to the largest unit and is never cleared: every byte read from it was written
// first, so that growing costs no pass over the memory.
class unit_buffer {
 public:
  element* data() noexcept { return bytes.get(); }
  const element* data() const noexcept { return bytes.get(); }
  std::size_t size() const noexcept { return room; }
  /// Grows to at least size bytes, keeping the first keep.
  void reserve(std::size_t size, std::size_t keep) {
    if (size <= room) return;
    // Half as much again, so that units of varying size settle on one block instead of a new
    // one (with its pages to fault in) each time a slightly larger unit comes.
    size = std::max(size, room + room / 2);
    auto grown = std::make_unique_for_overwrite<element[]>(size);
    if (keep != 0) std::memcpy(grown.get(), bytes.get(), keep);
    bytes = std::move(grown);
    room = size;
  }

 private:
  std::unique_ptr<element[]> bytes;
  std::size_t room = 0;
};

}  // namespace wrenfold::coders::zlib::parallel
