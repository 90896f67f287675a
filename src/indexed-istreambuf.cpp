// An std::istream's buffer over an indexed reader. Reads in order go through the reader's
// contexts, which go straight on from where the last read stopped; a seek only moves the
// position, and the next read starts there.
#include <algorithm>
#include <limits>
#include <wrenfold/gzip-index.hpp>

namespace wrenfold::coders {

namespace {
element* as_elements(char* data) noexcept { return reinterpret_cast<element*>(data); }
}  // namespace

indexed_istreambuf::indexed_istreambuf(const indexed_reader& reader, std::size_t buffer_size)
    : reader_(&reader), buffer_(std::max<std::size_t>(buffer_size, 1)) {
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

indexed_istreambuf::int_type indexed_istreambuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::uint64_t next = buffer_start_ + static_cast<std::uint64_t>(egptr() - eback());
  // The buffer holds nothing from here on: a read that fails part way has overwritten some of
  // it, and a seek back into the old range must read again, not show those bytes.
  buffer_start_ = next;
  setg(buffer_.data(), buffer_.data(), buffer_.data());
  const std::size_t got =
      reader_->read_at(next, element_array(as_elements(buffer_.data()), buffer_.size()));
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

// Large reads go straight from the reader into the caller's array, past the buffer. A read that
// fails gives nothing (an std::istream reports no count when the buffer throws), so the position
// goes back to where the read started: the bytes it had copied are read again, not lost.
std::streamsize indexed_istreambuf::xsgetn(char_type* s, std::streamsize count) {
  const std::uint64_t start = current_position();
  try {
    return read_into(s, count);
  } catch (...) {
    move_to(start);
    throw;
  }
}

std::streamsize indexed_istreambuf::read_into(char_type* s, std::streamsize count) {
  std::streamsize given = 0;
  while (given < count) {
    const std::streamsize buffered = egptr() - gptr();
    if (buffered > 0) {
      const std::streamsize part = std::min(buffered, count - given);
      std::copy_n(gptr(), part, s + given);
      gbump(static_cast<int>(part));
      given += part;
      continue;
    }
    const auto left = static_cast<std::size_t>(count - given);
    if (left < buffer_.size()) {
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      continue;
    }
    const std::uint64_t next = buffer_start_ + static_cast<std::uint64_t>(egptr() - eback());
    const std::size_t got = reader_->read_at(next, element_array(as_elements(s + given), left));
    buffer_start_ = next + got;
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    given += static_cast<std::streamsize>(got);
    if (got < left) break;
  }
  return given;
}

indexed_istreambuf::pos_type indexed_istreambuf::seekoff(off_type offset,
                                                         std::ios_base::seekdir direction,
                                                         std::ios_base::openmode which) {
  const pos_type failed(off_type(-1));
  if ((which & std::ios_base::in) == 0) return failed;
  const auto size = static_cast<std::int64_t>(
      std::min<std::uint64_t>(reader_->size(), std::numeric_limits<std::int64_t>::max()));
  const auto current = static_cast<std::int64_t>(current_position());
  const std::int64_t base = direction == std::ios_base::beg   ? 0
                            : direction == std::ios_base::cur ? current
                                                              : size;
  const auto delta = static_cast<std::int64_t>(offset);
  // base + delta within 0 .. size, written so that nothing overflows.
  if (delta < -base || delta > size - base) return failed;
  const std::int64_t target = base + delta;
  move_to(static_cast<std::uint64_t>(target));
  return {off_type(target)};
}

std::uint64_t indexed_istreambuf::current_position() const {
  return buffer_start_ + static_cast<std::uint64_t>(gptr() - eback());
}

// Within the buffered bytes only the get pointer moves; elsewhere the buffer empties, and the
// next read starts there.
void indexed_istreambuf::move_to(std::uint64_t target) {
  const auto buffered = static_cast<std::uint64_t>(egptr() - eback());
  if (target >= buffer_start_ && target - buffer_start_ <= buffered) {
    setg(eback(), eback() + (target - buffer_start_), egptr());
  } else {
    buffer_start_ = target;
    setg(buffer_.data(), buffer_.data(), buffer_.data());
  }
}

indexed_istreambuf::pos_type indexed_istreambuf::seekpos(pos_type position,
                                                         std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace wrenfold::coders
