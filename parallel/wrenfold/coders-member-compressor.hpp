/// @file
/// The member compressor: input cut into blocks, each compressed on a worker thread into an
/// independent gzip member, on any engine (zlib, ISA-L, libdeflate). Every gzip reader reads the
/// result as one file; since each member starts fresh, it can also be read on several cores and
/// from the middle. Each member's extra field starts with a subfield that gives the member's
/// length, so a reader finds every member without decoding: BGZF's "BC" with bgzf (the format
/// of bgzip, tabix and samtools), otherwise the library's own "WF" (SLEN 4, the member's whole
/// length in bytes, header to trailer, little-endian).
///
/// @code
///   member_compressor compressor(isal::engine(), 4);   // the program links libwrenfold_isal
///   compressor.deflate_init({.level = 1, .block_size = 1 << 20});
///   auto [in_last, out_last] = compressor.transcode(in, room, flush_mode::finish);
/// @endcode
///
/// In libwrenfold_zlib_parallel, which links the threads library; the ISA-L and libdeflate
/// engines come from their own libraries, linked by the program that passes their engine().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <wrenfold/coders-engine.hpp>
#include <wrenfold/coders-zlib-options.hpp>
#include <wrenfold/coders.hpp>
#include <wrenfold/gzip-index.hpp>

namespace wrenfold::coders {

struct member_options {
  /// -1: the engine's default level; otherwise within the engine's own range (zlib 0..9, ISA-L
  /// 0..3, libdeflate 0..12).
  int level = -1;
  /// Input bytes per member, 1 KiB .. 64 MiB. Smaller members cost size: each starts with no
  /// history and carries 26 bytes or more of framing.
  std::size_t block_size = 1 << 20;
  /// Write BGZF exactly as bgzip does: members of at most 65,280 input bytes (fewer when
  /// block_size is smaller), the BC subfield, and the 28-byte end-of-file member.
  bool bgzf = false;
  /// The fields of the first member (name, time, comment, ...); BGZF members carry none.
  zlib::gzip_header gzip = {};
};

/// A compressor with the coder contract that writes independent gzip members on worker threads.
///
/// The output is byte-identical whatever the thread count and however the input is handed over
/// (on ISA-L the members are, but not always their bytes: ISA-L 2.30's choice of matches depends
/// on where its state lies in memory, which changes from run to run):
/// a member ends after block_size input bytes, at each sync_flush and full_flush (when it holds
/// any input), and at finish, which with bgzf also writes the end-of-file member. Empty input
/// gives one empty member (with bgzf, just the end-of-file member).
///
/// transcode takes input while a block has room (at most 2 x threads blocks are in flight),
/// returns finished members in order, and waits for a worker only when the call could make no
/// progress otherwise, or when a flush or finish must be complete before the call returns with
/// output room to spare. total_out counts every byte written, framing included: the members are
/// the output.
///
/// Misuse (a closed compressor, both arrays empty, an array longer than 4,294,967,295 bytes, a
/// level outside the engine's range, a block size outside 1 KiB .. 64 MiB, header fields with
/// bgzf) is a constraint_error; input after finish is a zlib_error with code STREAM_ERROR. A
/// failure on a worker is raised by the next transcode as a zlib_error with the engine's code
/// and sticks until deflate_init or close. Buffers and engine states are made by deflate_init;
/// transcode and the workers allocate nothing per call or per member.
class WRENFOLD_API member_compressor final : public coder_interface {
 public:
  /// threads 0 means std::thread::hardware_concurrency() (at least 1); more than 1024 is a
  /// constraint_error. The threads start with the first deflate_init. The engine must outlive
  /// the compressor (engines' engine() objects live as long as the program).
  explicit member_compressor(const engine_type& engine = zlib::engine(), unsigned threads = 0);
  /// Stops and joins the threads, whatever the stream's state; never throws.
  ~member_compressor() override;
  member_compressor(const member_compressor&) = delete;
  member_compressor& operator=(const member_compressor&) = delete;

  /// Opens (or reopens, dropping the stream in progress) the compressor.
  void deflate_init(const member_options& options = {});

  /// Records an index of the output as it is written, for indexed_reader: call it after
  /// deflate_init and before the first transcode (a constraint_error otherwise); each
  /// deflate_init turns it off again. Every member start is an access point (BGZF's end-of-file
  /// member's too) and there are none inside members, so a read decodes at most one member from
  /// its start. spacing is checked (under 65,536 is a constraint_error) and plays no other
  /// part. Recording allocates only as a point is made, amortised.
  void record_index(std::uint64_t spacing = std::uint64_t{1} << 20);
  /// The index recorded, once finished() (a constraint_error before, or without record_index):
  /// for members of no more than spacing input bytes, the index build_index makes of the output.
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
  unsigned thread_count;
  std::unique_ptr<state_type> state;
};

}  // namespace wrenfold::coders
