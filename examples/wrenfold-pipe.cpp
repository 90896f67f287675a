// wrenfold-pipe: compresses standard input to standard output, or decompresses it with -d, as raw
// deflate, zlib or gzip, on the zlib engine (on one thread, or on N with --threads) or (in a build
// with ISA-L) the ISA-L one; or, with --members, as independent gzip members (BGZF with --bgzf) on
// every core and any engine. After opening the coder it reads through a coder_istreambuf, which
// drives any coder of the family, so the program holds no transcode loop of its own and changing
// engines changes only the coder.
//
// With --index FILE it also writes an index of the compressed data for random access: made by
// the compressor as it writes (--threads, --members), or by an index_builder, a member decoder
// that records access points as it decodes (-d). Given --offset and the compressed file's name,
// -d --index FILE reads one range of the uncompressed data through the index instead, decoding
// from the nearest access point only. With --threads N, -d decodes on N threads: every member
// whose header states its length (--members and BGZF files) on a worker of its own, and with
// --index FILE (the file's index, read) every span between access points.
//
//   wrenfold-pipe [-d] [--format raw|zlib|gzip|auto] [--engine zlib|isal|libdeflate] [--threads N]
//                 [--members [--block-size BYTES] [--bgzf]] [-1 .. -9] [--buffer BYTES]
//                 [--name NAME] [--mtime SECONDS] [--comment TEXT] [--header-crc]
//                 [--index FILE [--spacing BYTES]] < in > out
//   wrenfold-pipe -d --index FILE --offset N [--length M] [--engine zlib|isal] FILE.gz > out
//   wrenfold-pipe -d --threads N [--index FILE] [--engine zlib|isal] < in.gz > out
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <wrenfold/coder-streams.hpp>
#include <wrenfold/coders-member-compressor.hpp>
#include <wrenfold/coders-parallel-decompressor.hpp>
#include <wrenfold/coders-zlib-parallel.hpp>
#include <wrenfold/coders-zlib.hpp>
#include <wrenfold/gzip-index.hpp>
#include <wrenfold/random-access-source.hpp>
#ifdef WRENFOLD_PIPE_ISAL
#include <wrenfold/coders-isal.hpp>
#endif
#ifdef WRENFOLD_PIPE_LIBDEFLATE
#include <wrenfold/coders-libdeflate.hpp>
#endif

namespace {

namespace coders = wrenfold::coders;
namespace zlib = wrenfold::coders::zlib;

constexpr std::string_view usage =
    "usage: wrenfold-pipe [-d] [--format raw|zlib|gzip|auto] [--engine zlib|isal|libdeflate]\n"
    "                     [--threads N] [--members [--block-size BYTES] [--bgzf]]\n"
    "                     [-1 .. -9] [--buffer BYTES]\n"
    "                     [--name NAME] [--mtime SECONDS] [--comment TEXT] [--header-crc]\n"
    "                     [--index FILE [--spacing BYTES]]\n"
    "       wrenfold-pipe -d --index FILE --offset N [--length M] [--engine zlib|isal] FILE.gz\n"
    "       wrenfold-pipe -d --threads N [--index FILE] [--engine zlib|isal]\n"
    "  compresses standard input to standard output (gzip by default); -d decompresses.\n"
    "  --format auto detects zlib or gzip on -d and writes zlib otherwise.\n"
    "  -d reads every member of a gzip file, as gzip -d does.\n"
    "  --engine isal uses ISA-L (when built in), which is faster. Its levels are 0..3: -1 is\n"
    "  its 1, -2 .. -5 its 2, -6 .. -9 and no level its 3.\n"
    "  --engine libdeflate (when built in) reads the whole input, then compresses or\n"
    "  decompresses it at once: the fastest for data that fits in memory. Levels as zlib's.\n"
    "  --threads N compresses on N threads with the zlib engine (0: every core); the output is\n"
    "  the same for every N.\n"
    "  --members writes independent gzip members of --block-size input bytes each (default\n"
    "  1048576) on every core (or --threads N), with any engine; --bgzf writes BGZF, as bgzip\n"
    "  does. Each member's header gives its length, so that readers can find every member.\n"
    "  --buffer BYTES sets the size of each read, write and coder call (default 262144).\n"
    "  --name, --mtime, --comment and --header-crc write those gzip header fields (gzip -N\n"
    "  restores the name and time); with any of them the header says OS 3 (Unix).\n"
    "  --index FILE writes an index of the compressed data to FILE, for random access: with -d\n"
    "  (on the zlib or ISA-L engine), or while compressing with --threads or --members. Access\n"
    "  points lie --spacing bytes of uncompressed data apart (default 1048576, at least 65536);\n"
    "  every member start is one.\n"
    "  -d --index FILE --offset N FILE.gz writes --length M bytes (default: all the rest) of\n"
    "  FILE.gz's uncompressed data from offset N on, decoding from the access point before N.\n"
    "  -d --threads N decodes on N threads (0: every core): members whose header gives their\n"
    "  length (--members, BGZF) each on a worker, and with --index FILE, FILE being the input's\n"
    "  index, the spans between its access points; anything else in order, as without\n"
    "  --threads. The output is the same as without --threads.\n";

// Failures of the program itself; the library reports its own as zlib_error and
// constraint_error.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct io_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct input_error : std::runtime_error {  // input that ends inside the stream
  using std::runtime_error::runtime_error;
};

enum class engine_type { zlib, isal, libdeflate };

struct options_type {
  bool decompress = false;
  engine_type engine = engine_type::zlib;
  zlib::header_type header = zlib::header_type::GZIP;
  int level = zlib::default_compression;
  // Each coder call costs a fixed amount besides its bytes (ISA-L copies up to 32 KiB of history
  // in and out of its own buffers at every call, zlib copies its window): 256 KiB calls make that
  // small, and the buffers still fit in a core's L2 cache, which 1 MiB ones do not on every CPU.
  std::size_t buffer = 256 * 1024;
  std::optional<unsigned> threads;  // set: the parallel compressor on this many threads
  bool members = false;             // the member compressor, on the engine chosen
  std::size_t block_size = std::size_t{1} << 20;
  bool bgzf = false;
  zlib::gzip_header gzip;            // the gzip header's fields, when any is given
  bool fields = false;               // any header field was given
  std::optional<std::string> index;  // --index: the index file written, or read for a range
  std::optional<std::uint64_t> spacing;
  bool range = false;  // --offset or --length: read a range of `file` through the index
  std::uint64_t offset = 0;
  std::uint64_t length = std::numeric_limits<std::uint64_t>::max();
  std::optional<std::string> file;  // the compressed file a range is read from
};

// A whole argument as an unsigned number.
template <class number>
bool parse_number(std::string_view text, number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// --index, --spacing, and a range read: which combinations make sense.
void check_index_options(const options_type& options) {
  if (options.spacing &&
      (!options.index || options.range || (options.decompress && options.threads))) {
    throw usage_error("--spacing is for making an index (--index)");
  }
  if (options.range && (!options.decompress || !options.index || !options.file)) {
    throw usage_error("--offset and --length read a range: -d --index FILE --offset N FILE.gz");
  }
  if (options.file && !options.range) {
    throw usage_error("a file name is for reading a range (--offset); otherwise standard input");
  }
  if (options.index && options.decompress && options.engine == engine_type::libdeflate) {
    throw usage_error("--index decodes with --engine zlib or isal");
  }
  if (options.index && !options.decompress && !options.threads && !options.members) {
    throw usage_error("--index while compressing needs --threads or --members");
  }
}

options_type parse_options(int argc, char** argv) {
  options_type options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 == argc) throw usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      std::exit(0);
    } else if (arg == "-d") {
      options.decompress = true;
    } else if (arg.size() == 2 && arg[0] == '-' && arg[1] >= '1' && arg[1] <= '9') {
      options.level = arg[1] - '0';
    } else if (arg == "--format") {
      const auto name = value();
      if (name == "raw") {
        options.header = zlib::header_type::NONE;
      } else if (name == "zlib") {
        options.header = zlib::header_type::DEFAULT;
      } else if (name == "gzip") {
        options.header = zlib::header_type::GZIP;
      } else if (name == "auto") {
        options.header = zlib::header_type::AUTO;  // compression writes zlib framing
      } else {
        throw usage_error("unknown format '" + std::string(name) + "'");
      }
    } else if (arg == "--engine") {
      const auto name = value();
      if (name == "zlib") {
        options.engine = engine_type::zlib;
      } else if (name == "isal") {
#ifndef WRENFOLD_PIPE_ISAL
        throw usage_error("--engine isal: ISA-L is not built in (build with libisal-dev)");
#endif
        options.engine = engine_type::isal;
      } else if (name == "libdeflate") {
#ifndef WRENFOLD_PIPE_LIBDEFLATE
        throw usage_error(
            "--engine libdeflate: libdeflate is not built in (build with libdeflate-dev)");
#endif
        options.engine = engine_type::libdeflate;
      } else {
        throw usage_error("unknown engine '" + std::string(name) + "'");
      }
    } else if (arg == "--threads") {
      const auto text = value();
      unsigned threads = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
      if (error != std::errc() || end != text.data() + text.size() || threads > 1024) {
        throw usage_error("--threads takes a count from 0 (every core) to 1024");
      }
      options.threads = threads;
    } else if (arg == "--members") {
      options.members = true;
    } else if (arg == "--bgzf") {
      options.members = options.bgzf = true;
    } else if (arg == "--block-size") {
      const auto text = value();
      const auto [end, error] =
          std::from_chars(text.data(), text.data() + text.size(), options.block_size);
      if (error != std::errc() || end != text.data() + text.size()) {
        throw usage_error("--block-size takes a byte count from 1024 to 67108864");
      }
    } else if (arg == "--buffer") {
      const auto text = value();
      const auto [end, error] =
          std::from_chars(text.data(), text.data() + text.size(), options.buffer);
      if (error != std::errc() || end != text.data() + text.size() || options.buffer == 0 ||
          options.buffer > (std::size_t{1} << 30)) {
        throw usage_error("--buffer takes a byte count from 1 to 1073741824");
      }
    } else if (arg == "--name") {
      options.gzip.name = value();
      options.fields = true;
    } else if (arg == "--comment") {
      options.gzip.comment = value();
      options.fields = true;
    } else if (arg == "--mtime") {
      const auto text = value();
      const auto [end, error] =
          std::from_chars(text.data(), text.data() + text.size(), options.gzip.mtime);
      if (error != std::errc() || end != text.data() + text.size()) {
        throw usage_error("--mtime takes seconds since 1970, 0 to 4294967295");
      }
      options.fields = true;
    } else if (arg == "--header-crc") {
      options.gzip.header_crc = true;
      options.fields = true;
    } else if (arg == "--index") {
      options.index = value();
    } else if (arg == "--spacing") {
      std::uint64_t spacing = 0;
      if (!parse_number(value(), spacing) || spacing < 65536) {
        throw usage_error("--spacing takes a byte count of at least 65536");
      }
      options.spacing = spacing;
    } else if (arg == "--offset") {
      if (!parse_number(value(), options.offset)) throw usage_error("--offset takes a byte offset");
      options.range = true;
    } else if (arg == "--length") {
      if (!parse_number(value(), options.length)) throw usage_error("--length takes a byte count");
      options.range = true;
    } else if (!arg.empty() && arg[0] != '-') {
      if (options.file) throw usage_error("one compressed file at most");
      options.file = arg;
    } else {
      throw usage_error("unknown argument '" + std::string(arg) + "'");
    }
  }
  if (options.fields && (options.decompress || options.header != zlib::header_type::GZIP)) {
    throw usage_error("--name, --mtime, --comment and --header-crc are for gzip compression");
  }
  options.gzip.os = 3;  // written only with fields: this program runs on Unix
  if (options.members && (options.decompress || options.header != zlib::header_type::GZIP)) {
    throw usage_error("--members and --bgzf are for gzip compression");
  }
  if (options.threads && !options.members && !options.decompress &&
      options.engine != engine_type::zlib) {
    throw usage_error("--threads is for compression with the zlib engine, or with --members");
  }
  if (options.threads && options.decompress && options.engine == engine_type::libdeflate) {
    throw usage_error("-d --threads decodes with --engine zlib or isal");
  }
  if (options.threads && options.range) {
    throw usage_error("--threads does not go with --offset and --length");
  }
  check_index_options(options);
  return options;
}

// Standard input as a streambuf over read(2), so that a failing read is an io_error and never
// looks like the end of the input. Large reads go straight into the caller's memory.
class stdin_source : public std::streambuf {
 public:
  explicit stdin_source(std::size_t size) : buffer_(size) {}

 protected:
  int_type underflow() override {
    const std::size_t n = read_some(buffer_.data(), buffer_.size());
    if (n == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(buffer_[0]);
  }

  std::streamsize xsgetn(char* s, std::streamsize n) override {
    if (gptr() != egptr()) return std::streambuf::xsgetn(s, n);
    return static_cast<std::streamsize>(read_some(s, static_cast<std::size_t>(n)));
  }

 private:
  static std::size_t read_some(char* into, std::size_t size) {
    ssize_t n;
    do {
      n = ::read(STDIN_FILENO, into, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw io_error(std::string("reading standard input: ") + std::strerror(errno));
    return static_cast<std::size_t>(n);
  }

  std::vector<char> buffer_;
};

// write(2) may take less than it is given; loops until every byte is out.
void write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw io_error(std::string("writing standard output: ") + std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Standard input through the coder to standard output: coder_istreambuf drives the coder (no_flush
// while input lasts, finish at its end) until its stream is complete.
void transcode_stdin(coders::coder_interface& coder, std::size_t buffer) {
  stdin_source source(buffer);
  coders::coder_istreambuf stream(coder, source, buffer);
  std::vector<char> chunk(buffer);
  for (std::streamsize n;
       (n = stream.sgetn(chunk.data(), static_cast<std::streamsize>(buffer))) > 0;) {
    write_all(chunk.data(), static_cast<std::size_t>(n));
  }
}

// Like gzip -d: gzip input may hold several members one after another, and zero padding after
// them; anything else after the end of the data is an error, which the decoder reports. Every
// engine's member decoder shares the framing logic, so both engines behave alike here.
void decode_stdin(coders::coder_interface& decoder, const options_type& options) {
  try {
    transcode_stdin(decoder, options.buffer);
  } catch (const zlib::zlib_error& error) {
    if (error.code() != zlib::return_code_enum::BUF_ERROR) throw;
    throw input_error(std::string("input ends inside the stream (") + error.what() + ")");
  }
}

void decompress_stdin(zlib::basic_member_decoder& decoder, const options_type& options) {
  decoder.inflate_init(zlib::default_window_bits, options.header);
  decode_stdin(decoder, options);
}

#ifdef WRENFOLD_PIPE_ISAL
namespace isal = wrenfold::coders::isal;

// zlib's levels as ISA-L's 1..3: 1 stays 1, 2..5 are 2, and 6..9 and the default are its best.
int isal_level(int zlib_level) {
  if (zlib_level == 1) return 1;
  if (zlib_level >= 2 && zlib_level <= 5) return 2;
  return isal::best_level;
}

void run_isal(const options_type& options) {
  if (options.decompress) {
    isal::member_decoder decoder;
    decompress_stdin(decoder, options);
    return;
  }
  isal::coder_type coder;
  if (options.fields) {
    coder.deflate_init(isal_level(options.level), options.gzip);
  } else {
    coder.deflate_init(isal_level(options.level), options.header);
  }
  transcode_stdin(coder, options.buffer);
}
#endif

#ifdef WRENFOLD_PIPE_LIBDEFLATE
namespace libdeflate = wrenfold::coders::libdeflate;

// The whole of standard input at once: libdeflate works on buffers, not streams.
std::vector<coders::element> read_all(std::size_t buffer) {
  stdin_source source(buffer);
  std::vector<coders::element> data;
  for (;;) {
    const std::size_t at = data.size();
    data.resize(at + buffer);
    const auto n = source.sgetn(reinterpret_cast<char*>(data.data() + at),  // NOLINT: bytes
                                static_cast<std::streamsize>(buffer));
    data.resize(at + static_cast<std::size_t>(n));
    if (n == 0) return data;
  }
}

void run_libdeflate(const options_type& options) {
  const std::vector<coders::element> input = read_all(options.buffer);
  std::vector<coders::element> output;
  if (options.decompress) {
    try {
      output = libdeflate::decompress(
          input, {.header = options.header, .max_output = std::numeric_limits<std::size_t>::max()});
    } catch (const zlib::zlib_error& error) {
      if (error.code() != zlib::return_code_enum::BUF_ERROR) throw;
      throw input_error(std::string("input ends inside the stream (") + error.what() + ")");
    }
  } else {
    const int level = options.level < 0 ? libdeflate::default_level : options.level;
    output =
        libdeflate::compress(input, {.level = level,
                                     .header = options.header,
                                     .gzip = options.fields ? options.gzip : zlib::gzip_header{}});
  }
  write_all(reinterpret_cast<const char*>(output.data()), output.size());  // NOLINT: bytes
}
#endif

// The engine --engine names, and the level its own range gives for -1 .. -9.
std::pair<const coders::engine_type*, int> member_engine(const options_type& options) {
#ifdef WRENFOLD_PIPE_ISAL
  if (options.engine == engine_type::isal) return {&isal::engine(), isal_level(options.level)};
#endif
#ifdef WRENFOLD_PIPE_LIBDEFLATE
  if (options.engine == engine_type::libdeflate) return {&libdeflate::engine(), options.level};
#endif
  return {&zlib::engine(), options.level};
}

constexpr std::uint64_t default_spacing = std::uint64_t{1} << 20;

void save_index(const coders::gzip_index& index, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw io_error("writing index " + path + ": " + std::strerror(errno));
  index.save(out);  // a failing write raises, naming the index
  out.close();
  if (!out) throw io_error("writing index " + path + ": the write failed");
}

coders::gzip_index load_index(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw io_error("reading index " + path + ": " + std::strerror(errno));
  return coders::gzip_index::load(in);
}

// -d --index: the member decoder's output, with an index builder in its place.
void index_stdin(const options_type& options) {
  coders::index_builder builder(*member_engine(options).first);
  builder.inflate_init(
      {.spacing = options.spacing.value_or(default_spacing), .header = options.header});
  decode_stdin(builder, options);
  save_index(builder.index(), *options.index);
}

// -d --index FILE --offset N FILE.gz: one range, decoded from the access point before it.
void read_range(const options_type& options) {
  const coders::file_source file(*options.file);
  const auto index = std::make_shared<const coders::gzip_index>(load_index(*options.index));
  const coders::indexed_reader reader(file, index, *member_engine(options).first);
  std::vector<coders::element> chunk(options.buffer);
  for (std::uint64_t at = options.offset, left = options.length; left != 0;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    const std::size_t got = reader.read_at(at, coders::element_array(chunk.data(), size));
    if (got == 0) return;
    write_all(reinterpret_cast<const char*>(chunk.data()), got);  // NOLINT: bytes
    at += got;
    left -= got;
  }
}

// -d --threads N: decoded on N threads, every member that states its length (or, with --index,
// every span between the index's access points) on a worker of its own.
void decompress_threads(const options_type& options) {
  coders::parallel_decompressor decoder(*member_engine(options).first, *options.threads);
  if (options.index) {
    decoder.inflate_init(std::make_shared<const coders::gzip_index>(load_index(*options.index)));
  } else {
    decoder.inflate_init(zlib::default_window_bits, options.header);
  }
  decode_stdin(decoder, options);
}

void run_members(const options_type& options) {
  const auto [engine, level] = member_engine(options);
  coders::member_compressor compressor(*engine, options.threads.value_or(0));
  compressor.deflate_init({.level = level,
                           .block_size = options.block_size,
                           .bgzf = options.bgzf,
                           .gzip = options.fields ? options.gzip : zlib::gzip_header{}});
  if (options.index) compressor.record_index(options.spacing.value_or(default_spacing));
  transcode_stdin(compressor, options.buffer);
  if (options.index) save_index(compressor.index(), *options.index);
}

void run(const options_type& options) {
  if (options.range) return read_range(options);
  if (options.decompress && options.threads) return decompress_threads(options);
  if (options.decompress && options.index) return index_stdin(options);
  if (options.members) return run_members(options);
#ifdef WRENFOLD_PIPE_ISAL
  if (options.engine == engine_type::isal) return run_isal(options);
#endif
#ifdef WRENFOLD_PIPE_LIBDEFLATE
  if (options.engine == engine_type::libdeflate) return run_libdeflate(options);
#endif
  if (options.decompress) {
    zlib::member_decoder decoder;
    decompress_stdin(decoder, options);
    return;
  }
  if (options.threads) {
    zlib::parallel_compressor compressor(*options.threads);
    compressor.deflate_init({.level = options.level,
                             .header = options.header,
                             .gzip = options.fields ? options.gzip : zlib::gzip_header{}});
    if (options.index) compressor.record_index(options.spacing.value_or(default_spacing));
    transcode_stdin(compressor, options.buffer);
    if (options.index) save_index(compressor.index(), *options.index);
    return;
  }
  if (options.fields) {
    zlib::member_encoder encoder;
    encoder.deflate_init({.level = options.level}, options.gzip);
    transcode_stdin(encoder, options.buffer);
    return;
  }
  zlib::coder_type coder;
  coder.deflate_init(options.level, zlib::default_strategy, zlib::deflated,
                     zlib::default_window_bits, zlib::default_memory_level, options.header);
  transcode_stdin(coder, options.buffer);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(parse_options(argc, argv));
    return 0;
  } catch (const usage_error& error) {
    std::fprintf(stderr, "wrenfold-pipe: %s\n%.*s", error.what(), static_cast<int>(usage.size()),
                 usage.data());
    return 2;
  } catch (const std::exception& error) {
    // zlib_error and constraint_error from the library, io_error and input_error from here:
    // each message says what went wrong.
    std::fprintf(stderr, "wrenfold-pipe: %s\n", error.what());
    return 1;
  }
}
