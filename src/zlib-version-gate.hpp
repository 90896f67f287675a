// The version gate of the decompression framings that zlib 1.1.4 and older could not read: raw
// deflate, and gzip or detected framing read by zlib. Private to the library: the coder and the
// zlib engine's raw decoder both pass it.
#pragma once

#include <string>
#include <string_view>
#include <wrenfold/coders-zlib.hpp>

namespace wrenfold::coders::zlib {

inline void require_header_support(header_type header) {
  const std::string_view running = zlibVersion();
  if (running > std::string_view("1.1.4")) return;
  std::string message("Inflate header type ");
  message += image(header);
  message += " incompatible with ZLib version ";
  message += running;
  throw zlib_error(return_code_enum::VERSION_ERROR, message);
}

}  // namespace wrenfold::coders::zlib
