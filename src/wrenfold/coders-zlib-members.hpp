/// @file
/// Decoding gzip files as gzip -d does, on the zlib engine: every member of a file made by
/// `cat a.gz b.gz`, pigz or log rotation, in order, as one stream, with zero padding after the
/// last member skipped and anything else after it refused. The framing logic is the generic
/// basic_member_decoder's (<wrenfold/coders-engine.hpp>), which describes the behaviour.
///
/// @code
///   zlib::member_decoder decoder;
///   decoder.inflate_init();
///   coder_istreambuf gunzip(decoder, *file.rdbuf());   // every member of a .gz file
/// @endcode
#pragma once

// The zlib coder first, without the layers it brings as a convenience: this one is not complete
// yet.
#define WRENFOLD_ZLIB_FROM_LAYER
#include <wrenfold/coders-zlib.hpp>
#undef WRENFOLD_ZLIB_FROM_LAYER

#include <wrenfold/coders-engine.hpp>

namespace wrenfold::coders::zlib {

/// The zlib engine's member decoder: concatenated gzip members as one stream, as
/// basic_member_decoder describes.
class WRENFOLD_API member_decoder final : public basic_member_decoder {
 public:
  member_decoder() noexcept;
  ~member_decoder() override;
};

}  // namespace wrenfold::coders::zlib
