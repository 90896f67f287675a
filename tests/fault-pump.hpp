// The drive loop of the fault sweeps: it feeds a coder in slices into output room the test made
// before the failure was armed, so that the only allocations under the sweep are the library's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>
#include <wrenfold/coders.hpp>

namespace wrenfold::testing {

struct pump_plan {
  std::size_t slice = 3000;  // input bytes a call
  std::size_t room = 4096;   // output room a call
  bool sync_midway = false;  // one sync_flush halfway through the input (compressors)
};

// A pump that cannot go on: the coder makes no progress, or writes past the room the test made.
// A test failure, never what an injected fault may raise.
class pump_fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a pump stands in its input and output; kept by the caller, so that a pump that threw can
// go on from the call that failed (which reported nothing, so it is made again).
struct pump_state {
  std::size_t in = 0;
  std::size_t made = 0;
  bool syncing = false;
  bool synced = false;
};

// Feeds input to coder from `at` and returns how many bytes it has written into out[0 ..).
inline std::size_t pump_into(coders::coder_interface& coder,
                             const std::vector<coders::element>& input,
                             std::vector<coders::element>& out, const pump_plan& plan,
                             pump_state& at) {
  using coders::flush_mode;
  // With sync_midway, the input is cut at its middle and the flush is made there, with no input,
  // until a call leaves room unused: the same place however much each call took.
  const std::size_t middle = plan.sync_midway ? input.size() / 2 : input.size();
  if (!plan.sync_midway) at.synced = true;
  for (int idle = 0; !coder.finished();) {
    const std::size_t end = at.in < middle ? middle : input.size();
    const std::size_t slice = at.syncing ? 0 : std::min(plan.slice, end - at.in);
    const bool last = !at.syncing && at.in + slice == input.size();
    const flush_mode flush = at.syncing ? flush_mode::sync_flush
                             : last     ? flush_mode::finish
                                        : flush_mode::no_flush;
    const std::size_t room = std::min(plan.room, out.size() - at.made);
    if (room == 0) throw pump_fault("pump_into: output past the room the test made");
    const auto [in_last, out_last] =
        coder.transcode(coders::const_element_array(input.data() + at.in, slice),
                        coders::element_array(out.data() + at.made, room), flush);
    const auto taken = static_cast<std::size_t>(in_last + 1);
    const auto written = static_cast<std::size_t>(out_last + 1);
    at.in += taken;
    at.made += written;
    if (at.syncing && written < room) {
      at.syncing = false;
    } else if (!at.synced && at.in == middle) {
      at.syncing = at.synced = true;
    }
    idle = taken == 0 && written == 0 && flush == flush_mode::finish ? idle + 1 : 0;
    if (idle > 2) throw pump_fault("pump_into: the coder makes no progress");
  }
  return at.made;
}

// The same, from the start.
inline std::size_t pump_into(coders::coder_interface& coder,
                             const std::vector<coders::element>& input,
                             std::vector<coders::element>& out, const pump_plan& plan = {}) {
  pump_state at;
  return pump_into(coder, input, out, plan, at);
}

}  // namespace wrenfold::testing
