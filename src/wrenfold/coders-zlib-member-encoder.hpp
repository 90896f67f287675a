/// @file
/// One gzip member with a whole header (name, comment, extra field, time, FHCRC) on the zlib
/// coder: what `gzip -N` restores a name from, what log shippers stamp times in, what BGZF and its
/// relatives carry in the extra field.
///
/// @code
///   zlib::member_encoder encoder;
///   encoder.deflate_init({.level = 6}, {.name = "notes.txt", .mtime = 1765584000, .os = 3});
///   coder_ostreambuf gzip(encoder, *file.rdbuf());
/// @endcode
#pragma once

#define WRENFOLD_ZLIB_FROM_LAYER
#include <wrenfold/coders-zlib.hpp>
#undef WRENFOLD_ZLIB_FROM_LAYER

#include <memory>
#include <wrenfold/coders-zlib-options.hpp>
#include <wrenfold/coders.hpp>

namespace wrenfold::coders::zlib {

/// A compressor that writes one gzip member: the header from the fields given, the deflate data
/// of a zlib coder, then the CRC-32 and length. Driven as coder_type is, with the same guarantees:
/// positions in the caller's numbering, output arrays of any size down to one byte, nothing lost
/// or repeated, finished() once the trailer is out. total_in counts the input taken and total_out
/// the output returned without the gzip header and trailer, as the coder's totals do.
///
/// Given a header with os = 3 and nothing else it writes exactly the ten bytes that coder_type
/// writes with GZIP (a default gzip_header says os 255, unknown, as RFC 1952 allows).
class WRENFOLD_API member_encoder final : public coder_interface {
 public:
  member_encoder() noexcept;
  ~member_encoder() override;
  member_encoder(const member_encoder&) = delete;
  member_encoder& operator=(const member_encoder&) = delete;

  /// Opens (or reopens) the encoder. The options are checked as compress checks them
  /// (constraint_error naming the option); their header and gzip fields are not used: the member
  /// is gzip, with the header `gzip`, whose fields are checked too (a name or comment holding a
  /// zero byte, an extra field over 65,535 bytes). Nothing is opened when a check fails.
  void deflate_init(const deflate_options& options = {}, const gzip_header& gzip = {});

  bool is_open() const override;
  transcode_result transcode(const_element_array in_data, element_array out_data,
                             flush_mode flush) override;
  element_count total_in() const override;
  element_count total_out() const override;
  bool finished() const override;
  void close() override;

 private:
  struct state_type;
  std::unique_ptr<state_type> state;  ///< null exactly when the encoder has never been opened
};

}  // namespace wrenfold::coders::zlib
