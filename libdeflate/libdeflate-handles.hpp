// libdeflate's compressor and decompressor, each made for one call and freed when the call
// returns, however it returns. A failed allocation is a zlib_error with code MEM_ERROR.
// Private to the library.
#pragma once

#include <libdeflate.h>

#include <memory>

#include "errors.hpp"

namespace wrenfold::coders::libdeflate {

struct compressor_deleter {
  void operator()(libdeflate_compressor* compressor) const noexcept {
    libdeflate_free_compressor(compressor);
  }
};
struct decompressor_deleter {
  void operator()(libdeflate_decompressor* decompressor) const noexcept {
    libdeflate_free_decompressor(decompressor);
  }
};
using compressor_handle = std::unique_ptr<libdeflate_compressor, compressor_deleter>;
using decompressor_handle = std::unique_ptr<libdeflate_decompressor, decompressor_deleter>;

/// A compressor at a level the caller has checked (0..12): libdeflate returns null only when it
/// cannot allocate.
inline compressor_handle open_compressor(int level) {
  compressor_handle compressor(libdeflate_alloc_compressor(level));
  if (!compressor) {
    framing::raise(zlib::return_code_enum::MEM_ERROR,
                   "libdeflate could not allocate its compressor");
  }
  return compressor;
}

inline decompressor_handle open_decompressor() {
  decompressor_handle decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) {
    framing::raise(zlib::return_code_enum::MEM_ERROR,
                   "libdeflate could not allocate its decompressor");
  }
  return decompressor;
}

}  // namespace wrenfold::coders::libdeflate
