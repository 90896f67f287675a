// The test program's heap and thread-start entry points (heap-hooks.hpp). Each forwards to the
// definition that comes next in the process after the program itself: the C library's, or the
// sanitizer runtime's when the build is instrumented with a shared runtime, as GCC's is (a
// runtime linked into the program, clang's default, would be passed over, and with it its leak
// checker). The
// next definitions are looked up once with dlsym; the C library may allocate during that lookup,
// and those few early blocks come from a small static arena that is never freed.
#include "heap-hooks.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using malloc_fn = void* (*)(std::size_t);
using calloc_fn = void* (*)(std::size_t, std::size_t);
using realloc_fn = void* (*)(void*, std::size_t);
using free_fn = void (*)(void*);
using aligned_fn = void* (*)(std::size_t, std::size_t);
using posix_memalign_fn = int (*)(void**, std::size_t, std::size_t);
using thread_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct next_functions {
  malloc_fn malloc = nullptr;
  calloc_fn calloc = nullptr;
  realloc_fn realloc = nullptr;
  free_fn free = nullptr;
  aligned_fn aligned_alloc = nullptr;
  aligned_fn memalign = nullptr;
  posix_memalign_fn posix_memalign = nullptr;
  thread_fn pthread_create = nullptr;
};

// Blocks asked for while the next functions are being looked up.
alignas(std::max_align_t) unsigned char arena[16 * 1024];
std::size_t arena_used = 0;
bool resolving = false;

bool in_arena(const void* block) noexcept {
  const auto* byte = static_cast<const unsigned char*>(block);
  return byte >= arena && byte < arena + sizeof arena;
}

void* arena_block(std::size_t size) noexcept {
  const std::size_t step =
      (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  if (step > sizeof arena - arena_used) return nullptr;
  void* block = arena + arena_used;
  arena_used += step;
  return block;  // static storage, so already zero as calloc promises
}

template <class F>
F lookup(const char* name) noexcept {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));  // NOLINT: dlsym's result is untyped
}

// Resolved on the first call, which the dynamic loader or the C library makes before main and
// before any thread exists.
const next_functions& next() noexcept {
  static next_functions functions;
  if (functions.pthread_create == nullptr && !resolving) {
    resolving = true;
    functions.malloc = lookup<malloc_fn>("malloc");
    functions.free = lookup<free_fn>("free");
    functions.calloc = lookup<calloc_fn>("calloc");
    functions.realloc = lookup<realloc_fn>("realloc");
    functions.aligned_alloc = lookup<aligned_fn>("aligned_alloc");
    functions.memalign = lookup<aligned_fn>("memalign");
    functions.posix_memalign = lookup<posix_memalign_fn>("posix_memalign");
    functions.pthread_create = lookup<thread_fn>("pthread_create");
    resolving = false;
  }
  return functions;
}

std::atomic<long> allocation_count{0};
std::atomic<std::size_t> largest_block{0};

// The planted failure: while armed, each event of the planted kind takes a number; the one that
// takes `target` fails.
std::atomic<bool> armed{false};
std::atomic<int> planted_kind{0};
std::atomic<long> events{0};
std::atomic<long> target{0};
std::atomic<bool> failure_fired{false};

// (Thread-local storage of the executable itself is static, so reading it here never allocates.)
// Whether this thread runs code of the program: the main thread does; a new thread does once its
// start routine runs. Before that, a sanitizer runtime sets the thread up and takes what it
// allocates there for granted, so those allocations are left out of the count.
thread_local bool runs_program_code = false;
[[maybe_unused]] const bool main_thread_marked = [] { return runs_program_code = true; }();

struct thread_start {
  void* (*start)(void*);
  void* argument;
};

void* start_marked(void* boxed) {
  const thread_start start = *static_cast<thread_start*>(boxed);
  next().free(boxed);
  runs_program_code = true;
  return start.start(start.argument);
}

// The call stack where the planted failure happened, kept when WRENFOLD_FAULT_TRACE is set. (The
// unwinder's loading leaves one block that LeakSanitizer reports: trace with detect_leaks=0.)
void* failure_site[48];
int failure_site_depth = 0;
const bool tracing = [] {
  const bool on = std::getenv("WRENFOLD_FAULT_TRACE") != nullptr;
  if (on) failure_site_depth = ::backtrace(failure_site, 1);  // loads the unwinder up front
  return on;
}();

bool fails(wrenfold::testing::heap::fault_kind kind) noexcept {
  if (!runs_program_code || !armed.load(std::memory_order_acquire) ||
      planted_kind.load(std::memory_order_relaxed) != static_cast<int>(kind)) {
    return false;
  }
  if (events.fetch_add(1, std::memory_order_acq_rel) + 1 != target.load(std::memory_order_relaxed))
    return false;
  if (tracing) failure_site_depth = ::backtrace(failure_site, 48);
  failure_fired.store(true, std::memory_order_release);
  return true;
}

// Counts one allocation of `size` bytes; false when it is the one to fail.
bool admit(std::size_t size) noexcept {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  std::size_t seen = largest_block.load(std::memory_order_relaxed);
  while (seen < size &&
         !largest_block.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  return !fails(wrenfold::testing::heap::fault_kind::allocation);
}

}  // namespace

namespace wrenfold::testing::heap {

long allocations() noexcept { return allocation_count.load(); }
std::size_t largest() noexcept { return largest_block.load(); }
void reset_largest() noexcept { largest_block.store(0); }

void plant(fault_kind kind, long n) noexcept {
  armed.store(false);
  planted_kind.store(static_cast<int>(kind));
  events.store(0);
  target.store(n);
  failure_fired.store(false);
}
void arm() noexcept { armed.store(true, std::memory_order_release); }
void disarm() noexcept { armed.store(false, std::memory_order_release); }
long counted() noexcept { return events.load(); }
bool fired() noexcept { return failure_fired.load(std::memory_order_acquire); }
void print_failure_site() noexcept {
  if (tracing) ::backtrace_symbols_fd(failure_site, failure_site_depth, 2);
}

}  // namespace wrenfold::testing::heap

extern "C" {

void* malloc(std::size_t size) noexcept {
  const auto& to = next();
  if (to.malloc == nullptr) return arena_block(size);
  return admit(size) ? to.malloc(size) : nullptr;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  const auto& to = next();
  if (to.calloc == nullptr)
    return size != 0 && count > SIZE_MAX / size ? nullptr : arena_block(count * size);
  return admit(count * size) ? to.calloc(count, size) : nullptr;
}

void* realloc(void* block, std::size_t size) noexcept {
  if (in_arena(block)) {
    // Only the lookup's own blocks live here; move one out, keeping what it held.
    void* moved = malloc(size);
    if (moved != nullptr) {
      const auto offset = static_cast<std::size_t>(static_cast<unsigned char*>(block) - arena);
      std::memcpy(moved, block, std::min(size, sizeof arena - offset));
    }
    return moved;
  }
  const auto& to = next();
  // Shrinking to nothing frees: not an allocation to count or fail.
  if (size == 0 && block != nullptr) return to.realloc(block, size);
  return admit(size) ? to.realloc(block, size) : nullptr;
}

void free(void* block) noexcept {
  if (block == nullptr || in_arena(block)) return;
  const auto& to = next();
  if (to.free != nullptr) to.free(block);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return admit(size) ? next().aligned_alloc(alignment, size) : nullptr;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return admit(size) ? next().memalign(alignment, size) : nullptr;
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  if (!admit(size)) return ENOMEM;
  return next().posix_memalign(block, alignment, size);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) noexcept {
  if (fails(wrenfold::testing::heap::fault_kind::thread_start)) return EAGAIN;
  // The box is the hooks' own, from the next allocator: it neither counts nor fails.
  auto* box = static_cast<thread_start*>(next().malloc(sizeof(thread_start)));
  if (box == nullptr) return EAGAIN;
  *box = {start, argument};
  const int result = next().pthread_create(thread, attributes, start_marked, box);
  if (result != 0) next().free(box);
  return result;
}

}  // extern "C"

// operator new goes through malloc above, so that it is counted once and can fail like it.
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  if (size > SIZE_MAX - align) throw std::bad_alloc();
  if (void* block = aligned_alloc(align, (size + align - 1) / align * align)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
