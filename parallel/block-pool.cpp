// The compressors' blocks, shaped for the pool; the option checks threaded coders share.
#include "block-pool.hpp"

#include <algorithm>
#include <string>
#include <thread>

namespace wrenfold::coders::zlib::parallel {

unsigned resolve_threads(unsigned threads, const char* who) {
  constexpr unsigned max_threads = 1024;
  if (threads > max_threads) {
    throw constraint_error(std::string(who) + ": threads " + std::to_string(threads) +
                           " outside 0.." + std::to_string(max_threads));
  }
  // hardware_concurrency may return 0 when the count is unknown; the max below turns that into 1,
  // and a count it supplies is never checked against max_threads.
  if (threads == 0) threads = std::thread::hardware_concurrency();
  return std::max(threads, 1U);
}

void check_block_size(std::size_t block_size, const char* who) {
  if (block_size < min_block_size || block_size > max_block_size) {
    throw constraint_error(std::string(who) + ": block_size " + std::to_string(block_size) +
                           " outside " + std::to_string(min_block_size) + ".." +
                           std::to_string(max_block_size));
  }
}

void block_pool::open(std::size_t block_size, std::size_t dictionary_room, std::size_t output_room,
                      const worker_maker& make_worker) {
  worker_pool::open(
      [&](block_type& b) {
        // Each block gets its full room here, so filling and compressing later reuse this memory
        // and need not allocate.
        b.input.resize(block_size);
        b.dictionary.resize(dictionary_room);
        b.output.resize(output_room);
        // Counts are zeroed so a block left from an earlier stream carries no stale input or
        // output.
        b.input_size = b.dictionary_size = b.output_size = b.output_taken = 0;
      },
      make_worker);
}

void block_pool::submit(std::uint64_t sequence) {
  block_type& b = block(sequence);
  // The input is kept, since it holds the filled block; only the previous use's output and failure
  // are cleared before the workers see it.
  b.output_size = b.output_taken = 0;
  b.failure = return_code_enum::OK;
  worker_pool::submit(sequence);
}

}  // namespace wrenfold::coders::zlib::parallel
