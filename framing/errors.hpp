// How the libraries raise a verdict and refuse misuse: one way to build a zlib_error from a code
// and a text ("DATA_ERROR: incorrect data check"), a verdict that sticks until the next init, and
// the argument checks every coder makes. Private to the libraries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <wrenfold/coders-zlib.hpp>

namespace wrenfold::coders::framing {

using zlib::header_type;
using zlib::return_code_enum;
using zlib::zlib_error;

/// The error for a verdict: the code's image, ": " and the text.
inline zlib_error make_error(return_code_enum code, std::string_view text) {
  std::string message(zlib::image(code));
  message += ": ";
  message += text;
  return {code, message};
}

[[noreturn]] inline void raise(return_code_enum code, std::string_view text) {
  throw make_error(code, text);
}

/// The position of a header mode in the tables indexed by it; a value outside the enumeration is
/// a constraint_error.
inline std::size_t require_valid(header_type header) {
  const auto index = static_cast<std::size_t>(header);
  if (index > static_cast<std::size_t>(header_type::GZIP)) {
    throw constraint_error("header_type value out of range");
  }
  return index;
}

inline void require_some_room(const_element_array in_data, element_array out_data) {
  if (in_data.empty() && out_data.empty()) {
    throw constraint_error("transcode: input and output arrays both empty");
  }
}

inline void require_valid(flush_mode flush) {
  if (static_cast<std::size_t>(flush) > static_cast<std::size_t>(flush_mode::finish)) {
    throw constraint_error("flush_mode value out of range");
  }
}

/// The most one call of an engine takes or gives: the 4,294,967,295 bytes of 32-bit lengths.
inline constexpr std::size_t max_engine_length = 0xFFFFFFFF;

/// The checks an engine's transcode makes before it runs, each a constraint_error: both arrays
/// empty, an array longer than an engine takes in one call, a flush mode out of range.
inline void check_transcode_arguments(const_element_array in_data, element_array out_data,
                                      flush_mode flush) {
  require_some_room(in_data, out_data);
  if (in_data.length() > max_engine_length) {
    throw constraint_error("input array longer than 4,294,967,295 bytes");
  }
  if (out_data.length() > max_engine_length) {
    throw constraint_error("output array longer than 4,294,967,295 bytes");
  }
  require_valid(flush);
}

/// A verdict on a stream that stands until the stream is opened again: every later call
/// repeats it.
class sticky_failure {
 public:
  void clear() noexcept {
    code = return_code_enum::OK;
    message.clear();
  }
  /// Rethrows the verdict, if there is one.
  void repeat() const {
    if (code != return_code_enum::OK) throw zlib_error(code, message);
  }
  /// Keeps error as the stream's verdict and throws it.
  [[noreturn]] void raise(const zlib_error& error) {
    code = error.code();
    message = error.what();
    throw error;
  }
  [[noreturn]] void raise(return_code_enum verdict, std::string_view text) {
    raise(make_error(verdict, text));
  }
  /// Keeps a verdict without throwing, for a failure that is thrown on as it is (memory that ran
  /// out in the middle of a call, say); later calls repeat it. Never throws: without room for the
  /// text, the verdict is kept without it.
  void keep(return_code_enum verdict, const char* text) noexcept {
    code = verdict;
    try {
      message = text;
    } catch (...) {
      message.clear();
    }
  }
  /// Keeps MEM_ERROR for memory that ran out in the middle of a call, which may have written
  /// output it cannot report: the stream cannot go on, so every later call fails until the next
  /// init. The caller throws the std::bad_alloc on.
  void keep_out_of_memory() noexcept {
    keep(return_code_enum::MEM_ERROR,
         "MEM_ERROR: out of memory in the middle of a call; the stream cannot go on");
  }

 private:
  return_code_enum code = return_code_enum::OK;
  std::string message;
};

}  // namespace wrenfold::coders::framing
