// The rules every coder of the family obeys, written once and run over each of them: positions
// in the caller's numbering and totals that move by exactly what the positions say, refusal of
// misuse before anything moves, round trips in any slicing, finished() only at the end, close
// and reopen, and calls after the end. What a single coder does beyond these stays in its own
// test file.
//
// Each coder enters through a traits struct: how to make and open it, what input it takes for
// some data, and how to read its output back to that data with plain zlib. A new coder is one
// more traits struct and one more entry in coder_kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-zlib-parallel.hpp>
#include <wrenfold/coders-zlib.hpp>
#include <wrenfold/gzip-index.hpp>
#ifdef WRENFOLD_HAVE_ISAL
#include <wrenfold/coders-isal.hpp>
#endif

#include "support.hpp"

namespace {

namespace wc = wrenfold::coders;
namespace zl = wc::zlib;
using namespace wrenfold::testing;
using wc::coder_interface;
using wc::const_element_array;
using wc::constraint_error;
using wc::element;
using wc::element_array;
using wc::element_count;
using wc::flush_mode;
using zl::header_type;

// Text that compresses well, then random bytes that do not, so that both kinds of block show.
bytes sample_data(std::size_t size) {
  bytes data = sample(data_shape::text, size - size / 4, 3);
  const bytes noise = sample(data_shape::random, size / 4, 4);
  data.insert(data.end(), noise.begin(), noise.end());
  return data;
}

// A gzip member made by plain zlib, as every decoder here reads it.
bytes gzip_member(std::span<const element> data) {
  return zlib_deflate(data, 6, zlib_window(header_type::GZIP));
}

// ---- Fixture traits, one per coder -----------------------------------------------------------
//   coder_type         the coder
//   name               how the test names print it
//   make()             a coder, not yet opened
//   open(coder)        opens (or reopens) it
//   input(data)        a stream it takes whole, standing for data
//   read_back(output)  data again, read from everything it wrote; fails the test otherwise
//   uncounted_out      bytes it writes that total_out leaves out: the 18 bytes of gzip framing
//                      on compression, written by the coder rather than by the engine
//   same_bytes_every_run  whether two coders write the same bytes for the same input: not on
//                      ISA-L, whose choice of matches depends on where its state lies in memory

// Compressors write gzip members, the framing in which the coder writes bytes of its own.
struct compressor_traits {
  static constexpr element_count uncounted_out = 18;
  static constexpr bool same_bytes_every_run = true;
  static bytes input(const bytes& data) { return data; }
  static bytes read_back(const bytes& output) {
    return inflate_whole(output, zlib_window(header_type::GZIP));
  }
};

// Decoders read what plain zlib wrote and give back the data itself.
struct decoder_traits {
  static constexpr element_count uncounted_out = 0;
  static constexpr bool same_bytes_every_run = true;
  static bytes input(const bytes& data) { return gzip_member(data); }
  static bytes read_back(const bytes& output) { return output; }
};

// Member decoders read a file of two members as one stream.
struct member_decoder_traits : decoder_traits {
  static bytes input(const bytes& data) {
    const auto half = std::span(data).first(data.size() / 2);
    bytes file = gzip_member(half);
    const bytes second = gzip_member(std::span(data).subspan(half.size()));
    file.insert(file.end(), second.begin(), second.end());
    return file;
  }
};

// The coders made with their default constructor.
template <class C>
struct made_plain {
  using coder_type = C;
  static std::unique_ptr<C> make() { return std::make_unique<C>(); }
};

struct zlib_compressor : compressor_traits, made_plain<zl::coder_type> {
  static constexpr const char* name = "zlib_compressor";
  static void open(coder_type& coder) { open_compressor(coder, header_type::GZIP); }
};

struct zlib_decompressor : decoder_traits, made_plain<zl::coder_type> {
  static constexpr const char* name = "zlib_decompressor";
  static void open(coder_type& coder) {
    coder.inflate_init(zl::default_window_bits, header_type::GZIP);
  }
};

struct zlib_member_decoder : member_decoder_traits, made_plain<zl::member_decoder> {
  static constexpr const char* name = "zlib_member_decoder";
  static void open(coder_type& coder) { coder.inflate_init(); }
};

// The index builder is a member decoder that records points on the way, here at the smallest
// spacing.
struct index_builder : member_decoder_traits {
  using coder_type = wc::index_builder;
  static constexpr const char* name = "index_builder";
  static std::unique_ptr<coder_type> make() { return std::make_unique<coder_type>(zl::engine()); }
  static void open(coder_type& coder) { coder.inflate_init({.spacing = 64 * 1024}); }
};

// A header with a name and FHCRC: ten bytes, the name's 12 and its zero, the CRC-16; then the
// trailer's eight, none of which total_out counts.
struct member_encoder : compressor_traits, made_plain<zl::member_encoder> {
  static constexpr const char* name = "member_encoder";
  static constexpr element_count uncounted_out = 10 + 13 + 2 + 8;
  static void open(coder_type& coder) {
    coder.deflate_init({}, {.name = "contract.txt", .header_crc = true});
  }
};

// Three threads on 1 KiB blocks, so that every stream here spans several blocks and workers.
struct parallel_compressor : compressor_traits {
  using coder_type = zl::parallel_compressor;
  static constexpr const char* name = "parallel_compressor";
  static std::unique_ptr<coder_type> make() { return std::make_unique<coder_type>(3); }
  static void open(coder_type& coder) { coder.deflate_init({.header = header_type::GZIP}, 1024); }
};

// Several members of 1 KiB on three threads; total_out counts every byte, since the members are
// the output.
struct member_compressor {
  using coder_type = wc::member_compressor;
  static constexpr const char* name = "member_compressor";
  static constexpr element_count uncounted_out = 0;
  static constexpr bool same_bytes_every_run = true;
  static std::unique_ptr<coder_type> make() {
    return std::make_unique<coder_type>(zl::engine(), 3);
  }
  static void open(coder_type& coder) { coder.deflate_init({.block_size = 1024}); }
  static bytes input(const bytes& data) { return data; }
  static bytes read_back(const bytes& output) { return zl::decompress(output); }
};

#ifdef WRENFOLD_HAVE_ISAL
namespace is = wc::isal;

struct isal_compressor : compressor_traits, made_plain<is::coder_type> {
  static constexpr const char* name = "isal_compressor";
  static constexpr bool same_bytes_every_run = false;
  static void open(coder_type& coder) { coder.deflate_init(is::default_level, header_type::GZIP); }
};

struct isal_decompressor : decoder_traits, made_plain<is::coder_type> {
  static constexpr const char* name = "isal_decompressor";
  static void open(coder_type& coder) {
    coder.inflate_init(zl::default_window_bits, header_type::GZIP);
  }
};

struct isal_member_decoder : member_decoder_traits, made_plain<is::member_decoder> {
  static constexpr const char* name = "isal_member_decoder";
  static void open(coder_type& coder) { coder.inflate_init(); }
};
#endif

using coder_kinds =
    testing::Types<zlib_compressor, zlib_decompressor, zlib_member_decoder, index_builder,
                   member_encoder, parallel_compressor, member_compressor
#ifdef WRENFOLD_HAVE_ISAL
                   ,
                   isal_compressor, isal_decompressor, isal_member_decoder
#endif
                   >;

struct coder_kind_names {
  template <class Traits>
  static std::string GetName(int) {
    return Traits::name;
  }
};

// ---- The checked pump --------------------------------------------------------------------------

// The first index an array is given, so that slips in the numbering show: zero, small ones
// either side of it, or one at either end of element_index's range.
enum class numbering { zero, minus_three, thousand, lowest, highest };

element_index first_index(numbering n, std::size_t length) {
  constexpr element_index top = std::numeric_limits<element_index>::max();
  switch (n) {
    case numbering::zero:
      return 0;
    case numbering::minus_three:
      return -3;
    case numbering::thousand:
      return 1000;
    case numbering::lowest:
      return std::numeric_limits<element_index>::min() + 1;
    case numbering::highest:
      break;
  }
  return length == 0 ? top : top - static_cast<element_index>(length - 1);
}

// How a stream is handed over: input and room per call (drawn from 1 .. chunk with a seed), and
// the numbering of each side's arrays.
struct slicing {
  const char* what;
  std::size_t in_chunk;
  std::size_t out_chunk;
  numbering in_numbering;
  numbering out_numbering;
  std::optional<std::uint32_t> seed{};
};

// The data of every rule is 6000 bytes (data_size below), its streams and outputs a little more:
// 16 KiB takes all of any of them in one call. The pump makes fresh room for every call, so room
// far beyond that would only be filled and thrown away, once per byte of the byte-by-byte rows.
constexpr std::size_t data_size = 6000;
constexpr std::size_t whole = std::size_t{16} << 10;
static_assert(2 * data_size < whole, "whole must take any stream of the data, or its output");

const slicing slicings[] = {
    {"1 byte in, 1 byte of room", 1, 1, numbering::minus_three, numbering::thousand},
    {"1 byte in, ample room", 1, whole, numbering::thousand, numbering::minus_three},
    {"everything in, 1 byte of room", whole, 1, numbering::zero, numbering::lowest},
    {"7 in, 3 of room", 7, 3, numbering::lowest, numbering::highest},
    {"drawn up to 300 in, 500 of room", 300, 500, numbering::highest, numbering::zero, 5},
    {"everything in one call", whole, whole, numbering::thousand, numbering::thousand},
};

// The rows the other rules use, each for one way of handing a stream over.
const slicing& byte_by_byte = slicings[0];
const slicing& room_held_back = slicings[2];
const slicing& small_slices = slicings[3];
const slicing& drawn_slices = slicings[4];
const slicing& in_one_call = slicings[5];

// Drives an open coder over input, checking every call: the positions lie in [first - 1, last]
// of their arrays, no byte outside the output array is written, total_in moves by exactly the
// bytes consumed, and total_out by the bytes written less at most uncounted_out in all (exactly
// that once the stream is finished). finished() may hold only once all the input is consumed.
class pump {
 public:
  pump(coder_interface& coder, std::span<const element> input, element_count uncounted_out)
      : coder_(coder), input_(input), uncounted_(uncounted_out) {}

  // One call on input[consumed .. consumed + in_size) with out_size bytes of fresh room.
  void call(std::size_t in_size, std::size_t out_size, flush_mode flush, element_index in_first = 0,
            element_index out_first = 0) {
    constexpr element guard_byte = 0xA5;
    constexpr std::size_t guard = 16;
    room_.assign(out_size + 2 * guard, guard_byte);
    const const_element_array in(input_.data() + consumed_, in_size, in_first);
    const element_array out(room_.data() + guard, out_size, out_first);
    const element_count in_before = coder_.total_in();
    const auto [in_last, out_last] = coder_.transcode(in, out, flush);
    ASSERT_GE(in_last, in.first() - 1);
    ASSERT_LE(in_last, in.last());
    ASSERT_GE(out_last, out.first() - 1);
    ASSERT_LE(out_last, out.last());
    for (std::size_t i = 0; i < guard; ++i) {
      ASSERT_EQ(room_[i], guard_byte) << "written before the output array";
      ASSERT_EQ(room_[guard + out_size + i], guard_byte) << "written past the output array";
    }
    const auto consumed = static_cast<std::size_t>(in_last - (in.first() - 1));
    const auto produced = static_cast<std::size_t>(out_last - (out.first() - 1));
    consumed_ += consumed;
    output_.insert(output_.end(), room_.begin() + guard,
                   room_.begin() + static_cast<std::ptrdiff_t>(guard + produced));
    ASSERT_EQ(coder_.total_in() - in_before, static_cast<element_count>(consumed));
    const element_count unreported =
        static_cast<element_count>(output_.size()) - coder_.total_out();
    ASSERT_GE(unreported, 0) << "total_out counts bytes never written";
    ASSERT_LE(unreported, uncounted_) << "total_out leaves out bytes it should count";
    if (coder_.finished()) {
      ASSERT_EQ(consumed_, input_.size()) << "finished with input left";
      ASSERT_EQ(unreported, uncounted_);
    }
    idle_ = consumed == 0 && produced == 0 ? idle_ + 1 : 0;
    ASSERT_LT(idle_, 100) << "no progress in 100 calls in a row";
  }

  // Calls as `how` slices them, no_flush while input remains and finish with the last of it,
  // until the coder is finished or, with a stop, until at least `stop` bytes are consumed.
  void run(const slicing& how, std::size_t stop = std::numeric_limits<std::size_t>::max()) {
    wrenfold::support::draws g(how.seed.value_or(0));
    while (!coder_.finished() && consumed_ < stop) {
      const std::size_t rest = input_.size() - consumed_;
      const std::size_t in_size =
          std::min(how.seed ? 1 + g.below(how.in_chunk) : how.in_chunk, rest);
      const std::size_t out_size = how.seed ? 1 + g.below(how.out_chunk) : how.out_chunk;
      ASSERT_NO_FATAL_FAILURE(
          call(in_size, out_size, in_size == rest ? flush_mode::finish : flush_mode::no_flush,
               first_index(how.in_numbering, in_size), first_index(how.out_numbering, out_size)));
    }
  }

  const bytes& output() const { return output_; }

 private:
  coder_interface& coder_;
  std::span<const element> input_;
  element_count uncounted_;
  std::size_t consumed_ = 0;
  bytes output_;
  bytes room_;
  int idle_ = 0;  ///< calls in a row that neither consumed nor wrote
};

// ---- The rules ---------------------------------------------------------------------------------

template <class Traits>
class coder_contract_test : public testing::Test {
 protected:
  using coder_type = typename Traits::coder_type;

  coder_contract_test() : data(sample_data(data_size)), input(Traits::input(data)) {}

  pump make_pump(coder_type& coder) const { return pump(coder, input, Traits::uncounted_out); }

  // What a fresh coder writes for the input, handed over as `how` slices it.
  bytes fresh_output(const slicing& how) const {
    auto coder = Traits::make();
    Traits::open(*coder);
    auto p = make_pump(*coder);
    p.run(how);
    return p.output();
  }

  const bytes data;
  const bytes input;
};

TYPED_TEST_SUITE(coder_contract_test, coder_kinds, coder_kind_names);

TYPED_TEST(coder_contract_test,
           round_trips_in_any_slicing_with_positions_in_the_callers_numbering) {
  for (const auto& how : slicings) {
    SCOPED_TRACE(how.what);
    auto coder = TypeParam::make();
    TypeParam::open(*coder);
    EXPECT_TRUE(coder->is_open());
    EXPECT_FALSE(coder->finished());
    EXPECT_EQ(coder->total_in(), 0);
    EXPECT_EQ(coder->total_out(), 0);
    auto p = this->make_pump(*coder);
    ASSERT_NO_FATAL_FAILURE(p.run(how));
    EXPECT_TRUE(coder->finished());
    EXPECT_EQ(coder->total_in(), static_cast<element_count>(this->input.size()));
    EXPECT_EQ(coder->total_out() + TypeParam::uncounted_out,
              static_cast<element_count>(p.output().size()));
    EXPECT_EQ(TypeParam::read_back(p.output()), this->data);
  }
}

TYPED_TEST(coder_contract_test, a_closed_coder_refuses_every_stream_operation) {
  struct state_row {
    const char* what;
    std::function<void(typename TestFixture::coder_type&, pump&)> bring;
  };
  const state_row states[] = {
      {"never opened", [](auto&, pump&) {}},
      {"opened, then closed",
       [](auto& coder, pump&) {
         TypeParam::open(coder);
         coder.close();
       }},
      {"closed mid-stream",
       [&](auto& coder, pump& p) {
         TypeParam::open(coder);
         p.run(small_slices, this->input.size() / 2);
         coder.close();
       }},
      {"closed once finished",
       [](auto& coder, pump& p) {
         TypeParam::open(coder);
         p.run(in_one_call);
         coder.close();
       }},
  };
  bytes room(64);
  for (const auto& row : states) {
    SCOPED_TRACE(row.what);
    auto coder = TypeParam::make();
    auto p = this->make_pump(*coder);
    ASSERT_NO_FATAL_FAILURE(row.bring(*coder, p));
    EXPECT_FALSE(coder->is_open());
    EXPECT_THROW(coder->transcode(this->input, room, flush_mode::no_flush), constraint_error);
    EXPECT_THROW(coder->transcode(this->input, room, flush_mode::finish), constraint_error);
    EXPECT_THROW((void)coder->total_in(), constraint_error);
    EXPECT_THROW((void)coder->total_out(), constraint_error);
  }
  EXPECT_FALSE(TypeParam::make()->finished()) << "a coder never opened is not finished";
}

// Both arrays empty, or a flush value outside the enumeration: refused before anything moves,
// at the start of a stream and in its middle, which then goes on as if nothing had happened.
TYPED_TEST(coder_contract_test, misuse_is_refused_and_leaves_the_stream_intact) {
  constexpr flush_mode all_flushes[] = {flush_mode::no_flush, flush_mode::sync_flush,
                                        flush_mode::full_flush, flush_mode::finish};
  const flush_mode bad_flushes[] = {static_cast<flush_mode>(4), static_cast<flush_mode>(-1),
                                    static_cast<flush_mode>(255)};
  bytes room(64);
  const bytes some(16, 'a');
  auto coder = TypeParam::make();
  TypeParam::open(*coder);
  auto p = this->make_pump(*coder);
  for (const std::size_t fed : {std::size_t{0}, this->input.size() / 2}) {
    SCOPED_TRACE(testing::Message() << "after " << fed << " bytes of input");
    ASSERT_NO_FATAL_FAILURE(p.run(small_slices, fed));
    const auto in_before = coder->total_in();
    const auto out_before = coder->total_out();
    for (const auto flush : all_flushes) {
      SCOPED_TRACE(testing::Message() << "flush " << static_cast<int>(flush));
      EXPECT_THROW(coder->transcode({}, {}, flush), constraint_error);
      EXPECT_THROW(coder->transcode(const_element_array(nullptr, 0, 9),
                                    element_array(room.data(), 0, -9), flush),
                   constraint_error);
    }
    for (const auto flush : bad_flushes) {
      SCOPED_TRACE(testing::Message() << "flush " << static_cast<int>(flush));
      EXPECT_THROW(coder->transcode(some, room, flush), constraint_error);
      EXPECT_THROW(coder->transcode({}, room, flush), constraint_error);
    }
    EXPECT_TRUE(coder->is_open());
    EXPECT_FALSE(coder->finished());
    EXPECT_EQ(coder->total_in(), in_before);
    EXPECT_EQ(coder->total_out(), out_before);
  }
  ASSERT_NO_FATAL_FAILURE(p.run(small_slices));
  EXPECT_EQ(TypeParam::read_back(p.output()), this->data);
}

TYPED_TEST(coder_contract_test, close_is_idempotent_and_is_open_tracks_it) {
  auto coder = TypeParam::make();
  EXPECT_FALSE(coder->is_open());
  coder->close();  // closing a coder never opened does nothing
  EXPECT_FALSE(coder->is_open());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    TypeParam::open(*coder);
    EXPECT_TRUE(coder->is_open());
    coder->close();
    EXPECT_FALSE(coder->is_open());
    coder->close();
    EXPECT_FALSE(coder->is_open());
  }
  TypeParam::open(*coder);  // destroyed while open, unclosed
}

// Opened again, from any state and with or without a close, a coder starts a new stream: zero
// totals, not finished, and the very bytes a fresh coder writes (on ISA-L, whose choice of
// matches depends on where its state lies in memory, the same data).
TYPED_TEST(coder_contract_test, reopening_starts_a_fresh_stream) {
  struct state_row {
    const char* what;
    std::function<void(typename TestFixture::coder_type&, pump&)> bring;
  };
  const auto half = this->input.size() / 2;
  const state_row states[] = {
      {"closed once finished",
       [](auto& coder, pump& p) {
         p.run(in_one_call);
         coder.close();
       }},
      {"finished, not closed", [](auto&, pump& p) { p.run(in_one_call); }},
      {"mid-stream, not closed", [&](auto&, pump& p) { p.run(byte_by_byte, half); }},
      {"mid-stream with output held back", [&](auto&, pump& p) { p.run(room_held_back, half); }},
      {"closed mid-stream",
       [&](auto& coder, pump& p) {
         p.run(small_slices, half);
         coder.close();
       }},
      {"after misuse",
       [&](auto& coder, pump& p) {
         p.run(small_slices, half);
         EXPECT_THROW(coder.transcode({}, {}, flush_mode::finish), constraint_error);
       }},
  };
  const bytes reference = this->fresh_output(drawn_slices);
  for (const auto& row : states) {
    SCOPED_TRACE(row.what);
    auto coder = TypeParam::make();
    TypeParam::open(*coder);
    {
      auto before = this->make_pump(*coder);
      ASSERT_NO_FATAL_FAILURE(row.bring(*coder, before));
    }
    TypeParam::open(*coder);
    EXPECT_TRUE(coder->is_open());
    EXPECT_FALSE(coder->finished());
    EXPECT_EQ(coder->total_in(), 0);
    EXPECT_EQ(coder->total_out(), 0);
    auto p = this->make_pump(*coder);
    ASSERT_NO_FATAL_FAILURE(p.run(drawn_slices));
    if constexpr (TypeParam::same_bytes_every_run) {
      EXPECT_EQ(p.output(), reference);
    } else {
      EXPECT_EQ(TypeParam::read_back(p.output()), this->data);
    }
  }
}

// After the end, a call with finish and nothing to give is answered with nothing, as often as it
// comes. Any other call consumes and writes nothing either, whether the coder answers it with
// empty positions or refuses it; which it does differs between coders and stays in their own
// tests, as does what finished() says after it.
TYPED_TEST(coder_contract_test, after_the_end_nothing_more_is_consumed_or_written) {
  const auto finished_coder = [&] {
    auto coder = TypeParam::make();
    TypeParam::open(*coder);
    auto p = this->make_pump(*coder);
    p.run(in_one_call);
    return coder;
  };
  {
    auto coder = finished_coder();
    ASSERT_TRUE(coder->finished());
    const auto in_before = coder->total_in();
    const auto out_before = coder->total_out();
    bytes room(64);
    for (int again = 0; again < 3; ++again) {
      const auto [in_last, out_last] = coder->transcode(
          const_element_array(nullptr, 0, -3), element_array(room, 1000), flush_mode::finish);
      EXPECT_EQ(in_last, -4);
      EXPECT_EQ(out_last, 999);
      EXPECT_TRUE(coder->finished());
      EXPECT_EQ(coder->total_in(), in_before);
      EXPECT_EQ(coder->total_out(), out_before);
    }
  }
  const bytes more(10, 'm');
  for (const std::size_t in_size : {std::size_t{0}, more.size()}) {
    for (const auto flush : {flush_mode::no_flush, flush_mode::sync_flush, flush_mode::full_flush,
                             flush_mode::finish}) {
      SCOPED_TRACE(testing::Message() << in_size << " bytes, flush " << static_cast<int>(flush));
      auto coder = finished_coder();
      const auto in_before = coder->total_in();
      const auto out_before = coder->total_out();
      constexpr element untouched = 0x5A;
      bytes room(64, untouched);
      try {
        const auto [in_last, out_last] = coder->transcode(
            const_element_array(more.data(), in_size, -3), element_array(room, 1000), flush);
        EXPECT_EQ(in_last, -4);
        EXPECT_EQ(out_last, 999);
      } catch (const zl::zlib_error&) {
        // A refusal is as good as empty positions.
      }
      EXPECT_EQ(room, bytes(64, untouched));
      EXPECT_EQ(coder->total_in(), in_before);
      EXPECT_EQ(coder->total_out(), out_before);
    }
  }
}

}  // namespace
