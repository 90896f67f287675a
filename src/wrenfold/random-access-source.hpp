/// @file
/// Bytes readable at any offset, from several threads at once: the compressed file an index
/// reads from. A file (read with pread, so that readers share no file position) or bytes already
/// in memory; a program may supply its own (a memory map, an object store) by deriving from
/// random_access_source.
///
/// @code
///   file_source file("logs.gz");
///   std::vector<element> head(4096);
///   std::size_t got = file.read_at(0, head);   // fewer only at the end of the file
/// @endcode
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <wrenfold/coders.hpp>

namespace wrenfold::coders {

/// Bytes readable at any offset. read_at fills out from offset on and returns how many bytes it
/// gave: all of out's length unless the end of the source comes first (0 at or past the end). A
/// failure to read is an exception, never a short read. Both functions may be called from
/// several threads at once.
class WRENFOLD_API random_access_source {
 public:
  virtual ~random_access_source() = default;
  virtual std::uint64_t size() const = 0;
  virtual std::size_t read_at(std::uint64_t offset, element_array out) const = 0;
};

/// A file, opened for reading by the constructor and read with pread. Its size is taken when it
/// is opened. A file that cannot be opened, and a read that fails or finds the file shorter than
/// that size (it shrank), are a std::system_error whose message names the file.
class WRENFOLD_API file_source final : public random_access_source {
 public:
  explicit file_source(const std::filesystem::path& path);
  ~file_source() override;
  file_source(const file_source&) = delete;
  file_source& operator=(const file_source&) = delete;

  std::uint64_t size() const override;
  std::size_t read_at(std::uint64_t offset, element_array out) const override;

 private:
  std::string name_;
  int descriptor_;
  std::uint64_t size_ = 0;
};

/// Bytes the caller keeps in memory for as long as the source is used; not copied.
class WRENFOLD_API memory_source final : public random_access_source {
 public:
  explicit memory_source(const_element_array bytes) noexcept;

  std::uint64_t size() const override;
  std::size_t read_at(std::uint64_t offset, element_array out) const override;

 private:
  const element* data_;
  std::size_t size_;
};

}  // namespace wrenfold::coders
