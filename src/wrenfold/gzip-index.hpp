/// @file
/// Random access into a gzip file (any number of members), a zlib stream or raw deflate data: an
/// index of access points, made once by decoding the file (build_index, or an index_builder
/// that a program's own decoding loop drives) or while compressing it, then reads of any range
/// of the uncompressed data from the middle of the file, from several threads at once, or
/// through an std::istream that seeks. Builds on the engine tier (<wrenfold/coders-engine.hpp>):
/// the engine value picks the decoder. Starts no thread.
///
/// @code
///   file_source file("logs.gz");
///   auto index = std::make_shared<const gzip_index>(build_index(file, {}, isal::engine()));
///   indexed_reader reader(file, index, isal::engine());
///   std::vector<element> page(4096);
///   std::size_t got = reader.read_at(1'000'000'000, page);   // short only at the end
/// @endcode
///
/// An access point is a place where decoding can start: a member's first byte (no window
/// needed), or a boundary between deflate blocks inside a member with the 32 KiB of output
/// before it. Points inside a member lie at least `spacing` bytes of output apart. Every
/// member's start is a point, so that a file of many members (BGZF, the member compressor's)
/// indexes for a few bytes per member and reads there need decode no more than one member.
///
/// A read that starts inside a member cannot check that member's CRC-32: it is checked when a
/// read runs over the whole member, from its first byte to its trailer. Reads check all framing
/// they pass through, and raise the decoder's verdict on corrupt or truncated data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <vector>
#include <wrenfold/coders-engine.hpp>
#include <wrenfold/random-access-source.hpp>

namespace wrenfold::coders {

struct index_data;

/// How an index is made: the output between access points, the framing of the file and the
/// largest window its deflate data may use.
struct index_options {
  std::uint64_t spacing = std::uint64_t{1} << 20;  ///< at least 64 KiB
  zlib::header_type header = zlib::header_type::AUTO;
  int window_bits = zlib::default_window_bits;
};

/// The access points of one file, with its sizes and a check value over a few places of the
/// compressed file that tells whether a file is the one the index was made for. Immutable once
/// built; copies share the points.
///
/// Files: save() writes this library's own format (versioned, little-endian, the windows stored
/// compressed, its own check value); export_gzidx() indexed_gzip's format, version 1; and
/// export_gzi() bgzip's .gzi, for a BGZF file indexed at member starts only. Loading a damaged,
/// truncated or foreign index file is a zlib_error with code DATA_ERROR that says what is wrong;
/// memory allocated while loading stays in proportion to the file's size. GZIDX and .gzi files
/// hold no check value of the file they index: a reader over an index imported from GZIDX checks
/// the file's size only (a .gzi import reads the file itself, and takes its check value then).
class WRENFOLD_API gzip_index {
 public:
  gzip_index();  ///< an index of nothing: no points, sizes 0
  ~gzip_index();
  gzip_index(const gzip_index&);
  gzip_index(gzip_index&&) noexcept;
  gzip_index& operator=(const gzip_index&);
  gzip_index& operator=(gzip_index&&) noexcept;

  std::uint64_t compressed_size() const noexcept;
  std::uint64_t uncompressed_size() const noexcept;
  std::size_t points() const noexcept;

  void save(std::ostream& out) const;
  static gzip_index load(std::istream& in);
  /// indexed_gzip's format, version 1: gzip files only (a constraint_error for zlib or raw data).
  void export_gzidx(std::ostream& out) const;
  static gzip_index import_gzidx(std::istream& in);
  /// bgzip's .gzi: the compressed and uncompressed offset of each member start after the first;
  /// an index with a point inside a member is a constraint_error.
  void export_gzi(std::ostream& out) const;
  /// A .gzi with the BGZF file it indexes: the file's member headers and trailers are read (a
  /// few bytes per member) for its sizes and to check every entry; a file that is not BGZF, or
  /// an entry that is not one of its member starts, is a DATA_ERROR.
  static gzip_index import_gzi(std::istream& in, const random_access_source& file);

  /// For the library's own layers.
  explicit gzip_index(std::shared_ptr<const index_data> data) noexcept;
  const index_data& data() const noexcept { return *data_; }

 private:
  std::shared_ptr<const index_data> data_;
};

/// An index of the whole file, made by decoding it once on `engine`. Corrupt or truncated data
/// raises the decoder's verdict; spacing under 64 KiB or a window outside 8..15 is a
/// constraint_error.
WRENFOLD_API gzip_index build_index(const random_access_source& file,
                                    const index_options& options = {},
                                    const engine_type& engine = zlib::engine());

/// A member decoder (the same contract, output and verdicts as basic_member_decoder) that also
/// records access points as the data passes, for a program that decodes a file anyway and wants
/// its index too. How to drive it: inflate_init(options), then transcode as any decoder until
/// finished(); then index().
class WRENFOLD_API index_builder final : public coder_interface {
 public:
  explicit index_builder(const engine_type& engine = zlib::engine());
  ~index_builder() override;
  index_builder(const index_builder&) = delete;
  index_builder& operator=(const index_builder&) = delete;

  void inflate_init(const index_options& options = {});
  /// The index of the stream decoded; a constraint_error before finished().
  gzip_index index() const;

  bool is_open() const override;
  transcode_result transcode(const_element_array in_data, element_array out_data,
                             flush_mode flush) override;
  element_count total_in() const override;
  element_count total_out() const override;
  bool finished() const override;
  void close() override;

 private:
  struct state_type;
  const engine_type* engine_;
  std::unique_ptr<state_type> state;
};

/// Any range of a file's uncompressed data through its index. The constructor checks that the
/// file is the one the index was made for (its size and the index's check value), a
/// constraint_error saying what differs otherwise. read_at may be called from several threads
/// at once: each call decodes from the nearest access point at or before offset, with a
/// decoder the reader keeps for reuse. The source and the engine must outlive the reader.
class WRENFOLD_API indexed_reader {
 public:
  indexed_reader(const random_access_source& file, std::shared_ptr<const gzip_index> index,
                 const engine_type& engine = zlib::engine());
  ~indexed_reader();
  indexed_reader(const indexed_reader&) = delete;
  indexed_reader& operator=(const indexed_reader&) = delete;

  /// The uncompressed size.
  std::uint64_t size() const noexcept;
  /// Fills out from offset on and returns how many bytes it gave: out's length unless the data
  /// ends first (0 at or past the end).
  std::size_t read_at(std::uint64_t offset, element_array out) const;

 private:
  struct state_type;
  std::unique_ptr<state_type> state;
};

/// An std::istream's buffer over an indexed reader: reads, and seekg and tellg to any position
/// (from the start, the current position or the end; a position outside 0..size fails the
/// seek). Sequential reads decode straight on, without going back to an access point. A read
/// that fails (the reader's exception: badbit on the stream) leaves the position where it was,
/// so that once the stream is cleared a read goes on from there, losing nothing.
class WRENFOLD_API indexed_istreambuf final : public std::streambuf {
 public:
  explicit indexed_istreambuf(const indexed_reader& reader,
                              std::size_t buffer_size = std::size_t{64} * 1024);

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type* s, std::streamsize count) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  std::streamsize read_into(char_type* s, std::streamsize count);
  std::uint64_t current_position() const;
  void move_to(std::uint64_t target);

  const indexed_reader* reader_;
  std::vector<char> buffer_;
  std::uint64_t buffer_start_ = 0;  ///< the uncompressed offset of buffer_'s first byte
};

}  // namespace wrenfold::coders
