// The heap and thread-start entry points of a test program, taken over so that a test can count
// allocations and make one of them fail. A program that links heap-hooks.cpp replaces operator
// new and delete and interposes malloc, calloc, realloc, the aligned allocators and
// pthread_create for every library in the process (zlib, ISA-L, libdeflate and the wrenfold
// libraries included); each forwards to the allocator that would have run without it (the C
// library's, or a sanitizer's), so leak checkers and valgrind still see every block.
#pragma once

#include <cstddef>

namespace wrenfold::testing::heap {

// Allocations made by the process since it started, from every thread.
long allocations() noexcept;
// The largest block asked for since the last reset_largest().
std::size_t largest() noexcept;
void reset_largest() noexcept;

// What a planted failure stops: an allocation (it returns null, so operator new throws
// std::bad_alloc) or a thread start (pthread_create returns EAGAIN, so std::thread throws
// std::system_error).
enum class fault_kind { allocation, thread_start };

// Plants a failure: the n-th event of `kind` counted while armed (1 = the next) fails, once.
// Counting goes on only while armed, so a test keeps its own bookkeeping out of it.
void plant(fault_kind kind, long n) noexcept;
void arm() noexcept;
void disarm() noexcept;
// Events of the planted kind counted while armed since plant(); whether the failure happened.
long counted() noexcept;
bool fired() noexcept;
// With WRENFOLD_FAULT_TRACE set, where the planted failure happened (the call stack at that
// moment), written to stderr; a test prints it for a failure it wants to explain.
void print_failure_site() noexcept;

}  // namespace wrenfold::testing::heap
