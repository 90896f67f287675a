// The engines a test program was built with: zlib always, ISA-L and libdeflate where its build
// links them (and defines WRENFOLD_HAVE_ISAL, WRENFOLD_HAVE_LIBDEFLATE).
#pragma once

#include <vector>
#include <wrenfold/coders-engine.hpp>
#ifdef WRENFOLD_HAVE_ISAL
#include <wrenfold/coders-isal.hpp>
#endif
#ifdef WRENFOLD_HAVE_LIBDEFLATE
#include <wrenfold/coders-libdeflate.hpp>
#endif

namespace wrenfold::testing {

inline std::vector<const coders::engine_type*> built_engines() {
  return {
      &coders::zlib::engine(),
#ifdef WRENFOLD_HAVE_ISAL
      &coders::isal::engine(),
#endif
#ifdef WRENFOLD_HAVE_LIBDEFLATE
      &coders::libdeflate::engine(),
#endif
  };
}

// Those with a streaming decoder (libdeflate has none).
inline std::vector<const coders::engine_type*> decoding_engines() {
  std::vector<const coders::engine_type*> engines;
  for (const auto* engine : built_engines()) {
    if (engine->open_raw_inflater != nullptr) engines.push_back(engine);
  }
  return engines;
}

}  // namespace wrenfold::testing
