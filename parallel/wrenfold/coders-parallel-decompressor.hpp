/// @file
/// The parallel decompressor: a gzip file decoded on several cores, streaming, with the member
/// decoder's output and verdicts. Every unit whose extent is known before it is decoded goes to
/// a worker thread as soon as its compressed bytes are in: a member whose header gives its
/// length (the member compressor's "WF" subfield, BGZF's "BC"), or, with an index of the file,
/// the span between two of its access points. Output comes back in order.
///
/// @code
///   parallel_decompressor decoder(isal::engine(), 4);   // the program links libwrenfold_isal
///   decoder.inflate_init();                             // or inflate_init(index of the file)
///   while (!decoder.finished()) {
///     auto [in_last, out_last] = decoder.transcode(in, out, at_end ? flush_mode::finish
///                                                                   : flush_mode::no_flush);
///     keep out[out.first() .. out_last]; in = in.slice(in_last + 1, in.last());
///   }
/// @endcode
///
/// In libwrenfold_zlib_parallel, which links the threads library.
#pragma once

#include <cstdint>
#include <memory>
#include <wrenfold/coders-engine.hpp>
#include <wrenfold/coders-zlib-options.hpp>
#include <wrenfold/coders.hpp>
#include <wrenfold/gzip-index.hpp>

namespace wrenfold::coders {

/// A decoder with basic_member_decoder's behaviour whose decoding runs on worker threads.
///
/// Output is byte for byte the member decoder's, whatever the thread count and however the input
/// is handed over, and so is every verdict: corrupt data DATA_ERROR, input that ends inside a
/// member BUF_ERROR under finish, trailing data DATA_ERROR naming its first byte, each member's
/// CRC-32 and length (a zlib stream's Adler-32) checked. A unit that fails is raised once the
/// output before it has been returned, and nothing after it is returned.
///
/// Units go to the workers in three ways:
/// - a member whose header gives its length (at most max_unit_input bytes, with at most
///   max_unit_output bytes of output by its trailer) is decoded whole on a worker;
/// - with an index, each span between access points is decoded on a worker from its point, its
///   CRC-32 combined in order with the spans before it in the member;
/// - anything else (a member without its length, a zlib or raw stream, whatever follows the
///   stream an index describes) is decoded in order on the caller's thread, as the member
///   decoder decodes it, straight into the caller's output: handing every byte from one core to
///   another costs more than the CRC-32 a second thread could take over. Once such a member is
///   met, the rest of the stream goes this way. A member that claims a length over the limits,
///   whose trailer claims more output than its compressed bytes could hold, or whose header claims
///   a length that turns out wrong, is decoded this way too: a unit's input grows as its bytes
///   arrive, so a claim is never allocated ahead of them, and never changes what is decoded.
///
/// transcode copies input into the units (so total_in runs ahead of the decoding) and returns
/// output in order; it waits for a worker only when it could make no progress otherwise. Memory
/// is bounded by 16 x threads units of the largest size in flight, made as the stream needs them
/// and kept until close; once they exist, nothing is allocated per call.
///
/// Misuse (a closed decoder, both arrays empty, an array longer than 4,294,967,295 bytes, a
/// window outside 8..15, an engine without a streaming decoder) is a constraint_error. A
/// failure sticks until inflate_init or close.
class WRENFOLD_API parallel_decompressor final : public coder_interface {
 public:
  /// The largest member, header to trailer, and the most output a member's trailer may claim,
  /// for a member to be decoded whole on a worker.
  static constexpr std::uint64_t max_unit_input = std::uint64_t{80} << 20;
  static constexpr std::uint64_t max_unit_output = std::uint64_t{64} << 20;

  /// threads 0 means std::thread::hardware_concurrency() (at least 1); more than 1024 is a
  /// constraint_error. The threads start with the first inflate_init. The engine must outlive
  /// the decoder.
  explicit parallel_decompressor(const engine_type& engine = zlib::engine(), unsigned threads = 0);
  /// Stops and joins the threads, whatever the stream's state; never throws.
  ~parallel_decompressor() override;
  parallel_decompressor(const parallel_decompressor&) = delete;
  parallel_decompressor& operator=(const parallel_decompressor&) = delete;

  /// As basic_member_decoder::inflate_init: AUTO reads gzip members or one zlib stream, GZIP
  /// members only, DEFAULT one zlib stream, NONE one raw deflate stream.
  void inflate_init(int window_bits = zlib::default_window_bits,
                    zlib::header_type header = zlib::header_type::AUTO);
  /// With an index of the stream about to be handed over (null is a constraint_error): the spans
  /// between its access points are decoded on the workers. A stream that does not match the index
  /// is refused with DATA_ERROR where it is found to differ.
  void inflate_init(std::shared_ptr<const gzip_index> index);

  bool is_open() const override;
  transcode_result transcode(const_element_array in_data, element_array out_data,
                             flush_mode flush) override;
  /// Input bytes taken since the init (copied into units ahead of their decoding).
  element_count total_in() const override;
  /// Output bytes returned since the init.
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
