// The random access sources: a file read with pread, which keeps no shared file position so that
// any number of threads read it at once, and bytes in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <wrenfold/random-access-source.hpp>

namespace wrenfold::coders {

namespace {

// Wraps an errno value in std::system_error with the generic category, so callers get the POSIX
// code together with a message naming the file.
[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

file_source::file_source(const std::filesystem::path& path)
    : name_(path.string()), descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (descriptor_ < 0) fail(errno, "file_source: cannot open " + name_);
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) {
    // errno is saved first because close() may overwrite it before the error is thrown.
    const int error = errno;
    ::close(descriptor_);
    fail(error, "file_source: cannot read the size of " + name_);
  }
  // The size is read once at open, and read_at measures every request against it.
  size_ = static_cast<std::uint64_t>(status.st_size);
}

file_source::~file_source() { ::close(descriptor_); }

std::uint64_t file_source::size() const { return size_; }

// Fills out up to the size recorded at open. For example, with a size of 100, an offset of 90 and
// a 64-byte out, it returns 10.
std::size_t file_source::read_at(std::uint64_t offset, element_array out) const {
  if (offset >= size_) return 0;
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.length(), size_ - offset));
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so the loop advances the file offset and the
  // destination together until wanted is reached.
  while (got < wanted) {
    const ssize_t n =
        ::pread(descriptor_, out.data() + got, wanted - got, static_cast<off_t>(offset + got));
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, "file_source: cannot read " + name_);
    // Reaching end of file before wanted bytes means the file shrank after it was opened.
    if (n == 0) {
      fail(EIO, "file_source: " + name_ + " ends at byte " + std::to_string(offset + got) +
                    ", before the " + std::to_string(size_) + " bytes it had when opened");
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

memory_source::memory_source(const_element_array bytes) noexcept
    : data_(bytes.data()), size_(bytes.length()) {}

std::uint64_t memory_source::size() const { return size_; }

// Copies straight from the caller's bytes, which must outlive the source; an offset at or past the
// end yields 0.
std::size_t memory_source::read_at(std::uint64_t offset, element_array out) const {
  if (offset >= size_) return 0;
  const std::size_t n =
      std::min<std::size_t>(out.length(), size_ - static_cast<std::size_t>(offset));
  if (n != 0) std::memcpy(out.data(), data_ + offset, n);
  return n;
}

}  // namespace wrenfold::coders
