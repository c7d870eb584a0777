// Zip archives as the project bundles use them: deflated entries that carry
// their names only, no folder entries, no times and no permission bits.

#include "monitor/data/helpers/Zip.hpp"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipArchiveInfo.h>
#include <Poco/Zip/ZipFileInfo.h>
#include <Poco/Zip/ZipLocalFileHeader.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

namespace monitor::data::helpers {

namespace {

namespace pz = Poco::Zip;

/// The largest size and offset that an archive without the 64-bit
/// extension holds.
constexpr std::uint64_t LIMIT32 = 0xffffffffULL;

std::runtime_error too_large() {
  return std::runtime_error(
      "The bundle would be larger than 4 GiB, which this build cannot "
      "write.");
}

std::uint16_t get16(const std::string& _s, std::size_t _at) {
  return static_cast<std::uint16_t>(
      static_cast<unsigned char>(_s[_at]) |
      (static_cast<unsigned char>(_s[_at + 1]) << 8));
}

std::uint32_t get32(const std::string& _s, std::size_t _at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(_s[_at + i]);
  }
  return v;
}

}  // namespace

// ---- writing ----

// Poco::Zip::Compress is not used: its addFile() adds an entry of its own
// for every folder above a file (which our loader refuses, as their names
// end in "/") and it writes the central directory in name order rather
// than in the order of the entries. The writer below puts together the
// same pieces of POCO that Compress uses, one entry per file.

ZipWriter::ZipWriter(std::ostream& _out) : out_(_out) {
  const auto at = out_.tellp();
  if (at < 0) {
    throw std::runtime_error("A bundle can only be written to a file.");
  }
  offset_ = static_cast<std::uint64_t>(at);
}

void ZipWriter::add(const std::string& _name, std::istream& _in) {
  if (count_ >= 0xffff) {
    throw std::runtime_error(
        "The bundle would hold more than 65535 files, which this build "
        "cannot write.");
  }
  if (offset_ >= LIMIT32) throw too_large();

  // Entries carry no time of their own: 1980-01-01 00:00 is the earliest
  // date the format can hold.
  pz::ZipLocalFileHeader header(Poco::Path("entry"), Poco::DateTime(1980, 1, 1),
                                pz::ZipCommon::CM_DEFLATE,
                                pz::ZipCommon::CL_NORMAL);
  // The header reads the name as a path of this system, which would turn a
  // leading "~" into the home folder; a leading "./" keeps the name as it
  // is and is dropped by that reading. Should any other rewrite slip in,
  // the entry is refused rather than written under another name.
  header.setFileName("./" + _name, false);
  if (header.getFileName() != _name) {
    throw std::runtime_error("The file '" + _name +
                             "' cannot be named in a zip archive.");
  }
  const auto start = offset_;
  header.setStartPos(static_cast<std::streamoff>(start));
  try {
    pz::ZipOutputStream zip(out_, header, true);
    Poco::StreamCopier::copyStream64(_in, zip);
    const bool copied = zip.good();
    Poco::UInt64 extra = 0;
    zip.close(extra);
    if (_in.bad()) throw std::runtime_error("Unable to read '" + _name + "'.");
    if (!copied || !out_) {
      throw std::runtime_error("Unable to write the bundle.");
    }
    offset_ = static_cast<std::uint64_t>(header.getEndPos()) + extra;
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error("Unable to add '" + _name +
                             "' to the bundle: " + ex.displayText());
  }
  if (header.needsZip64()) throw too_large();

  pz::ZipFileInfo info(header);
  info.setOffset(start);
  directory_ += info.createHeader();
  ++count_;
}

void ZipWriter::finish(const std::string& _comment) {
  if (_comment.size() > 0xffff) {
    throw std::runtime_error("A bundle's comment holds at most 65535 bytes.");
  }
  const auto start = offset_;
  if (start >= LIMIT32 || directory_.size() >= LIMIT32 ||
      start + directory_.size() >= LIMIT32) {
    throw too_large();
  }
  pz::ZipArchiveInfo end;
  end.setNumberOfEntries(static_cast<Poco::UInt16>(count_));
  end.setTotalNumberOfEntries(static_cast<Poco::UInt16>(count_));
  end.setCentralDirectorySize(static_cast<Poco::UInt32>(directory_.size()));
  end.setCentralDirectoryOffset(static_cast<Poco::UInt32>(start));
  end.setHeaderOffset(static_cast<std::streamoff>(start + directory_.size()));
  if (!_comment.empty()) end.setZipComment(_comment);
  const auto tail = directory_ + end.createHeader();
  out_.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  out_.flush();
  if (!out_) throw std::runtime_error("Unable to write the bundle.");
  offset_ += tail.size();
}

// ---- reading ----

bool ZipEntry::is_symlink() const {
  const unsigned system = made_by_ >> 8;
  const std::uint32_t mode = external_attributes_ >> 16;
  // Unix (3) and the systems that record Unix modes alike.
  return (system == 3 || system == 19) && (mode & 0170000) == 0120000;
}

ZipReader::ZipReader(const std::string& _path) : in_(_path, std::ios::binary) {
  if (!in_) {
    throw std::runtime_error("open " + _path + ": " + std::strerror(errno));
  }
  try {
    archive_ = std::make_unique<pz::ZipArchive>(in_);
  } catch (const Poco::AssertionViolationException&) {
    // POCO refuses a name that appears twice by a failed assertion.
    throw std::runtime_error("zip: '" + _path +
                             "' is not a valid zip archive: it holds an "
                             "entry twice or is damaged.");
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error(
        "zip: '" + _path + "' is not a valid zip archive: " + ex.displayText());
  }
  const auto invalid = [&](const std::string& _why) {
    return std::runtime_error("zip: '" + _path + "' is not a valid zip " +
                              "archive: " + _why + ".");
  };

  std::vector<const pz::ZipLocalFileHeader*> headers;
  for (auto it = archive_->headerBegin(); it != archive_->headerEnd(); ++it) {
    headers.push_back(&it->second);
  }
  std::map<std::string, const pz::ZipFileInfo*> infos;
  for (auto it = archive_->fileInfoBegin(); it != archive_->fileInfoEnd();
       ++it) {
    infos[it->first] = &it->second;
  }
  if (headers.empty() && infos.empty()) throw invalid("it holds no entries");
  if (headers.size() != infos.size()) {
    throw invalid("its directory and its entries disagree");
  }
  std::sort(headers.begin(), headers.end(), [](const auto* _a, const auto* _b) {
    return _a->getStartPos() < _b->getStartPos();
  });

  for (const auto* header : headers) {
    const auto& name = header->getFileName();
    const auto found = infos.find(name);
    if (found == infos.end()) {
      throw invalid("the entry '" + name + "' is missing in its directory");
    }
    const auto& info = *found->second;
    if (info.getUncompressedSize() != header->getUncompressedSize() ||
        info.getCompressedSize() != header->getCompressedSize() ||
        info.getCRC() != header->getCRC()) {
      throw invalid("its directory and the entry '" + name +
                    "' declare different sizes or checksums");
    }
    // POCO keeps the external attributes to itself, and its host system
    // reads the byte of the version needed rather than the one of the
    // version made by, so both are taken from the raw directory record
    // (whose layout is fixed: version made by at 4, attributes at 38).
    const auto record = info.createHeader();
    ZipEntry entry;
    entry.name_ = name;
    entry.made_by_ = get16(record, 4);
    entry.external_attributes_ = get32(record, 38);
    entry.size_ = header->getUncompressedSize();
    entries_.push_back(std::move(entry));
  }
}

ZipReader::~ZipReader() = default;

const std::string& ZipReader::comment() const {
  return archive_->getZipComment();
}

void ZipReader::extract(
    const ZipEntry& _entry,
    const std::function<void(const char*, std::size_t)>& _sink) {
  const auto fail = [&](const std::string& _why) {
    return std::runtime_error("zip: entry '" + _entry.name_ + "' " + _why);
  };
  const auto found = archive_->findHeader(_entry.name_);
  if (found == archive_->headerEnd()) throw fail("is not in the archive");
  const auto& header = found->second;
  if (header.isEncrypted()) throw fail("is encrypted");
  if (!header.hasSupportedCompressionMethod()) {
    throw fail("uses an unsupported compression method");
  }
  const std::uint64_t declared = header.getUncompressedSize();
  std::uint64_t produced = 0;
  // The archive's parse leaves the file stream failed.
  in_.clear();
  try {
    pz::ZipInputStream zip(in_, header, true);
    std::vector<char> buffer(65536);
    while (true) {
      // Never more than one byte past the declared size is asked for, so
      // that an entry that inflates beyond it is caught at once.
      const auto want =
          std::min<std::uint64_t>(buffer.size(), declared - produced + 1);
      zip.read(buffer.data(), static_cast<std::streamsize>(want));
      const auto got = zip.gcount();
      if (got <= 0) break;
      produced += static_cast<std::uint64_t>(got);
      if (produced > declared) throw fail("holds more bytes than it declares");
      _sink(buffer.data(), static_cast<std::size_t>(got));
    }
    // A checksum or inflate failure inside the stream leaves it bad (and
    // the bytes of that last read uncounted).
    if (zip.bad()) throw fail("is corrupt or fails its checksum");
    if (produced < declared) throw fail("holds fewer bytes than it declares");
    if (!zip.crcValid()) throw fail("is corrupt or fails its checksum");
  } catch (const Poco::Exception& ex) {
    throw fail("cannot be read: " + ex.displayText());
  }
}

}  // namespace monitor::data::helpers
