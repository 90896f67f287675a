// Access points as the member walk passes them (see point-recorder.hpp).
#include "point-recorder.hpp"

#include <algorithm>
#include <cstring>

namespace wrenfold::coders {

void point_recorder::start(std::uint64_t point_spacing, int window_bits) {
  spacing = point_spacing;
  next_due = spacing;
  last_point = 0;
  member_out = 0;
  ring.resize(std::size_t{1} << window_bits);
  ring_next = 0;
  points.clear();
  windows.clear();
}

void point_recorder::member_begins(std::uint64_t position, std::uint64_t body,
                                   std::uint64_t produced) {
  member_out = produced;
  ring_next = 0;
  points.push_back({position, produced, 0, true, body, windows.size(), 0});
  last_point = produced;
  next_due = produced + spacing;
}

void point_recorder::output(const element* data, std::size_t size,
                            std::uint64_t produced) noexcept {
  // Only output that may end up in a window is kept: the last ring.size() bytes before the
  // output where a point becomes due, and all from there on.
  const std::uint64_t keep_from = next_due > ring.size() ? next_due - ring.size() : 0;
  const std::uint64_t first = produced - size;
  if (produced <= keep_from) return;
  if (first < keep_from) {
    data += keep_from - first;
    size = static_cast<std::size_t>(produced - keep_from);
  }
  if (size >= ring.size()) {
    data += size - ring.size();
    size = ring.size();
  }
  while (size != 0) {
    const std::size_t part = std::min(size, ring.size() - ring_next);
    std::memcpy(ring.data() + ring_next, data, part);
    ring_next = (ring_next + part) % ring.size();
    data += part;
    size -= part;
  }
}

void point_recorder::boundary(std::uint64_t position, unsigned bits, std::uint64_t produced) {
  if (!due(produced)) return;
  const std::size_t size =
      static_cast<std::size_t>(std::min<std::uint64_t>(produced - member_out, ring.size()));
  // The ring holds every byte of the member from keep_from on; a point is due only past it.
  const std::size_t start = windows.size();
  windows.resize(start + size);
  const std::size_t begin = (ring_next + ring.size() - size) % ring.size();
  const std::size_t first_part = std::min(size, ring.size() - begin);
  std::memcpy(windows.data() + start, ring.data() + begin, first_part);
  std::memcpy(windows.data() + start + first_part, ring.data(), size - first_part);
  points.push_back({position, produced, bits, false, 0, start, size});
  last_point = produced;
  next_due = produced + spacing;
}

void point_recorder::finish(index_data& data) {
  data.points = std::move(points);
  data.windows = std::move(windows);
  points.clear();
  windows.clear();
}

}  // namespace wrenfold::coders
