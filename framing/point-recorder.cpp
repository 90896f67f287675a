// Access points as the member walk passes them (see point-recorder.hpp).
#include "point-recorder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace wrenfold::coders {

namespace {
// The hunt starts this far before the place the block length foretells: a little, plus a
// share of the distance from the last boundary known, since block lengths drift.
constexpr std::uint64_t hunt_lead = 2048;
constexpr std::uint64_t hunt_lead_share = 12;
constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
}  // namespace

void point_recorder::start(std::uint64_t point_spacing, int window_bits) {
  spacing = point_spacing;
  next_due = spacing;
  last_point = 0;
  member_out = 0;
  last_boundary = 0;
  block_length = 0;
  learning = false;
  ring.resize(std::size_t{1} << window_bits);
  ring_next = 0;
  points.clear();
  windows.clear();
}

void point_recorder::member_begins(std::uint64_t position, std::uint64_t body,
                                   std::uint64_t produced) {
  member_out = produced;
  ring_next = 0;
  // The member's first block starts where its deflate data does: a boundary known for free.
  last_boundary = body;
  learning = false;
  points.push_back({position, produced, 0, true, body, windows.size(), 0});
  last_point = produced;
  next_due = produced + spacing;
}

std::uint64_t point_recorder::hunt_from(std::uint64_t position) const noexcept {
  if (block_length == 0 || position < last_boundary) return position;
  const std::uint64_t distance = position - last_boundary;
  const std::uint64_t lead = hunt_lead + distance / hunt_lead_share;
  // Within lead of a boundary foretold, on either side: hunt now.
  const std::uint64_t nearest = (distance + block_length / 2) / block_length * block_length;
  if (nearest != 0 && distance + lead >= nearest && distance <= nearest + lead) return position;
  // Else from lead before the next one.
  const std::uint64_t next = (distance / block_length + 1) * block_length;
  return last_boundary + std::max(distance, next > lead ? next - lead : 0);
}

bool point_recorder::hunting(std::uint64_t produced, std::uint64_t position) const noexcept {
  return learning || (due(produced) && position >= hunt_from(position));
}

std::size_t point_recorder::output_room(std::uint64_t produced) const noexcept {
  return due(produced) ? unlimited : static_cast<std::size_t>(next_due - produced);
}

std::size_t point_recorder::input_room(std::uint64_t produced,
                                       std::uint64_t position) const noexcept {
  if (!due(produced)) return unlimited;
  return static_cast<std::size_t>(hunt_from(position) - position);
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
  // What the boundary tells of the block length: the distance from the last one known, over
  // the whole blocks that lie between (the nearest count); a distance far from a multiple of
  // the length means the blocks changed, and it is learnt anew.
  const std::uint64_t distance = position - last_boundary;
  if (learning) {
    block_length = distance;
    learning = false;
  } else if (block_length != 0) {
    const std::uint64_t blocks =
        std::max<std::uint64_t>((distance + block_length / 2) / block_length, 1);
    const std::uint64_t length = distance / blocks;
    const std::uint64_t off = length > block_length ? length - block_length : block_length - length;
    block_length = off > block_length / 4 ? 0 : length;
  }
  last_boundary = position;
  if (!due(produced)) return;
  learning = block_length == 0;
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
