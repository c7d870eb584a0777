#ifndef MONITOR_DATA_HELPERS_ZIP_HPP_
#define MONITOR_DATA_HELPERS_ZIP_HPP_

// Zip archives as the project bundles use them: deflated entries that carry
// their names only, no folder entries, no times and no permission bits.

#include <cstdint>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Poco::Zip {
class ZipArchive;
}

/// Zip archives as the project bundles use them: deflated entries that
/// carry their names only, no folder entries, no times and no permission
/// bits. The format itself is POCO's (Poco::Zip). Archives beyond 4 GiB or
/// 65535 entries are not written; they are refused with a clear error.
namespace monitor::data::helpers {

/// Writes an archive to a seekable stream, one entry after the other.
class ZipWriter {
 public:
  /// Throws when `_out` cannot tell its position: each entry's header is
  /// rewritten with its sizes once its data is written.
  explicit ZipWriter(std::ostream& _out);

  /// Adds an entry named exactly `_name` with the bytes of `_in`, deflated
  /// (an empty entry is stored, as it has nothing to compress); throws on a
  /// read or write error.
  void add(const std::string& _name, std::istream& _in);

  /// Writes the central directory and the archive's comment (at most
  /// 65535 bytes); throws on a write error.
  void finish(const std::string& _comment = "");

 private:
  std::ostream& out_;
  std::uint64_t offset_ = 0;
  /// The central directory's records, in the order of the entries.
  std::string directory_;
  std::uint64_t count_ = 0;
};

/// One entry of an archive, as its central directory records it.
struct ZipEntry {
  std::string name_;
  /// "Version made by": its high byte names the system that wrote the entry.
  std::uint16_t made_by_ = 0;
  std::uint32_t external_attributes_ = 0;
  /// The uncompressed size that the entry declares.
  std::uint64_t size_ = 0;

  /// Whether the entry records a symbolic link (Unix mode bits).
  bool is_symlink() const;
};

/// Reads an archive file.
class ZipReader {
 public:
  /// Opens the file and reads its entries; throws when it is no zip
  /// archive, holds no entries, holds an entry twice, or when its central
  /// directory and its entries' own headers disagree (names, sizes or
  /// checksums).
  explicit ZipReader(const std::string& _path);
  ~ZipReader();

  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  /// The entries in the order in which they lie in the archive.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  /// The archive's comment (empty when it has none).
  const std::string& comment() const;

  /// Hands the entry's bytes to `_sink` piece by piece. Throws when the
  /// entry yields more or fewer bytes than it declares (it never reads more
  /// than one byte past the declared size), when its checksum does not
  /// match, or when it is encrypted or compressed by another method than
  /// deflate or none.
  void extract(const ZipEntry& _entry,
               const std::function<void(const char*, std::size_t)>& _sink);

 private:
  std::ifstream in_;
  std::unique_ptr<Poco::Zip::ZipArchive> archive_;
  std::vector<ZipEntry> entries_;
};

}  // namespace monitor::data::helpers

#endif  // MONITOR_DATA_HELPERS_ZIP_HPP_
