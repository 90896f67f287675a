// Records access points as a stream is decoded: a point at each member start (BGZF readers
// want every one; each costs a few bytes), and inside members a point at the first boundary between
// deflate blocks once `spacing` bytes of output lie since the last, with the window before it. The
// member walk tells it each member start, hands it the output near a due point (it keeps the window
// in a ring of its own, since the caller's output may be gone by then) and each boundary found.
// Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index-data.hpp"

namespace wrenfold::coders {

class point_recorder {
 public:
  /// Input slices given the inflater while it hunts for a boundary, so that a boundary shows on
  /// engines that report one only when a call ends there (ISA-L sees one when a slice ends in
  /// the next block's header). Small slices cost about twice as much per byte as large calls.
  static constexpr std::size_t hunt_slice = 64;

  /// Forgets every point; allocates the window ring when the window grows.
  void start(std::uint64_t spacing, int window_bits);
  /// A member (or the stream) whose first byte is at input position `position` starts its
  /// deflate data at `body`, output `produced`.
  void member_begins(std::uint64_t position, std::uint64_t body, std::uint64_t produced);
  /// Whether the inflater should hunt for a boundary in small slices now, at output `produced`
  /// and input position `position`.
  bool hunting(std::uint64_t produced, std::uint64_t position) const noexcept;
  /// Otherwise, the room a call may take before the hunt starts: output until a point falls
  /// due, and once it is due, input until the place where the next boundary is expected.
  std::size_t output_room(std::uint64_t produced) const noexcept;
  std::size_t input_room(std::uint64_t produced, std::uint64_t position) const noexcept;
  /// Output of the member just made, ending at `produced`: the ring keeps what a window may need.
  void output(const element* data, std::size_t size, std::uint64_t produced) noexcept;
  /// A boundary between blocks, `bits` bits before the end of byte `position` - 1.
  void boundary(std::uint64_t position, unsigned bits, std::uint64_t produced);
  /// The points recorded, moved into data (points and windows).
  void finish(index_data& data);

 private:
  bool due(std::uint64_t produced) const noexcept { return produced >= next_due; }
  /// Where the hunt for the first boundary past `position` starts: a little before the place
  /// the block length foretells (deflate writers cut blocks of nearly equal size), or at once
  /// when it is not known.
  std::uint64_t hunt_from(std::uint64_t position) const noexcept;

  std::uint64_t spacing = 0;
  std::uint64_t next_due = 0;       ///< output at which a boundary becomes a point
  std::uint64_t last_point = 0;     ///< output at the last point
  std::uint64_t member_out = 0;     ///< output at the start of the member
  std::uint64_t last_boundary = 0;  ///< input position of the last boundary known
  std::uint64_t block_length = 0;   ///< the blocks' input length lately, 0 while unknown
  bool learning = false;      ///< hunting for the boundary after a point, to learn block_length
  std::vector<element> ring;  ///< the member's last ring.size() bytes of output, circular
  std::size_t ring_next = 0;  ///< where the next byte goes
  std::vector<access_point> points;
  std::vector<element> windows;
};

}  // namespace wrenfold::coders
