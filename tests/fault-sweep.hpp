// Runs a scenario once for each fault point: with the first allocation (or thread start) it makes
// failing, then the second, and so on until a run in which the planted failure never happens. At
// each point the scenario's attempt must throw what that failure may raise, or complete only when
// the failure did not happen; the scenario then shows that its objects are still usable.
//
// make test takes every fault point up to the sixteenth and then a stride over the rest;
// WRENFOLD_FAULT_STRIDE=1 (as .ci/hardening sets) takes every one. Each program prints how many
// scenarios it ran and how many fault points they had; with WRENFOLD_FAULT_TRACE set, it also
// prints where each failure it could not explain, or that the work absorbed, happened.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <ios>
#include <new>
#include <string>
#include <system_error>
#include <wrenfold/coders-zlib.hpp>

#include "heap-hooks.hpp"

namespace wrenfold::testing {

using heap::fault_kind;

// The fault points of one run of a program, printed when it ends.
struct sweep_totals {
  long scenarios = 0;
  long points = 0;
  long absorbed = 0;  // points at which the work completed all the same
  long stride = 1;
};
inline sweep_totals& totals() {
  static sweep_totals counts;
  return counts;
}

inline long fault_stride() {
  static const long stride = [] {
    const char* value = std::getenv("WRENFOLD_FAULT_STRIDE");
    const long parsed = value == nullptr ? 0 : std::strtol(value, nullptr, 10);
    return parsed >= 1 ? parsed : 7;
  }();
  return stride;
}

// Whether `error` is what a failing event of `kind` may raise: std::bad_alloc, or a zlib_error
// with MEM_ERROR where zlib, an engine or a worker reports it, or a stream's failure, for an
// allocation (a thread start inside which the C library could not allocate is a
// std::system_error too); a std::system_error for a thread start.
inline bool raised_by(fault_kind kind, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return kind == fault_kind::allocation;
  } catch (const coders::zlib::zlib_error& e) {
    return kind == fault_kind::allocation && e.code() == coders::zlib::return_code_enum::MEM_ERROR;
  } catch (const std::ios_base::failure&) {
    // A stream the library writes to or reads from whose own buffer could not grow: the library
    // reports the stream's failure.
    return kind == fault_kind::allocation;
  } catch (const std::system_error& e) {
    return e.code() == std::errc::resource_unavailable_try_again;
  } catch (...) {
    return false;
  }
}

class fault_window {
 public:
  explicit fault_window(fault_kind kind) noexcept : kind_(kind) {}

  // Runs `work` with the planted failure armed. True when the work failed because of it: the
  // failure happened and the work threw what it may raise. False when the work completed; the
  // scenario then checks that what it made is whole. An exception the planted failure does not
  // explain is a test failure, and is thrown on.
  template <class Work>
  bool attempt(Work&& work) {
    heap::arm();
    try {
      work();
    } catch (...) {
      heap::disarm();
      const std::exception_ptr error = std::current_exception();
      if (!heap::fired() || !raised_by(kind_, error)) {
        ADD_FAILURE() << "an exception the planted failure does not explain"
                      << (heap::fired() ? "" : " (it did not happen)");
        heap::print_failure_site();
        throw;
      }
      return true;
    }
    heap::disarm();
    // A failure the work absorbed (a request that may be refused, as shrink_to_fit) is right
    // only if what it made is whole, which the scenario checks.
    if (heap::fired()) {
      ++totals().absorbed;
      heap::print_failure_site();
    }
    return false;
  }

  long point() const noexcept { return point_; }

 private:
  friend void sweep(fault_kind, const std::function<void(fault_window&)>&);
  fault_kind kind_;
  long point_ = 0;
};

// Runs scenario at fault point 1, 2, ..., 16, then every fault_stride()-th, until a run in which
// the failure does not happen (the scenario ran whole). Stops early on a test failure.
inline void sweep(fault_kind kind, const std::function<void(fault_window&)>& scenario) {
  constexpr long every_one_up_to = 16;
  ++totals().scenarios;
  totals().stride = fault_stride();
  fault_window window(kind);
  for (long point = 1;;) {
    window.point_ = point;
    heap::plant(kind, point);
    {
      SCOPED_TRACE(::testing::Message() << "fault point " << point);
      scenario(window);
    }
    heap::disarm();
    if (!heap::fired()) break;
    ++totals().points;
    if (::testing::Test::HasFailure()) break;
    point += point < every_one_up_to ? 1 : fault_stride();
  }
}

// Prints the program's counts once its tests have run.
class sweep_report : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf(
        "fault sweeps: %ld scenarios, %ld fault points (stride %ld past the 16th), %ld of them "
        "absorbed with whole results\n",
        totals().scenarios, totals().points, totals().stride, totals().absorbed);
  }
};
inline ::testing::Environment* const sweep_report_registered =
    ::testing::AddGlobalTestEnvironment(new sweep_report);

}  // namespace wrenfold::testing
