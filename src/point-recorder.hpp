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
  /// Input slices given the inflater while a point is due, so that a boundary shows on engines
  /// that report one only when a call ends there.
  static constexpr std::size_t due_slice = 32;

  /// Forgets every point; allocates the window ring when the window grows.
  void start(std::uint64_t spacing, int window_bits);
  /// A member (or the stream) whose first byte is at input position `position` starts its
  /// deflate data at `body`, output `produced`.
  void member_begins(std::uint64_t position, std::uint64_t body, std::uint64_t produced);
  /// Whether a boundary reached with `produced` bytes of output would be recorded.
  bool due(std::uint64_t produced) const noexcept { return produced >= next_due; }
  /// The output until a point falls due, from `produced` on (not yet due).
  std::size_t until_due(std::uint64_t produced) const noexcept {
    return static_cast<std::size_t>(next_due - produced);
  }
  /// Output of the member just made, ending at `produced`: the ring keeps what a window may need.
  void output(const element* data, std::size_t size, std::uint64_t produced) noexcept;
  /// A boundary between blocks, `bits` bits before the end of byte `position` - 1.
  void boundary(std::uint64_t position, unsigned bits, std::uint64_t produced);
  /// The points recorded, moved into data (points and windows).
  void finish(index_data& data);

 private:
  std::uint64_t spacing = 0;
  std::uint64_t next_due = 0;    ///< output at which a boundary becomes a point
  std::uint64_t last_point = 0;  ///< output at the last point
  std::uint64_t member_out = 0;  ///< output at the start of the member
  std::vector<element> ring;     ///< the member's last ring.size() bytes of output, circular
  std::size_t ring_next = 0;     ///< where the next byte goes
  std::vector<access_point> points;
  std::vector<element> windows;
};

}  // namespace wrenfold::coders
