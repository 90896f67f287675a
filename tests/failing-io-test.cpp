// Sinks, sources and files that fail part way: the streambuf adapters over a sink that takes part
// of a write, throws or fails to sync, and over a source that ends early or throws; random access
// over a file that shrinks or cannot be read and over a source that throws now and then; index
// files written to a stream that fails and read from one that ends early or throws. Every
// failure must reach the caller, what was handed on before it must be the right bytes, and
// nothing may go on from a broken place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <wrenfold/coder-streams.hpp>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/gzip-index.hpp>

#include "interop.hpp"

namespace {

namespace wc = wrenfold::coders;
namespace zl = wrenfold::coders::zlib;
using namespace wrenfold::testing;
using testing::HasSubstr;
using wc::element;
using zl::header_type;

const char* as_chars(const element* data) { return reinterpret_cast<const char*>(data); }
char* as_chars(element* data) { return reinterpret_cast<char*>(data); }
std::streamsize ssize(std::size_t n) { return static_cast<std::streamsize>(n); }

bool starts_with(std::span<const element> whole, std::span<const element> head) {
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

// Runs step; returns the text of what it threw, with a space after it so that an exception
// with no text still shows ("" when it threw nothing).
std::string thrown_by(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& error) {
    return error.what() + std::string(" ");
  }
  return "";
}

// How a sink fails once it has taken its budget.
enum class sink_fault {
  short_write,  ///< takes what fits of a write and reports that many bytes
  throws,       ///< takes what fits of a write, then throws
  sync_fails,   ///< takes every byte; syncs past the budget's count fail
};

// A sink streambuf with no buffer of its own, so that every write reaches it at once: it takes
// `budget` bytes (or syncs, with sync_fails) and then fails as `fault` says.
class failing_sink : public std::streambuf {
 public:
  failing_sink(sink_fault fault, std::size_t budget) : fault_(fault), budget_(budget) {}

  const bytes& received() const { return received_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto wanted = static_cast<std::size_t>(n);
    const std::size_t room =
        fault_ == sink_fault::sync_fails ? wanted : budget_ - std::min(budget_, received_.size());
    const std::size_t take = std::min(room, wanted);
    received_.insert(received_.end(), s, s + take);
    if (take < wanted && fault_ == sink_fault::throws) {
      throw std::runtime_error("failing_sink: no space left on the device");
    }
    return ssize(take);
  }

  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

  int sync() override {
    if (fault_ != sink_fault::sync_fails) return 0;
    return syncs_++ < budget_ ? 0 : -1;
  }

 private:
  sink_fault fault_;
  std::size_t budget_;
  std::size_t syncs_ = 0;
  bytes received_;
};

// How a source fails when a read reaches byte fail_at.
enum class source_fault {
  ends,              ///< ends there, as a truncated file does
  underflow_throws,  ///< throws from underflow, the default xsgetn having copied part of the read
  xsgetn_throws,     ///< copies the bytes before fail_at into the read, then throws
};

// A source streambuf over bytes the caller keeps that hands them out `window` bytes at a time
// and fails at fail_at as `fault` says, once: after a throw it goes on as if nothing happened,
// as a source may after a passing fault, so that whatever reads it next sees the bytes after
// those it lost.
class failing_source : public std::streambuf {
 public:
  failing_source(std::span<const element> data, source_fault fault, std::size_t fail_at,
                 std::size_t window = 1000)
      : first_(const_cast<char*>(as_chars(data.data()))),  // never written through
        size_(fault == source_fault::ends ? std::min(fail_at, data.size()) : data.size()),
        fault_(fault),
        fail_at_(fail_at),
        window_(window) {
    setg(first_, first_, first_);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const auto at = static_cast<std::size_t>(egptr() - first_);
    const bool throws = fault_ == source_fault::underflow_throws && armed_;
    if (throws && at >= fail_at_) {
      armed_ = false;
      throw std::runtime_error("failing_source: the connection was reset");
    }
    if (at >= size_) return traits_type::eof();
    const std::size_t end = std::min(size_, at + window_);
    setg(first_ + at, first_ + at, first_ + (throws ? std::min(end, fail_at_) : end));
    return traits_type::to_int_type(*gptr());
  }

  std::streamsize xsgetn(char* s, std::streamsize n) override {
    const auto at = static_cast<std::size_t>(gptr() - first_);
    if (fault_ == source_fault::xsgetn_throws && armed_ &&
        at + static_cast<std::size_t>(n) > fail_at_) {
      armed_ = false;
      std::streambuf::xsgetn(s, ssize(fail_at_ - std::min(at, fail_at_)));
      throw std::runtime_error("failing_source: the connection was reset");
    }
    return std::streambuf::xsgetn(s, n);
  }

 private:
  char* first_;
  std::size_t size_;
  source_fault fault_;
  std::size_t fail_at_;
  std::size_t window_;
  bool armed_ = true;
};

// Reads in to its end or first failure in pieces of assorted sizes, appending to got; returns
// the text of what it threw ("" when nothing).
std::string read_all(std::istream& in, bytes& got) {
  constexpr std::size_t pieces[] = {1000, 1, 8191, 77};
  std::size_t kept = got.size();  // a read that throws gives nothing
  std::string thrown = thrown_by([&] {
    for (std::size_t i = 0; in; ++i) {
      const std::size_t n = pieces[i % std::size(pieces)];
      if (n == 1) {
        const auto c = in.get();
        if (c != std::char_traits<char>::eof()) got.push_back(static_cast<element>(c));
        kept = got.size();
        continue;
      }
      const std::size_t at = got.size();
      got.resize(at + n);
      in.read(as_chars(got.data() + at), ssize(n));
      got.resize(at + static_cast<std::size_t>(in.gcount()));
      kept = got.size();
    }
  });
  got.resize(kept);
  return thrown;
}

// A sink that fails while a stream is written through coder_ostreambuf: the call that meets the
// failure reports it (badbit, the exception through exceptions(badbit), or from finish()), the
// sink holds a prefix of the stream a healthy sink gets from the same calls, and the adapter
// stays failed: later writes, flushes and finish() fail too and hand the sink nothing more.
TEST(failing_io_test, a_failing_sink_fails_the_stream_for_good) {
  const bytes data = sample(data_shape::random, 100003, 6);
  const std::size_t half = data.size() / 2;
  // The calls every case makes, in order, stopping at the first that fails.
  const auto write_stream = [&](std::ostream& out, wc::coder_ostreambuf& buffer) {
    std::string thrown;
    const std::function<void()> steps[] = {
        [&] { out.write(as_chars(data.data()), ssize(half)); }, [&] { out << std::flush; },
        [&] { out.write(as_chars(data.data() + half), ssize(data.size() - half)); },
        [&] { buffer.finish(); }};
    for (const auto& step : steps) {
      thrown = thrown_by(step);
      if (!thrown.empty() || out.bad()) return thrown.empty() ? std::string("badbit") : thrown;
    }
    return std::string();
  };
  failing_sink healthy(sink_fault::short_write, std::numeric_limits<std::size_t>::max());
  {
    zl::coder_type coder;
    open_compressor(coder, header_type::GZIP);
    wc::coder_ostreambuf buffer(coder, healthy, 1024);
    std::ostream out(&buffer);
    ASSERT_EQ(write_stream(out, buffer), "");
  }
  const bytes& stream = healthy.received();
  ASSERT_EQ(inflate_whole(stream, zlib_window(header_type::GZIP, 15, coding::decompress)), data);

  struct row {
    sink_fault fault;
    std::size_t budget;
    const char* says;  ///< in what the stream's exception says
  };
  const row rows[] = {{sink_fault::short_write, 0, "the sink took 0 of"},
                      {sink_fault::short_write, 57, "the sink took"},
                      {sink_fault::short_write, stream.size() / 2, "the sink took"},
                      {sink_fault::short_write, stream.size() - 1, "the sink took"},
                      {sink_fault::throws, 0, "no space left"},
                      {sink_fault::throws, stream.size() / 2, "no space left"},
                      {sink_fault::throws, stream.size() - 1, "no space left"},
                      {sink_fault::sync_fails, 0, "failed to sync"},
                      {sink_fault::sync_fails, 1, "failed to sync"}};
  for (const row& r : rows) {
    for (const bool throwing : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(r.fault) << ", budget "
                                        << r.budget << (throwing ? ", exceptions(badbit)" : ""));
      failing_sink sink(r.fault, r.budget);
      zl::coder_type coder;
      open_compressor(coder, header_type::GZIP);
      wc::coder_ostreambuf buffer(coder, sink, 1024);
      std::ostream out(&buffer);
      if (throwing) out.exceptions(std::ios::badbit);
      const std::string failure = write_stream(out, buffer);
      ASSERT_FALSE(failure.empty()) << "no call reported the failure";
      // What was thrown names the failure: the sink's own exception, or the adapter's account.
      if (failure != "badbit") {
        EXPECT_THAT(failure, HasSubstr(r.says));
      }
      EXPECT_TRUE(starts_with(stream, sink.received())) << "the sink got bytes of no such stream";

      const std::size_t held = sink.received().size();
      out.clear();
      const std::string later =
          thrown_by([&] { out.write(as_chars(data.data()), 5000) << std::flush; });
      EXPECT_EQ(later.empty(), !throwing) << later;
      EXPECT_TRUE(out.bad()) << "a write after the failure went through";
      EXPECT_THAT(thrown_by([&] { buffer.finish(); }), HasSubstr("coder_ostreambuf"));
      EXPECT_THAT(thrown_by([&] { buffer.finish(); }), HasSubstr("coder_ostreambuf"))
          << "a second finish() after a failure reported success";
      EXPECT_EQ(sink.received().size(), held) << "bytes reached the sink after the failure";
    }
  }
}

// A source that ends early or throws while coder_istreambuf reads it: the stream gets badbit
// (and the exception, with exceptions(badbit)), the bytes read before are the data's own, and
// every later read fails too. A source that threw may already have handed over bytes the
// adapter never saw, so nothing can go on from there: a read after clear() that went on would
// decode a stream with a hole in it.
TEST(failing_io_test, a_failing_source_fails_the_stream_for_good) {
  const bytes data = sample(data_shape::text, 60000, 3);
  for (const auto header : {header_type::NONE, header_type::GZIP}) {
    const bytes packed = zlib_deflate(data, 6, zlib_window(header, 15, coding::compress));
    for (const auto fault :
         {source_fault::ends, source_fault::underflow_throws, source_fault::xsgetn_throws}) {
      for (const std::size_t fail_at : {std::size_t{0}, packed.size() / 3, packed.size() - 5}) {
        for (const std::size_t buffer_size : {7u, 4096u}) {
          for (const bool throwing : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << header << ", fault " << static_cast<int>(fault) << " at " << fail_at
                         << " of " << packed.size() << ", buffer " << buffer_size
                         << (throwing ? ", exceptions(badbit)" : ""));
            failing_source source(packed, fault, fail_at);
            zl::coder_type coder;
            coder.inflate_init(zl::default_window_bits, header);
            wc::coder_istreambuf buffer(coder, source, buffer_size);
            std::istream in(&buffer);
            if (throwing) in.exceptions(std::ios::badbit);
            bytes got;
            const std::string thrown = read_all(in, got);
            EXPECT_TRUE(in.bad()) << "the failure read as " << (in.eof() ? "the end" : "nothing");
            EXPECT_EQ(thrown.empty(), !throwing) << thrown;
            if (fault != source_fault::ends && throwing) {
              EXPECT_THAT(thrown, HasSubstr("connection was reset"));
            }
            EXPECT_LT(got.size(), data.size());
            EXPECT_TRUE(starts_with(data, got)) << "not the data";

            const std::size_t before = got.size();
            in.clear();
            const std::string again = read_all(in, got);
            EXPECT_TRUE(in.bad()) << "a read after the failure did not fail";
            if (throwing) {
              EXPECT_THAT(again, HasSubstr("an earlier read failed"));
            }
            EXPECT_EQ(got.size(), before) << "a read after the failure gave bytes";
          }
        }
      }
    }
  }
}

// A gzip file of two members, the first long enough for access points inside it at the
// smallest spacing.
struct indexed_sample {
  bytes plain = wrenfold::support::mixed_sample(600000);
  bytes packed = [this] {
    const std::size_t cut = 450000;
    const auto window = zlib_window(header_type::GZIP, 15, coding::compress);
    bytes file = zlib_deflate(std::span(plain).first(cut), 6, window);
    const bytes second = zlib_deflate(std::span(plain).subspan(cut), 6, window);
    file.insert(file.end(), second.begin(), second.end());
    return file;
  }();
  static constexpr wc::index_options options{.spacing = std::uint64_t{1} << 16};
};

const indexed_sample& indexed_once() {
  static const indexed_sample sample;
  return sample;
}

// Reads all of reader's data through read_at in pieces of `piece` bytes from `from` on,
// appending to got; returns the text of what it threw ("" when nothing).
std::string read_through(const wc::indexed_reader& reader, bytes& got, std::uint64_t from = 0,
                         std::size_t piece = 50000) {
  return thrown_by([&] {
    for (std::uint64_t at = from; at < reader.size();) {
      bytes out(piece);
      const std::size_t n = reader.read_at(at, out);
      ASSERT_NE(n, 0U);
      got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
      at += n;
    }
  });
}

// A file that cannot be read: a directory opens for reading, and each read of it fails with
// EISDIR. read_at and build_index raise the system_error, naming the file.
TEST(failing_io_test, a_file_whose_reads_fail_is_an_error_naming_it) {
  scratch_dir dir;
  const auto folder = dir / "not-a-file.gz";
  std::filesystem::create_directory(folder);
  for (const char* name : {"a", "b", "c"}) write_file(folder / name, "x");  // some size, anywhere
  const wc::file_source file(folder);
  if (file.size() == 0) GTEST_SKIP() << "this file system gives a directory no size";
  bytes out(64);
  for (const auto& step : std::initializer_list<std::function<void()>>{
           [&] { file.read_at(0, out); }, [&] { wc::build_index(file); }}) {
    try {
      step();
      ADD_FAILURE() << "a read of a directory succeeded";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EISDIR);
      EXPECT_THAT(error.what(), HasSubstr("not-a-file.gz"));
    }
  }
}

// A file that shrinks after it is opened: building an index, reads through a reader and
// through an std::istream fail with the system_error naming it (badbit without exceptions).
// Once the file is whole again, the same reader and stream read it right.
TEST(failing_io_test, a_file_that_shrinks_fails_reads_and_the_reader_recovers) {
  const indexed_sample& sample = indexed_once();
  scratch_dir dir;
  const auto path = dir / "shrinking.gz";
  write_file(path, sample.packed);
  const wc::file_source file(path);
  auto index = std::make_shared<const wc::gzip_index>(wc::build_index(file, sample.options));
  const wc::indexed_reader reader(file, index);
  wc::indexed_istreambuf buffer(reader, 4096);
  std::istream in(&buffer);
  bytes got;
  ASSERT_EQ(read_through(reader, got, 0, 100000), "");  // every context warm and ready
  ASSERT_EQ(got, sample.plain);

  std::filesystem::resize_file(path, sample.packed.size() / 2);
  const auto is_the_shrink = [](const std::string& thrown) {
    EXPECT_THAT(thrown, HasSubstr("shrinking.gz"));
    EXPECT_THAT(thrown, HasSubstr("before the"));
  };
  is_the_shrink(thrown_by([&] { wc::build_index(file, sample.options); }));
  got.clear();
  is_the_shrink(read_through(reader, got));
  EXPECT_TRUE(starts_with(sample.plain, got));
  for (const bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "exceptions(badbit)" : "no exceptions");
    in.clear();
    in.exceptions(throwing ? std::ios::badbit : std::ios::goodbit);
    in.seekg(0);
    got.clear();
    const std::string thrown = read_all(in, got);
    EXPECT_TRUE(in.bad());
    if (throwing) is_the_shrink(thrown);
    EXPECT_TRUE(starts_with(sample.plain, got));
  }

  write_file(path, sample.packed);
  got.clear();
  EXPECT_EQ(read_through(reader, got), "");
  EXPECT_EQ(got, sample.plain);
  in.clear();
  in.seekg(0);
  got.clear();
  EXPECT_EQ(read_all(in, got), "");
  EXPECT_EQ(got, sample.plain);
}

// Bytes in memory whose reads fail now and then: read_at's call number fail_on, counted from the
// last arm(), throws. After shrink_to(cut) the bytes end at cut although size() still says more,
// as a source that shrank without noticing, or that reads short, would have it.
class flaky_source final : public wc::random_access_source {
 public:
  explicit flaky_source(std::span<const element> data) : memory_(data) {}

  void arm(std::size_t fail_on) {
    calls_ = 0;
    fail_on_ = fail_on;
  }
  void shrink_to(std::size_t cut) { cut_ = cut; }
  // At most `most` bytes a read, as a source may read short: a reader then refills in the middle
  // of decoding a read, so a failure there comes after part of the read's output.
  void read_at_most(std::size_t most) { most_ = most; }
  void heal() {
    arm(std::numeric_limits<std::size_t>::max());
    shrink_to(std::numeric_limits<std::size_t>::max());
  }
  std::size_t calls() const { return calls_; }

  std::uint64_t size() const override { return memory_.size(); }
  std::size_t read_at(std::uint64_t offset, wc::element_array out) const override {
    if (calls_++ == fail_on_) {
      throw std::runtime_error("flaky_source: the read at " + std::to_string(offset) + " failed");
    }
    if (offset >= cut_) return 0;
    const auto room = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::min(out.length(), most_), cut_ - offset));
    return memory_.read_at(offset, wc::element_array(out.data(), room));
  }

 private:
  wc::memory_source memory_;
  mutable std::atomic<std::size_t> calls_ = 0;
  std::size_t fail_on_ = std::numeric_limits<std::size_t>::max();
  std::size_t cut_ = std::numeric_limits<std::size_t>::max();
  std::size_t most_ = std::numeric_limits<std::size_t>::max();
};

// A source that throws at each of its reads in turn: build_index and the reader pass its
// exception on, and the reader stays sound: with the source healthy again the same reader reads
// all of the data right, from the offset that failed and from the start, and an std::istream
// over it that is cleared goes on from where it stood, losing and repeating nothing. A decoder
// that was in the middle of the failed read is never used again.
TEST(failing_io_test, a_source_that_throws_leaves_the_reader_usable) {
  const indexed_sample& sample = indexed_once();
  flaky_source source(sample.packed);
  auto index = std::make_shared<const wc::gzip_index>(wc::build_index(source, sample.options));
  ASSERT_GT(index->points(), 4U);
  const std::size_t builder_calls = source.calls();
  for (std::size_t fail_on = 0; fail_on < builder_calls; ++fail_on) {
    source.arm(fail_on);
    EXPECT_THAT(thrown_by([&] { wc::build_index(source, sample.options); }),
                HasSubstr("flaky_source"));
  }
  source.heal();
  const wc::indexed_reader reader(source, index);
  source.heal();
  bytes got;
  ASSERT_EQ(read_through(reader, got), "");
  const std::size_t reader_calls = source.calls();
  for (std::size_t fail_on = 0; fail_on < reader_calls; ++fail_on) {
    SCOPED_TRACE(::testing::Message() << "failing read " << fail_on << " of " << reader_calls);
    source.arm(fail_on);
    got.clear();
    EXPECT_THAT(read_through(reader, got), HasSubstr("flaky_source"));
    EXPECT_TRUE(starts_with(sample.plain, got));
    source.heal();
    EXPECT_EQ(read_through(reader, got, got.size()), "");
    EXPECT_TRUE(got == sample.plain) << "going on from the failed offset";
  }
  // Reads of at most 4 KiB from the source, so that failures land inside the stream buffer's
  // refills.
  source.read_at_most(4096);
  source.heal();
  got.clear();
  ASSERT_EQ(read_through(reader, got), "");
  const std::size_t short_calls = source.calls();
  for (const std::size_t buffer_size : {std::size_t{4096}, std::size_t{1} << 17}) {
    for (const bool throwing : {false, true}) {
      for (std::size_t fail_on = 0; fail_on < short_calls; fail_on += 5) {
        SCOPED_TRACE(::testing::Message() << "istream, buffer " << buffer_size << ", failing read "
                                          << fail_on << (throwing ? ", exceptions(badbit)" : ""));
        wc::indexed_istreambuf buffer(reader, buffer_size);
        std::istream in(&buffer);
        if (throwing) in.exceptions(std::ios::badbit);
        source.arm(fail_on);
        got.clear();
        const std::string thrown = read_all(in, got);
        EXPECT_TRUE(in.bad());
        if (throwing) {
          EXPECT_THAT(thrown, HasSubstr("flaky_source"));
        }
        source.heal();
        in.clear();
        // Back over what the buffer held before the failed read, which may have overwritten
        // part of it: the bytes there are read again.
        const std::size_t at = got.size();
        const std::size_t back = std::min(at, buffer_size);
        bytes again(back);
        in.seekg(static_cast<std::streamoff>(at - back));
        in.read(as_chars(again.data()), ssize(back));
        EXPECT_TRUE(std::equal(again.begin(), again.end(),
                               sample.plain.begin() + static_cast<std::ptrdiff_t>(at - back)))
            << "the bytes before the failed read, read again";
        EXPECT_EQ(read_all(in, got), "");
        EXPECT_EQ(got.size(), sample.plain.size());
        EXPECT_TRUE(got == sample.plain) << "bytes lost or repeated across the failure";
      }
    }
  }
}

// A source whose bytes end before the size it gives (it shrank without noticing, or reads
// short): building an index and reads through a reader raise BUF_ERROR wherever they meet the
// end, in the deflate data or in the last trailer, rather than wait for bytes that never come.
TEST(failing_io_test, a_source_that_ends_before_its_size_is_an_error_not_a_hang) {
  const indexed_sample& sample = indexed_once();
  flaky_source source(sample.packed);
  auto index = std::make_shared<const wc::gzip_index>(wc::build_index(source, sample.options));
  const wc::indexed_reader reader(source, index);
  const std::size_t size = sample.packed.size();
  for (const std::size_t cut : {std::size_t{0}, size / 2, size - 9, size - 2, size - 1}) {
    SCOPED_TRACE(::testing::Message() << "bytes end at " << cut << " of " << size);
    source.shrink_to(cut);
    EXPECT_THAT(thrown_by([&] { wc::build_index(source, sample.options); }),
                HasSubstr("BUF_ERROR"));
    bytes got;
    EXPECT_THAT(read_through(reader, got), HasSubstr("BUF_ERROR"));
    EXPECT_TRUE(starts_with(sample.plain, got));
    source.heal();
  }
}

// A BGZF file and its index, which every index format can hold.
struct bgzf_sample {
  bytes plain = sample(data_shape::text, 300000, 4);
  bytes packed = [this] {
    wc::member_compressor compressor(wc::zlib::engine(), 1);
    compressor.deflate_init({.bgzf = true});
    return pump(compressor, plain, {});
  }();
  wc::memory_source file{packed};
  wc::gzip_index index = wc::build_index(file);
};

// Index files written to a stream that fails part way: the exception (the sink's own through
// exceptions(badbit)), never silent success, and what the sink took is a prefix of the file.
// Read from a stream that ends early or throws: an exception, never an index.
TEST(failing_io_test, index_files_over_failing_streams_fail) {
  static const bgzf_sample sample;
  struct format {
    const char* name;
    std::function<void(std::ostream&)> write;
    std::function<wc::gzip_index(std::istream&)> read;
  };
  const format formats[] = {
      {"own", [](std::ostream& out) { sample.index.save(out); },
       [](std::istream& in) { return wc::gzip_index::load(in); }},
      {"gzidx", [](std::ostream& out) { sample.index.export_gzidx(out); },
       [](std::istream& in) { return wc::gzip_index::import_gzidx(in); }},
      {"gzi", [](std::ostream& out) { sample.index.export_gzi(out); },
       [](std::istream& in) { return wc::gzip_index::import_gzi(in, sample.file); }}};
  for (const format& f : formats) {
    std::ostringstream whole_out;
    f.write(whole_out);
    const std::string whole = whole_out.str();
    const bytes file(whole.begin(), whole.end());
    ASSERT_GT(file.size(), 16U) << f.name;
    {
      std::istringstream in(whole);
      ASSERT_EQ(f.read(in).uncompressed_size(), sample.plain.size()) << f.name;
    }
    for (const auto fault : {sink_fault::short_write, sink_fault::throws, sink_fault::sync_fails}) {
      for (const std::size_t budget : {std::size_t{0}, std::size_t{9}, file.size() - 1}) {
        for (const bool throwing : {false, true}) {
          SCOPED_TRACE(::testing::Message()
                       << f.name << " written, fault " << static_cast<int>(fault) << ", budget "
                       << budget << (throwing ? ", exceptions(badbit)" : ""));
          failing_sink sink(fault, fault == sink_fault::sync_fails ? 0 : budget);
          std::ostream out(&sink);
          if (throwing) out.exceptions(std::ios::badbit);
          const std::string thrown = thrown_by([&] { f.write(out); });
          EXPECT_FALSE(thrown.empty()) << "a failed write reported success";
          if (throwing && fault == sink_fault::throws) {
            EXPECT_THAT(thrown, HasSubstr("no space"));
          } else if (!throwing) {
            EXPECT_THAT(thrown, HasSubstr("did not take every byte"));
          }
          EXPECT_TRUE(starts_with(file, sink.received()));
        }
      }
    }
    struct read_row {
      source_fault fault;
      std::size_t fail_at;
    };
    // A stream that fails at its very end, where the reader looks for what follows the last
    // field, fails the read too.
    const read_row read_rows[] = {{source_fault::ends, 0},
                                  {source_fault::ends, 9},
                                  {source_fault::ends, file.size() - 1},
                                  {source_fault::underflow_throws, 0},
                                  {source_fault::underflow_throws, 9},
                                  {source_fault::underflow_throws, file.size() - 1},
                                  {source_fault::underflow_throws, file.size()},
                                  {source_fault::xsgetn_throws, 9},
                                  {source_fault::xsgetn_throws, file.size() - 1}};
    for (const auto [fault, fail_at] : read_rows) {
      for (const bool throwing : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << f.name << " read, fault " << static_cast<int>(fault) << " at " << fail_at
                     << (throwing ? ", exceptions(badbit)" : ""));
        failing_source source(file, fault, fail_at, 4);
        std::istream in(&source);
        if (throwing) in.exceptions(std::ios::badbit);
        const std::string thrown = thrown_by([&] { f.read(in); });
        if (fault == source_fault::ends) {
          EXPECT_THAT(thrown, HasSubstr("DATA_ERROR"));
          EXPECT_THAT(thrown, HasSubstr("ends early"));
        } else if (throwing) {
          EXPECT_THAT(thrown, HasSubstr("connection was reset"));
        } else {
          EXPECT_THAT(thrown, HasSubstr("the stream failed"));
        }
      }
    }
  }
}

}  // namespace
