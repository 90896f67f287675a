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

// Feeds input to coder and returns how many bytes it wrote into out[0 ..); a coder that stops
// making progress, or output past out's end, is a std::logic_error (a test failure, never an
// injected one).
inline std::size_t pump_into(coders::coder_interface& coder,
                             const std::vector<coders::element>& input,
                             std::vector<coders::element>& out, const pump_plan& plan = {}) {
  using coders::flush_mode;
  std::size_t in = 0, made = 0;
  // With sync_midway, the input is cut at its middle and the flush is made there, with no input,
  // until a call leaves room unused: the same place however much each call took.
  const std::size_t middle = plan.sync_midway ? input.size() / 2 : input.size();
  bool syncing = false, synced = !plan.sync_midway;
  for (int idle = 0; !coder.finished();) {
    const std::size_t end = in < middle ? middle : input.size();
    const std::size_t slice = syncing ? 0 : std::min(plan.slice, end - in);
    const bool last = !syncing && in + slice == input.size();
    const flush_mode flush = syncing ? flush_mode::sync_flush
                             : last  ? flush_mode::finish
                                     : flush_mode::no_flush;
    const std::size_t room = std::min(plan.room, out.size() - made);
    if (room == 0) throw std::logic_error("pump_into: output past the room the test made");
    const auto [in_last, out_last] =
        coder.transcode(coders::const_element_array(input.data() + in, slice),
                        coders::element_array(out.data() + made, room), flush);
    const auto taken = static_cast<std::size_t>(in_last + 1);
    const auto written = static_cast<std::size_t>(out_last + 1);
    in += taken;
    made += written;
    if (syncing && written < room) {
      syncing = false;
    } else if (!synced && in == middle) {
      syncing = synced = true;
    }
    idle = taken == 0 && written == 0 && flush == flush_mode::finish ? idle + 1 : 0;
    if (idle > 2) throw std::logic_error("pump_into: the coder makes no progress");
  }
  return made;
}

}  // namespace wrenfold::testing
