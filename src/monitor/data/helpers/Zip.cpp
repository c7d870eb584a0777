#include "monitor/data/helpers/Zip.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace monitor::data::helpers {

namespace {

constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;
constexpr std::uint32_t DATA_DESCRIPTOR = 0x08074b50;
constexpr std::uint32_t CENTRAL_HEADER = 0x02014b50;
constexpr std::uint32_t END_OF_DIRECTORY = 0x06054b50;
/// Sizes in a data descriptor, UTF-8 names.
constexpr std::uint16_t WRITER_FLAGS = 0x0808;
/// 1980-01-01 00:00, the earliest date the format can hold: entries carry
/// no time of their own.
constexpr std::uint16_t DOS_DATE = 0x0021;
constexpr std::uint64_t LIMIT32 = 0xffffffffULL;

void le16(std::string* _s, std::uint16_t _v) {
  _s->push_back(static_cast<char>(_v & 0xff));
  _s->push_back(static_cast<char>(_v >> 8));
}

void le32(std::string* _s, std::uint32_t _v) {
  for (int i = 0; i < 4; ++i) {
    _s->push_back(static_cast<char>((_v >> (8 * i)) & 0xff));
  }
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

std::uint32_t to32(std::uint64_t _v) {
  if (_v >= LIMIT32) {
    throw std::runtime_error(
        "The bundle would be larger than 4 GiB, which this build cannot "
        "write.");
  }
  return static_cast<std::uint32_t>(_v);
}

}  // namespace

void ZipWriter::put(const std::string& _bytes) {
  out_.write(_bytes.data(), static_cast<std::streamsize>(_bytes.size()));
  if (!out_) throw std::runtime_error("Unable to write the bundle.");
  written_ += _bytes.size();
}

void ZipWriter::add(const std::string& _name, std::istream& _in) {
  if (entries_.size() >= 0xffff) {
    throw std::runtime_error(
        "The bundle would hold more than 65535 files, which this build "
        "cannot write.");
  }
  Entry e;
  e.name_ = _name;
  e.offset_ = written_;
  std::string header;
  le32(&header, LOCAL_HEADER);
  le16(&header, 20);
  le16(&header, WRITER_FLAGS);
  le16(&header, 8);
  le16(&header, 0);
  le16(&header, DOS_DATE);
  le32(&header, 0);
  le32(&header, 0);
  le32(&header, 0);
  le16(&header, static_cast<std::uint16_t>(_name.size()));
  le16(&header, 0);
  header += _name;
  put(header);

  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("Unable to start compressing.");
  }
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, deflateEnd);
  std::vector<char> in(65536);
  std::vector<char> out(65536);
  uLong crc = crc32(0L, Z_NULL, 0);
  bool done = false;
  while (!done) {
    _in.read(in.data(), static_cast<std::streamsize>(in.size()));
    const auto n = _in.gcount();
    if (_in.bad()) throw std::runtime_error("Unable to read '" + _name + "'.");
    const bool last = n < static_cast<std::streamsize>(in.size());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()),
                static_cast<uInt>(n));
    e.size_ += static_cast<std::uint64_t>(n);
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(n);
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        throw std::runtime_error("Unable to compress '" + _name + "'.");
      }
      const auto have = out.size() - zs.avail_out;
      put(std::string(out.data(), have));
      e.compressed_ += have;
    } while (zs.avail_out == 0);
    done = last && rc == Z_STREAM_END;
    if (last && rc != Z_STREAM_END) {
      throw std::runtime_error("Unable to compress '" + _name + "'.");
    }
  }
  e.crc_ = static_cast<std::uint32_t>(crc);
  std::string descriptor;
  le32(&descriptor, DATA_DESCRIPTOR);
  le32(&descriptor, e.crc_);
  le32(&descriptor, to32(e.compressed_));
  le32(&descriptor, to32(e.size_));
  put(descriptor);
  to32(e.offset_);
  entries_.push_back(std::move(e));
}

void ZipWriter::finish() {
  const auto start = written_;
  std::string dir;
  for (const auto& e : entries_) {
    le32(&dir, CENTRAL_HEADER);
    le16(&dir, 20);  // made by: no system, so no permission bits
    le16(&dir, 20);
    le16(&dir, WRITER_FLAGS);
    le16(&dir, 8);
    le16(&dir, 0);
    le16(&dir, DOS_DATE);
    le32(&dir, e.crc_);
    le32(&dir, to32(e.compressed_));
    le32(&dir, to32(e.size_));
    le16(&dir, static_cast<std::uint16_t>(e.name_.size()));
    le16(&dir, 0);
    le16(&dir, 0);
    le16(&dir, 0);
    le16(&dir, 0);
    le32(&dir, 0);
    le32(&dir, to32(e.offset_));
    dir += e.name_;
  }
  put(dir);
  std::string end;
  le32(&end, END_OF_DIRECTORY);
  le16(&end, 0);
  le16(&end, 0);
  le16(&end, static_cast<std::uint16_t>(entries_.size()));
  le16(&end, static_cast<std::uint16_t>(entries_.size()));
  le32(&end, to32(written_ - start));
  le32(&end, to32(start));
  le16(&end, 0);
  put(end);
  out_.flush();
  if (!out_) throw std::runtime_error("Unable to write the bundle.");
}

bool ZipEntry::is_symlink() const {
  const unsigned system = made_by_ >> 8;
  const std::uint32_t mode = external_attributes_ >> 16;
  // Unix (3) and the systems that record Unix modes alike.
  return (system == 3 || system == 19) && (mode & 0170000) == 0120000;
}

ZipReader::ZipReader(const std::string& _path) {
  file_ = std::fopen(_path.c_str(), "rb");
  if (file_ == nullptr) {
    throw std::runtime_error("open " + _path + ": " + std::strerror(errno));
  }
  if (std::fseek(file_, 0, SEEK_END) != 0) {
    std::fclose(file_);
    throw std::runtime_error("Unable to read " + _path + ".");
  }
  file_size_ = static_cast<std::uint64_t>(std::ftell(file_));
  try {
    const std::size_t tail_size = static_cast<std::size_t>(
        std::min<std::uint64_t>(file_size_, 22 + 0xffff));
    if (tail_size < 22) throw std::runtime_error("zip: not a valid zip file");
    const auto tail = read_at(file_size_ - tail_size, tail_size);
    std::size_t at = std::string::npos;
    for (std::size_t i = tail_size - 22 + 1; i-- > 0;) {
      if (get32(tail, i) == END_OF_DIRECTORY) {
        at = i;
        break;
      }
    }
    if (at == std::string::npos) {
      throw std::runtime_error("zip: not a valid zip file");
    }
    const auto count = get16(tail, at + 10);
    const std::uint64_t dir_size = get32(tail, at + 12);
    const std::uint64_t dir_offset = get32(tail, at + 16);
    if (count == 0xffff || dir_size == LIMIT32 || dir_offset == LIMIT32) {
      throw std::runtime_error("zip: zip64 archives are not supported");
    }
    if (dir_offset + dir_size > file_size_) {
      throw std::runtime_error("zip: not a valid zip file");
    }
    const auto dir = read_at(dir_offset, static_cast<std::size_t>(dir_size));
    std::size_t p = 0;
    for (unsigned k = 0; k < count; ++k) {
      if (p + 46 > dir.size() || get32(dir, p) != CENTRAL_HEADER) {
        throw std::runtime_error("zip: not a valid zip file");
      }
      ZipEntry e;
      e.made_by_ = get16(dir, p + 4);
      e.flags_ = get16(dir, p + 8);
      e.method_ = get16(dir, p + 10);
      e.crc_ = get32(dir, p + 16);
      e.compressed_ = get32(dir, p + 20);
      e.size_ = get32(dir, p + 24);
      const auto name_len = get16(dir, p + 28);
      const auto extra_len = get16(dir, p + 30);
      const auto comment_len = get16(dir, p + 32);
      e.external_attributes_ = get32(dir, p + 38);
      e.offset_ = get32(dir, p + 42);
      if (e.compressed_ == LIMIT32 || e.size_ == LIMIT32 ||
          e.offset_ == LIMIT32) {
        throw std::runtime_error("zip: zip64 archives are not supported");
      }
      const std::size_t next = p + 46 + name_len + extra_len + comment_len;
      if (next > dir.size()) {
        throw std::runtime_error("zip: not a valid zip file");
      }
      e.name_ = dir.substr(p + 46, name_len);
      entries_.push_back(std::move(e));
      p = next;
    }
  } catch (...) {
    std::fclose(file_);
    file_ = nullptr;
    throw;
  }
}

ZipReader::~ZipReader() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string ZipReader::read_at(std::uint64_t _offset, std::size_t _n) {
  if (_offset + _n > file_size_ ||
      std::fseek(file_, static_cast<long>(_offset), SEEK_SET) != 0) {
    throw std::runtime_error("zip: not a valid zip file");
  }
  std::string out(_n, '\0');
  if (_n > 0 && std::fread(out.data(), 1, _n, file_) != _n) {
    throw std::runtime_error("zip: not a valid zip file");
  }
  return out;
}

void ZipReader::extract(
    const ZipEntry& _entry,
    const std::function<void(const char*, std::size_t)>& _sink) {
  const auto fail = [&](const std::string& _why) {
    return std::runtime_error("zip: entry '" + _entry.name_ + "' " + _why);
  };
  if ((_entry.flags_ & 0x0001) != 0) throw fail("is encrypted");
  if (_entry.method_ != 0 && _entry.method_ != 8) {
    throw fail("uses an unsupported compression method");
  }
  const auto header = read_at(_entry.offset_, 30);
  if (get32(header, 0) != LOCAL_HEADER) throw fail("has no valid header");
  const std::uint64_t data_at =
      _entry.offset_ + 30 + get16(header, 26) + get16(header, 28);
  if (data_at + _entry.compressed_ > file_size_) {
    throw fail("reaches beyond the end of the archive");
  }
  if (std::fseek(file_, static_cast<long>(data_at), SEEK_SET) != 0) {
    throw fail("cannot be read");
  }
  std::uint64_t produced = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto emit = [&](const char* _p, std::size_t _n) {
    produced += _n;
    if (produced > _entry.size_) {
      throw fail("holds more bytes than it declares");
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(_p), static_cast<uInt>(_n));
    _sink(_p, _n);
  };
  std::vector<char> in(65536);
  std::vector<char> out(65536);
  std::uint64_t left = _entry.compressed_;
  if (_entry.method_ == 0) {
    while (left > 0) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
      if (std::fread(in.data(), 1, n, file_) != n) throw fail("is truncated");
      emit(in.data(), n);
      left -= n;
    }
  } else {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) throw fail("cannot be inflated");
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (zs.avail_in == 0) {
        if (left == 0) throw fail("is truncated");
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
        if (std::fread(in.data(), 1, n, file_) != n) throw fail("is truncated");
        left -= n;
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = static_cast<uInt>(n);
      }
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) throw fail("is corrupt");
      emit(out.data(), out.size() - zs.avail_out);
    }
  }
  if (produced != _entry.size_)
    throw fail("holds fewer bytes than it declares");
  if (static_cast<std::uint32_t>(crc) != _entry.crc_) {
    throw fail("fails its checksum");
  }
}

}  // namespace monitor::data::helpers
