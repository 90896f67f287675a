// The compressors' worker pool, whose units are blocks of input; and the checks of the options
// every threaded coder shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block.hpp"
#include "worker-pool.hpp"

namespace wrenfold::coders::zlib::parallel {

inline constexpr std::size_t min_block_size = 1024, max_block_size = std::size_t{64} << 20;

// The thread count a compressor runs: threads, or std::thread::hardware_concurrency() (at least
// 1) for 0; more than 1024 is a constraint_error that names who.
unsigned resolve_threads(unsigned threads, const char* who);
// A block size outside min_block_size .. max_block_size is a constraint_error that names who.
void check_block_size(std::size_t block_size, const char* who);

// The compressors' pool: blocks of input, dictionary and output room.
class block_pool : public worker_pool<block_type> {
 public:
  using worker_pool::worker_pool;

  // Drops the blocks in flight, then makes 2 x threads blocks of block_size bytes of input,
  // dictionary_room of dictionary and output_room bytes of output, a new job for each worker,
  // and starts the workers if they have not started yet. Allocates; nothing after it does.
  void open(std::size_t block_size, std::size_t dictionary_room, std::size_t output_room,
            const worker_maker& make_worker);

  block_type& block(std::uint64_t sequence) noexcept { return unit(sequence); }

  // Hands block `sequence` (the next in order) to the workers, its output and failure cleared.
  void submit(std::uint64_t sequence);
};

}  // namespace wrenfold::coders::zlib::parallel
