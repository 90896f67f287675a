/// @file
/// For engine authors and the layers that serve every engine: what an engine supplies (a raw
/// deflate decoder that resets between streams, its check-value functions), the engine value
/// that names it, and the generic layers written once over any engine: member decoding and the
/// one-shot loops. Programs that only compress and decompress need the user headers
/// (<wrenfold/coders-zlib.hpp>, <wrenfold/coders-isal.hpp>), not this one.
///
/// @code
///   basic_member_decoder decoder(isal::engine());     // concatenated gzip members on ISA-L
///   auto text = decompress_with(zlib::engine(), packed, {.max_output = 1 << 20});
/// @endcode
#pragma once

// The zlib coder first, without the layers it brings as a convenience: this one is not complete
// yet.
#define WRENFOLD_ZLIB_FROM_LAYER
#include <wrenfold/coders-zlib.hpp>
#undef WRENFOLD_ZLIB_FROM_LAYER

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include <wrenfold/coders-zlib-options.hpp>
#include <wrenfold/coders.hpp>

namespace wrenfold::coders {

/// A check value over data continued from value: CRC-32 (start from 0) or Adler-32 (from 1).
using check_function = std::uint32_t (*)(std::uint32_t value, const element* data,
                                         std::size_t size);

/// An engine's raw deflate decoder, lent to the generic layers. It is made with its window by
/// the engine's open_raw_inflater (which may allocate, and raises a zlib_error with the engine's
/// code when it cannot), and reset for each further stream without allocating.
///
/// inflate() decodes what it can of in[0 .. in_size) into out[0 .. out_size), each at most
/// 4,294,967,295 bytes, and never consumes a byte past the end of the stream: what follows it
/// (a trailer, another member) stays with the caller. A call that can make no progress reports
/// none; the caller decides whether that is truncation. Corrupt data is a zlib_error with code
/// DATA_ERROR.
///
/// inflate_to_boundary() and resume() are the ground for random access into a stream: a caller
/// decodes with the first, keeps the boundaries between blocks it reports (with the output before
/// them, the window), and later starts a fresh inflater at any of them with the second. A
/// boundary found on one engine resumes on any other: it is a place in the deflate data, not in
/// an engine's state.
class WRENFOLD_API raw_inflater {
 public:
  struct step_type {
    std::size_t in_used = 0;
    std::size_t out_used = 0;
    bool ended = false;  ///< the stream's last block is complete
    /// From inflate_to_boundary() only: decoding stands between two blocks of the stream (not
    /// after the last), all output before it delivered, the next block's header not begun.
    bool boundary = false;
    /// With boundary: the boundary lies this many bits (0..7) before the end of the last byte
    /// used so far, counted over the whole stream (the byte at in_used - 1, unless in_used is 0).
    unsigned bits = 0;
  };

  virtual ~raw_inflater();
  /// Starts a new stream, with the same window; allocates nothing.
  virtual void reset() = 0;
  virtual step_type inflate(const element* in, std::size_t in_size, element* out,
                            std::size_t out_size) = 0;
  /// inflate(), except that a step also says whether decoding now stands at a boundary between
  /// blocks. Each boundary is reported once, by the step that reaches it; such a step may have
  /// used no input and made no output, and still counts as progress. Calls of both kinds mix
  /// freely.
  ///
  /// zlib stops at every boundary and reports each one. ISA-L cannot stop there: a boundary is
  /// reported only when a call happens to end at one, that is when the input runs out just after
  /// a block or inside the next block's header. A caller that wants boundaries near some place
  /// feeds small slices there (say 1..64 bytes each): it then sees most boundaries before a
  /// Huffman-coded block, whose header is long, and few before a stored block.
  virtual step_type inflate_to_boundary(const element* in, std::size_t in_size, element* out,
                                        std::size_t out_size) = 0;
  /// Starts decoding in the middle of a stream, at a boundary between blocks that
  /// inflate_to_boundary() reported, on this engine or another: window holds the output before
  /// the boundary (its last 2^window_bits bytes are used when it has more); when bits is not 0
  /// the boundary lies inside `byte`, the last byte that step had used, whose high `bits` bits
  /// are the next to decode. inflate() or inflate_to_boundary() then go on from the byte after
  /// it. Allocates nothing; forgets the stream before, as reset() does. bits over 7 is a
  /// constraint_error.
  virtual void resume(const element* window, std::size_t window_size, unsigned bits,
                      element byte) = 0;
};

/// An engine's raw deflate compressor for whole blocks, lent to the layers that cut their input
/// into independent pieces (the member compressor). It is made at one level by the engine's
/// open_raw_deflater (which may allocate), and compresses any number of blocks without
/// allocating.
class WRENFOLD_API raw_deflater {
 public:
  virtual ~raw_deflater();
  /// The output room to give compress() for size bytes of input.
  virtual std::size_t bound(std::size_t size) const noexcept = 0;
  /// Compresses in[0 .. in_size) into one complete raw deflate stream, its last block marked
  /// final, in out[0 .. out_size), where out_size is at least bound(in_size), and returns its
  /// length; or 0 when the stream does not fit (an engine that writes more than stored blocks
  /// would for data it cannot shrink, as ISA-L's level 0 does): the caller then stores the data.
  /// A failure is a zlib_error with the engine's code.
  virtual std::size_t compress(const element* in, std::size_t in_size, element* out,
                               std::size_t out_size) = 0;
};

/// The compression levels an engine offers: first .. last, and the one it uses by default.
struct level_range {
  int first;
  int last;
  int default_level;
};

/// An engine as a value: what the generic layers need of it. Each engine offers one constant
/// object (zlib::engine(), isal::engine(), libdeflate::engine()); none holds state that changes.
struct engine_type {
  const char* name;
  check_function crc32;    ///< CRC-32 as gzip uses it
  check_function adler32;  ///< Adler-32 as zlib uses it
  /// A raw deflate decoder with a window of 2^window_bits bytes (8..15); null for an engine that
  /// has none.
  std::unique_ptr<raw_inflater> (*open_raw_inflater)(int window_bits);
  level_range levels;
  /// A block compressor at a level within levels (the caller checks it); null for an engine
  /// that has none, which the member compressor then refuses.
  std::unique_ptr<raw_deflater> (*open_raw_deflater)(int level);
};

/// Decoding gzip files as gzip -d does, on any engine: every member of a file made by
/// `cat a.gz b.gz`, pigz or log rotation, in order, as one stream, with zero padding after the
/// last member skipped and anything else after it refused. How to drive it: as any coder
/// (coder_interface), no_flush while more input will come and finish once all of it has been
/// handed over, until finished():
///
/// @code
///   decoder.inflate_init();                       // AUTO: gzip members, or one zlib stream
///   while (!decoder.finished()) {
///     auto [in_last, out_last] = decoder.transcode(in, out, at_end ? flush_mode::finish
///                                                                   : flush_mode::no_flush);
///     keep out[out.first() .. out_last]; in = in.slice(in_last + 1, in.last());
///   }
/// @endcode
///
/// finished() is true once the last member has ended, every byte handed over has been consumed
/// and the call had finish: a member that ends where the input ends may be followed by another in
/// the next call. Member boundaries are exact wherever they fall, with arrays of any size.
/// After a gzip member, zero bytes are padding and are skipped, as gzip and Python's gzip do; a
/// following member must start with the gzip magic bytes. Any other byte after the end of the
/// stream (after a zlib or raw stream, any byte at all) is a zlib_error with code DATA_ERROR
/// that names the input byte where the trailing data starts, counted from the start of the
/// stream. Input that ends inside a stream or member is a zlib_error with code BUF_ERROR, raised
/// by the call with finish that can make no progress. Corrupt data is DATA_ERROR, a zlib stream
/// that needs a preset dictionary NEED_DICT.
///
/// The decoder checks each member's CRC-32 and length (a zlib stream's Adler-32) with the
/// engine's check functions and hands the deflate data to the engine's raw decoder, which
/// inflate_init opens (a refusal is raised there) and each member resets. Nothing is allocated
/// between inflate_init and close, however many members, except that a header's name, comment
/// and extra field grow to hold what the header carries.
class WRENFOLD_API basic_member_decoder : public coder_interface {
 public:
  explicit basic_member_decoder(const engine_type& engine) noexcept;
  ~basic_member_decoder() override;
  basic_member_decoder(const basic_member_decoder&) = delete;
  basic_member_decoder& operator=(const basic_member_decoder&) = delete;

  /// Opens (or reopens) the decoder. window_bits 8..15 bounds the window a stream may use;
  /// anything else is a constraint_error. GZIP reads members only, DEFAULT one zlib stream, NONE
  /// one raw deflate stream, AUTO gzip members or one zlib stream, told by the first two bytes.
  void inflate_init(int window_bits = zlib::default_window_bits,
                    zlib::header_type header = zlib::header_type::AUTO);

  bool is_open() const override;
  transcode_result transcode(const_element_array in_data, element_array out_data,
                             flush_mode flush) override;
  /// Every byte consumed and produced since the init, framing and padding included in total_in.
  element_count total_in() const override;
  element_count total_out() const override;
  bool finished() const override;
  void close() override;

  /// Members begun since the init, each from its first byte (a zlib or raw stream counts as one).
  element_count members() const;
  /// The header of the member being read, or of the last one; empty fields before any.
  const zlib::gzip_header& header() const;

 private:
  struct state_type;
  const engine_type* engine_;
  std::unique_ptr<state_type> state;  ///< made by the first inflate_init, kept until destruction
};

/// The one-shot compression loop on any engine: all of data through an opened compressor into
/// output reserved for `bound` bytes (grown, never short, should the bound be wrong).
WRENFOLD_API std::vector<element> compress_with(coder_interface& coder, const_element_array data,
                                                std::size_t bound);

/// The one-shot decompression on any engine: all of data through a member decoder on `engine`
/// opened with the options, as zlib::decompress describes.
WRENFOLD_API std::vector<element> decompress_with(const engine_type& engine,
                                                  const_element_array data,
                                                  const zlib::decompress_options& options);

namespace zlib {

/// The zlib engine, for the generic layers.
WRENFOLD_API const engine_type& engine();

/// Refuses, with a constraint_error naming the option and its range, options that compress
/// would refuse; for engines that take deflate_options too.
WRENFOLD_API void check_options(const deflate_options& options);

/// The names these had before the engine tier.
using coders::basic_member_decoder;
using coders::compress_with;

}  // namespace zlib

}  // namespace wrenfold::coders
