// The file's ends kept as its bytes pass (see fingerprint-capture.hpp).
#include "fingerprint-capture.hpp"

#include <algorithm>
#include <cstring>

namespace wrenfold::coders::framing {

void fingerprint_capture::take(const element* data, std::size_t size) noexcept {
  if (size == 0) return;  // data may be null then
  if (size_ < fingerprint_span) {
    const auto part = std::min(size, fingerprint_span - static_cast<std::size_t>(size_));
    std::memcpy(head_.data() + size_, data, part);
  }
  size_ += size;
  // Only the last span of the bytes can still be in the tail.
  if (size > fingerprint_span) {
    data += size - fingerprint_span;
    size = fingerprint_span;
  }
  const auto at = static_cast<std::size_t>((size_ - size) % fingerprint_span);
  const std::size_t first = std::min(size, fingerprint_span - at);
  std::memcpy(tail_.data() + at, data, first);
  std::memcpy(tail_.data(), data + first, size - first);
}

std::uint32_t fingerprint_capture::value() const noexcept {
  const auto span = static_cast<std::size_t>(std::min<std::uint64_t>(size_, fingerprint_span));
  // The tail in file order: from the oldest byte the ring holds.
  std::array<element, fingerprint_span> last{};
  const auto oldest = static_cast<std::size_t>((size_ - span) % fingerprint_span);
  const std::size_t first = std::min(span, fingerprint_span - oldest);
  std::memcpy(last.data(), tail_.data() + oldest, first);
  std::memcpy(last.data() + first, tail_.data(), span - first);
  return fingerprint_of(head_.data(), last.data(), size_);
}

}  // namespace wrenfold::coders::framing
