// The worker threads and the ring of blocks they share with the caller's thread. Blocks are
// numbered in stream order; the caller fills block `submitted`, submits it, and later takes the
// results in the same order. Workers take submitted blocks first come first served, so any
// block runs on any thread and the result does not depend on which.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "block.hpp"

namespace wrenfold::coders::zlib::parallel {

inline constexpr std::size_t min_block_size = 1024, max_block_size = std::size_t{64} << 20;

// The thread count a compressor runs: threads, or std::thread::hardware_concurrency() (at least
// 1) for 0; more than 1024 is a constraint_error that names who.
unsigned resolve_threads(unsigned threads, const char* who);
// A block size outside min_block_size .. max_block_size is a constraint_error that names who.
void check_block_size(std::size_t block_size, const char* who);

class block_pool {
 public:
  explicit block_pool(unsigned threads) noexcept;
  // Stops the workers, waiting for the blocks they are running, and joins them. Never throws.
  ~block_pool();
  block_pool(const block_pool&) = delete;
  block_pool& operator=(const block_pool&) = delete;

  // Makes one worker's job for a stream; called once per thread by open.
  using worker_maker = std::function<std::unique_ptr<block_worker>()>;

  // Drops the blocks in flight, then makes 2 x threads blocks of block_size bytes of input,
  // dictionary_room of dictionary and output_room bytes of output, a new job for each worker,
  // and starts the workers if they have not started yet. Allocates; nothing after it does.
  void open(std::size_t block_size, std::size_t dictionary_room, std::size_t output_room,
            const worker_maker& make_worker);

  // Drops the blocks in flight, waiting for those running: afterwards no worker touches a block
  // or its job until the next submit. Keeps the buffers.
  void cancel() noexcept;
  // Cancels, then frees the buffers and the jobs.
  void release() noexcept;

  std::size_t size() const noexcept { return blocks.size(); }
  block_type& block(std::uint64_t sequence) noexcept { return blocks[sequence % blocks.size()]; }

  // Hands block `sequence` (the next in order) to the workers.
  void submit(std::uint64_t sequence);
  // Whether a worker has finished block `sequence`; wait() blocks until it has.
  bool done(std::uint64_t sequence);
  void wait(std::uint64_t sequence);

 private:
  void work(std::size_t worker) noexcept;

  unsigned thread_count;
  std::vector<std::unique_ptr<block_worker>> jobs;  // one per worker
  std::vector<block_type> blocks;
  std::vector<std::thread> workers;

  std::mutex lock;
  std::condition_variable work_ready;   // a block was submitted, or the pool stops
  std::condition_variable work_done;    // a worker finished a block
  std::uint64_t submitted = 0;          // blocks handed over
  std::uint64_t taken = 0;              // blocks workers have taken (or that were dropped)
  std::vector<std::uint64_t> finished;  // per block: the sequence last finished there, plus 1
  unsigned running = 0;
  bool stopping = false;
};

}  // namespace wrenfold::coders::zlib::parallel
