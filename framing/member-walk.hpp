// The walk through a stream of gzip members (or one zlib or raw stream) that every decoder over
// an engine shares: the member decoder, the index builder, which also records access points as
// it goes, and the indexed reader, which starts the same walk at an access point. Private to the
// library.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <wrenfold/coders-engine.hpp>

#include "cursor.hpp"
#include "frame-reader.hpp"
#include "index-data.hpp"

namespace wrenfold::coders {

class point_recorder;

/// The header mode that reads a stream of each framing from its start, by framing_type.
inline constexpr std::array<zlib::header_type, 3> start_modes{
    zlib::header_type::NONE, zlib::header_type::DEFAULT, zlib::header_type::GZIP};

/// Where the walk is, beyond what the framing reader tells.
enum class walk_phase : std::uint8_t {
  stream,   ///< a member or stream: its header, deflate data or trailer (the reader's stage)
  between,  ///< after a gzip member: padding, or the next member's magic bytes
  ended,    ///< after a zlib or raw stream: nothing more may come
};

/// How to drive it: open(), or open() then resume_at() to start inside a stream; then
/// transcode() as a member decoder's transcode, until finished.
struct member_walk {
  explicit member_walk(const engine_type& of)
      : engine(&of), checks{nullptr, of.adler32, of.crc32} {}

  /// Refuses what open() cannot take, with a constraint_error naming it: a window outside 8..15,
  /// an unknown header mode, an engine without a streaming decoder.
  static void require_valid_open(const engine_type& engine, int window_bits,
                                 zlib::header_type header);
  /// Opens the engine's inflater for the window (kept when the window is the same) and starts
  /// a stream in header mode `header` at its first byte.
  void open(int window_bits, zlib::header_type header);
  /// After open(): goes on from a boundary between deflate blocks of a stream in `framing`,
  /// `position` bytes into the input (the byte before, `byte`, holds `bits` unread bits) and
  /// `produced` bytes into the output, window the output before it. The member's check value
  /// is unknown there, so its trailer is read but not checked.
  void resume_at(framing::framing_type framing, std::uint64_t position, std::uint64_t produced,
                 const element* window, std::size_t window_size, unsigned bits, element byte);
  /// After open(): goes on from the first byte of a gzip member, `position` bytes into the input
  /// and `produced` into the output.
  void start_member_at(std::uint64_t position, std::uint64_t produced);
  /// After open(): goes on from a place at rest in a stream in `framing`: after a gzip member
  /// (padding or the next member's first byte follow) or after a zlib or raw stream, `position`
  /// bytes into the input and `produced` into the output, `members` members begun before it.
  void start_at_rest(framing::framing_type framing, std::uint64_t position, std::uint64_t produced,
                     element_count members);
  /// Opens the walk at an access point of an index of the stream: its start, a member's first
  /// byte, or a boundary inside a member, whose byte before is `byte` when the point's bits are
  /// not 0. The point's input follows.
  void open_at(const index_data& index, const access_point& point, element byte);
  transcode_result transcode(const_element_array in_data, element_array out_data, flush_mode flush);
  /// At rest: between members or after the stream, nothing of a member begun.
  bool at_rest() const noexcept {
    return phase == walk_phase::ended || (phase == walk_phase::between && !magic_started);
  }

  const engine_type* engine;
  // The check value each framing keeps over its output, by framing_type; raw has none.
  std::array<check_function, 3> checks;
  std::unique_ptr<raw_inflater> inflater;
  int inflater_window = 0;
  framing::frame_reader reader;
  zlib::gzip_header fields;
  point_recorder* recorder = nullptr;  ///< the index builder's, which sees every step

  /// With deferred checks, trailers are read but not judged: the owner judges them, each member's
  /// check value being known only to it (decoded in pieces on several threads, or checked by
  /// another). The walk then stops after each member's end, with member_ended set and the
  /// trailer in the reader (stored_check, stored_length), check and size covering the member's
  /// output since its start or since the walk resumed in it.
  bool deferred = false;
  bool member_ended = false;

  bool open_now = false;
  bool done = false;  ///< the last call had finish and left the stream complete
  walk_phase phase = walk_phase::stream;
  bool magic_started = false;      ///< between members: a 1F byte seen, its 8B awaited
  bool unchecked = false;          ///< the member was entered mid-way: its check is unknown
  std::uint64_t consumed = 0;      ///< input bytes consumed since the init
  std::uint64_t produced = 0;      ///< output bytes produced since the init
  std::uint64_t member_start = 0;  ///< input position of the member's first byte
  element_count member_count = 0;  ///< members begun
  std::uint32_t check = 0;         ///< running check value of the member's output
  std::uint64_t size = 0;          ///< the member's output length

  bool step(framing::cursor_type& at);
  bool step_body(framing::cursor_type& at);
  bool step_between(framing::cursor_type& at);
  void begin_body(const framing::cursor_type& at);
  void end_member();
  [[noreturn]] void fail_trailing(std::uint64_t position) const;
  [[noreturn]] void fail_truncated() const;
};

}  // namespace wrenfold::coders
