// bgzip's .gzi index of a BGZF file, so that bgzip reads ranges through an index made here and
// an index bgzip made serves this library. Little-endian:
//
//   0   entry count (8)
//   8   per entry: compressed offset of a member's first byte (8), uncompressed offset (8)
//
// bgzip lists every member start but the first (at 0, 0) and the empty member that ends the
// file, and needs every one of them: it decodes at most the one member an entry leads to. The
// format has no sizes and no check value, so an import walks the file's BGZF members (their
// headers give their lengths, their trailers their sizes) and checks each entry against them.
#include <array>
#include <string>
#include <wrenfold/gzip-index.hpp>

#include "byte-order.hpp"
#include "format.hpp"
#include "index-data.hpp"
#include "index-io.hpp"
#include "member-frame.hpp"

namespace wrenfold::coders {

namespace {

constexpr const char* format_name = ".gzi file";

struct gzi_entry {
  std::uint64_t in;
  std::uint64_t out;
};

/// A BGZF member as its header and trailer tell it.
struct bgzf_member {
  std::uint64_t length;  ///< the whole member, from its BC subfield
  std::uint64_t body;    ///< where its deflate data starts
  std::uint32_t size;    ///< its uncompressed size, from its trailer
};

// Reads the members of a BGZF file one after the other; a header that is not BGZF's or a member
// that runs past the end of the file is refused through the .gzi's reader.
class bgzf_walk {
 public:
  bgzf_walk(const random_access_source& file, const index_reader& reader)
      : file_(&file), reader_(&reader), size_(file.size()) {}

  std::uint64_t file_size() const noexcept { return size_; }
  /// The member at `at`.
  bgzf_member member_at(std::uint64_t at);

 private:
  void read(std::uint64_t at, element* into, std::size_t size, const std::string& where) const {
    if (file_->read_at(at, element_array(into, size)) != size) {
      reader_->fail("the file it indexes is truncated" + where);
    }
  }

  const random_access_source* file_;
  const index_reader* reader_;
  std::uint64_t size_;
  std::vector<element> extra_;  ///< the extra field of the member being read
};

bgzf_member bgzf_walk::member_at(std::uint64_t at) {
  const std::string where = " (the member at " + std::to_string(at) + ")";
  std::array<element, framing::gzip_fixed_size + 2> fixed{};  // and XLEN
  read(at, fixed.data(), fixed.size(), where);
  constexpr element other_fields =
      framing::gzip_fhcrc | framing::gzip_fname | framing::gzip_fcomment | framing::gzip_freserved;
  if (fixed[0] != framing::gzip_magic[0] || fixed[1] != framing::gzip_magic[1] ||
      fixed[2] != framing::deflate_method || (fixed[3] & framing::gzip_fextra) == 0 ||
      (fixed[3] & other_fields) != 0) {
    reader_->fail("the file it indexes is not a BGZF file" + where);
  }
  // bgzip writes the BC subfield alone, but other subfields may come before it.
  extra_.resize(framing::load_le16(fixed.data() + framing::gzip_fixed_size));
  read(at + fixed.size(), extra_.data(), extra_.size(), where);
  std::uint64_t length = 0;
  for (std::size_t sub = 0; sub + 4 <= extra_.size();) {
    const std::size_t sub_size = framing::load_le16(extra_.data() + sub + 2);
    if (extra_[sub] == framing::bgzf_subfield[0] && extra_[sub + 1] == framing::bgzf_subfield[1] &&
        sub_size == 2 && sub + 6 <= extra_.size()) {
      length = std::uint64_t{framing::load_le16(extra_.data() + sub + 4)} + 1;
      break;
    }
    sub += 4 + sub_size;
  }
  const std::uint64_t body = at + fixed.size() + extra_.size();
  if (length < fixed.size() + extra_.size() + framing::gzip_trailer_size) {
    reader_->fail("the file it indexes is not a BGZF file" + where);
  }
  if (length > size_ - at) reader_->fail("the file it indexes is truncated" + where);
  std::array<element, 4> isize{};
  read(at + length - isize.size(), isize.data(), isize.size(), where);
  return {length, body, framing::load_le32(isize.data())};
}

[[noreturn]] void fail_entry(const index_reader& reader, std::size_t number, const gzi_entry& entry,
                             const std::string& why) {
  reader.fail("entry " + std::to_string(number) + " (compressed offset " +
              std::to_string(entry.in) + ", uncompressed " + std::to_string(entry.out) +
              ") does not match the file: " + why);
}

}  // namespace

void gzip_index::export_gzi(std::ostream& out) const {
  const index_data& data = *data_;
  if (data.framing != framing::framing_type::gzip) {
    throw constraint_error(
        "export_gzi: a .gzi indexes BGZF files, and this index is of a zlib or raw deflate stream");
  }
  for (const access_point& point : data.points) {
    if (!point.member) {
      throw constraint_error(
          "export_gzi: the index has points inside members; a .gzi lists member starts only "
          "(index a BGZF file)");
    }
  }
  // Neither the first member nor those that start where the data ends (the end-of-file
  // member) are listed, as in bgzip's own.
  std::vector<const access_point*> listed;
  for (const access_point& point : data.points) {
    if (point.in != 0 && point.out != data.uncompressed_size) listed.push_back(&point);
  }
  index_writer writer(out);
  writer.le64(listed.size());
  for (const access_point* point : listed) {
    writer.le64(point->in);
    writer.le64(point->out);
  }
  writer.finish("gzip_index::export_gzi");
}

gzip_index gzip_index::import_gzi(std::istream& in, const random_access_source& file) {
  index_reader reader(in, format_name);
  const std::uint64_t count = reader.le64();
  // Entries are read one by one: a count that lies runs into the end of the file, not into a
  // large allocation.
  std::vector<gzi_entry> entries;
  for (std::uint64_t i = 0; i != count; ++i) {
    const std::uint64_t entry_in = reader.le64();
    entries.push_back({entry_in, reader.le64()});
  }
  if (!reader.at_end()) reader.fail("bytes follow its end");

  auto data = std::make_shared<index_data>();
  data->framing = framing::framing_type::gzip;
  data->window_bits = 15;
  bgzf_walk walk(file, reader);
  if (walk.file_size() == 0) reader.fail("the file it indexes is empty, not a BGZF file");
  data->compressed_size = walk.file_size();
  // The members in order, each entry matched with the member it names: an entry that falls
  // between member starts, or names the wrong uncompressed offset, is refused.
  std::size_t next = 0;
  std::uint64_t out = 0;
  for (std::uint64_t at = 0; at < walk.file_size();) {
    const bgzf_member member = walk.member_at(at);
    if (next < entries.size() && entries[next].in < at) {
      fail_entry(reader, next, entries[next], "no member starts there");
    }
    const bool listed = next < entries.size() && entries[next].in == at;
    if (listed) {
      if (entries[next].out != out) {
        fail_entry(reader, next, entries[next],
                   "the member there starts at uncompressed " + std::to_string(out));
      }
      ++next;
    }
    // The first member is always a point, listed or not (bgzip leaves it out).
    if (listed || at == 0) {
      access_point point;
      point.in = at;
      point.out = out;
      point.member = true;
      point.body = member.body;
      data->points.push_back(point);
    }
    out += member.size;
    at += member.length;
  }
  if (next < entries.size()) fail_entry(reader, next, entries[next], "past its last member");
  data->uncompressed_size = out;
  data->fingerprint = file_fingerprint(file);
  data->has_fingerprint = true;
  check_index(*data, reader);
  return gzip_index(std::move(data));
}

}  // namespace wrenfold::coders
