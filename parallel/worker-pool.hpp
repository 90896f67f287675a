// The worker threads of every threaded coder and the ring of units they share with the caller's
// thread. Units are numbered in stream order; the caller fills unit `sequence`, submits it, and
// later takes the results in the same order. Workers take submitted units first come first
// served, so any unit runs on any thread and the result does not depend on which. A unit is
// what a coder hands over: a block to compress, a member or span to decode.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wrenfold::coders::zlib::parallel {

// What a worker thread does with a unit; one per worker, so it may keep its engine's state.
// Failures are recorded in the unit, never thrown.
template <class Unit>
class unit_worker {
 public:
  virtual ~unit_worker() = default;
  virtual void run(Unit& unit) noexcept = 0;
};

template <class Unit>
class worker_pool {
 public:
  explicit worker_pool(unsigned threads) noexcept : thread_count(threads) {}
  // Stops the workers, waiting for the units they are running, and joins them. Never throws.
  ~worker_pool() {
    {
      std::lock_guard guard(lock);
      stopping = true;
      taken = submitted;  // queued units are not run
    }
    work_ready.notify_all();
    for (auto& worker : workers) {
      try {
        worker.join();
      } catch (...) {
        // join fails only for a thread that is not joinable, which these are.
      }
    }
  }
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // Makes one worker's job for a stream; called once per thread by open.
  using worker_maker = std::function<std::unique_ptr<unit_worker<Unit>>()>;

  unsigned threads() const noexcept { return thread_count; }

  // Drops the units in flight, then makes per_thread x threads units, each passed to shape, a
  // new job for each worker, and starts the workers if they have not started yet. Allocates;
  // nothing after it does.
  void open(const std::function<void(Unit&)>& shape, const worker_maker& make_worker,
            std::size_t per_thread = 2) {
    cancel();
    // No worker holds a unit or a job now, and none takes one until the next submit.
    const std::size_t count = per_thread * std::size_t{thread_count};
    units.resize(count);
    finished.assign(count, 0);
    slots.resize(count);
    for (std::size_t i = 0; i != count; ++i) slots[i] = i;
    for (auto& u : units) shape(u);
    jobs.resize(thread_count);
    for (auto& job : jobs) {
      job.reset();
      job = make_worker();
    }
    while (workers.size() < thread_count) {
      const std::size_t worker = workers.size();
      workers.emplace_back([this, worker] { work(worker); });
    }
  }

  // Drops the units in flight, waiting for those running: afterwards no worker touches a unit
  // or its job until the next submit. Keeps the buffers.
  void cancel() noexcept {
    std::unique_lock guard(lock);
    taken = submitted;
    work_done.wait(guard, [&] { return running == 0; });
    submitted = taken = 0;
    std::fill(finished.begin(), finished.end(), 0);
  }
  // Cancels, then frees the units and the jobs.
  void release() noexcept {
    cancel();
    units.clear();
    units.shrink_to_fit();
    finished.clear();
    slots.clear();
    jobs.clear();
  }

  std::size_t size() const noexcept { return units.size(); }
  Unit& unit(std::uint64_t sequence) noexcept { return units[slot(sequence)]; }
  // Unit `sequence` lives in the slot of its place in the ring, unless the caller puts it in
  // another (before it submits it): a decoder whose units vary in size reuses the slots it used
  // last, whose memory is already in place.
  std::size_t slot(std::uint64_t sequence) const noexcept { return slots[sequence % units.size()]; }
  void place(std::uint64_t sequence, std::size_t slot) noexcept {
    slots[sequence % units.size()] = slot;
  }

  // Hands unit `sequence` (the next in order) to the workers.
  void submit(std::uint64_t sequence) {
    {
      std::lock_guard guard(lock);
      submitted = sequence + 1;
    }
    work_ready.notify_one();
  }
  // Whether a worker has finished unit `sequence`; wait() blocks until it has.
  bool done(std::uint64_t sequence) {
    std::lock_guard guard(lock);
    return finished[sequence % finished.size()] == sequence + 1;
  }
  void wait(std::uint64_t sequence) {
    std::unique_lock guard(lock);
    awaited = sequence;
    work_done.wait(guard, [&] { return finished[sequence % finished.size()] == sequence + 1; });
    awaited = no_unit;
  }

 private:
  void work(std::size_t worker) noexcept {
    std::unique_lock guard(lock);
    for (;;) {
      work_ready.wait(guard, [&] { return stopping || taken < submitted; });
      if (stopping) return;
      const std::uint64_t sequence = taken++;
      ++running;
      Unit& u = unit(sequence);
      guard.unlock();
      jobs[worker]->run(u);
      guard.lock();
      --running;
      finished[sequence % finished.size()] = sequence + 1;
      // The caller waits for one unit at a time; cancel() for the running ones to end.
      if (sequence == awaited || running == 0) work_done.notify_all();
    }
  }

  unsigned thread_count;
  std::vector<std::unique_ptr<unit_worker<Unit>>> jobs;  // one per worker
  std::vector<Unit> units;
  std::vector<std::size_t> slots;  // per place in the ring, the unit there
  std::vector<std::thread> workers;

  std::mutex lock;
  std::condition_variable work_ready;   // a unit was submitted, or the pool stops
  std::condition_variable work_done;    // a worker finished a unit
  std::uint64_t submitted = 0;          // units handed over
  std::uint64_t taken = 0;              // units workers have taken (or that were dropped)
  std::vector<std::uint64_t> finished;  // per unit: the sequence last finished there, plus 1
  unsigned running = 0;
  static constexpr std::uint64_t no_unit = ~std::uint64_t{0};
  std::uint64_t awaited = no_unit;  // the unit the caller waits for, if it waits
  bool stopping = false;
};

}  // namespace wrenfold::coders::zlib::parallel
