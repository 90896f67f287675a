// A failure on a worker thread, recorded in the unit it ran and raised on the caller's thread,
// which is where a coder's verdicts are thrown.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <wrenfold/coders-zlib.hpp>

namespace wrenfold::coders::zlib::parallel {

struct worker_failure {
  return_code_enum failure = return_code_enum::OK;
  std::string message;  // the failure's text; written only on failure

  // Records a failure; an exception that is not a zlib_error (std::bad_alloc) becomes MEM_ERROR.
  void fail(return_code_enum code, const char* text) noexcept {
    failure = code;
    try {
      message = text;
    } catch (...) {
      message.clear();
    }
  }
  void fail_with_current_exception() noexcept {
    try {
      throw;
    } catch (const zlib_error& error) {
      fail(error.code(), error.what());
    } catch (const std::bad_alloc&) {
      fail(return_code_enum::MEM_ERROR, "MEM_ERROR: out of memory on a worker");
    } catch (const std::exception& error) {
      fail(return_code_enum::STREAM_ERROR, error.what());
    } catch (...) {
      fail(return_code_enum::STREAM_ERROR, "STREAM_ERROR: an unknown exception on a worker");
    }
  }
  bool failed() const noexcept { return failure != return_code_enum::OK; }
};

}  // namespace wrenfold::coders::zlib::parallel
