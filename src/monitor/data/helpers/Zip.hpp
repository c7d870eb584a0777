#ifndef MONITOR_DATA_HELPERS_ZIP_HPP_
#define MONITOR_DATA_HELPERS_ZIP_HPP_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

/// Zip archives as the project bundles use them: deflated entries that
/// carry their names only. Archives beyond 4 GiB or 65535 entries (zip64)
/// are not supported and are refused with a clear error.
namespace monitor::data::helpers {

/// Writes an archive to a stream, one entry after the other.
class ZipWriter {
 public:
  explicit ZipWriter(std::ostream& _out) : out_(_out) {}

  /// Adds an entry with the bytes of `_in`, deflated; throws on a read or
  /// write error.
  void add(const std::string& _name, std::istream& _in);

  /// Writes the central directory; throws on a write error.
  void finish();

 private:
  struct Entry {
    std::string name_;
    std::uint32_t crc_ = 0;
    std::uint64_t compressed_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
  };

  void put(const std::string& _bytes);

  std::ostream& out_;
  std::uint64_t written_ = 0;
  std::vector<Entry> entries_;
};

/// One entry of an archive's central directory.
struct ZipEntry {
  std::string name_;
  std::uint16_t made_by_ = 0;
  std::uint16_t flags_ = 0;
  std::uint16_t method_ = 0;
  std::uint32_t crc_ = 0;
  std::uint64_t compressed_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t external_attributes_ = 0;
  std::uint64_t offset_ = 0;

  /// Whether the entry records a symbolic link (Unix mode bits).
  bool is_symlink() const;
};

/// Reads an archive file.
class ZipReader {
 public:
  /// Opens the file and reads its central directory; throws when it is no
  /// zip archive (or one of the unsupported kind).
  explicit ZipReader(const std::string& _path);
  ~ZipReader();

  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const std::vector<ZipEntry>& entries() const { return entries_; }

  /// Hands the entry's bytes to `_sink` piece by piece. Throws when the
  /// entry yields more or fewer bytes than it declares, when its checksum
  /// does not match, or when it is encrypted or compressed by another
  /// method than deflate or none.
  void extract(const ZipEntry& _entry,
               const std::function<void(const char*, std::size_t)>& _sink);

 private:
  std::string read_at(std::uint64_t _offset, std::size_t _n);

  std::FILE* file_ = nullptr;
  std::uint64_t file_size_ = 0;
  std::vector<ZipEntry> entries_;
};

}  // namespace monitor::data::helpers

#endif  // MONITOR_DATA_HELPERS_ZIP_HPP_
