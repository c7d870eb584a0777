#ifndef COLUMNAR_IPC_STREAM_HPP_
#define COLUMNAR_IPC_STREAM_HPP_

// The byte sources and sinks of the Arrow IPC reader and writer.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "columnar/Error.hpp"

namespace columnar::ipc {

/// A source of bytes for the stream reader.
class InputStream {
 public:
  virtual ~InputStream() = default;

  /// Reads up to _n bytes into _dst; returns how many were read, 0 at the end.
  virtual int64_t read(void* _dst, int64_t _n) = 0;

  /// Reads exactly _n bytes or throws.
  void read_exact(void* _dst, int64_t _n) {
    auto* p = static_cast<char*>(_dst);
    int64_t got = 0;
    while (got < _n) {
      const int64_t k = read(p + got, _n - got);
      if (k <= 0) {
        throw Error("Expected to read " + std::to_string(_n) +
                    " bytes, but the stream ended after " +
                    std::to_string(got) + ".");
      }
      got += k;
    }
  }
};

/// A sink of bytes for the stream writer.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void write(const void* _data, int64_t _n) = 0;
  /// Called after each complete message.
  virtual void flush() {}
};

/// Reads from memory (the memory must outlive the stream).
class BufferInputStream : public InputStream {
 public:
  BufferInputStream(const void* _data, int64_t _size)
      : data_(static_cast<const char*>(_data)), size_(_size) {}

  int64_t read(void* _dst, int64_t _n) override {
    const int64_t k = std::min(_n, size_ - pos_);
    if (k > 0) std::memcpy(_dst, data_ + pos_, static_cast<size_t>(k));
    pos_ += k;
    return k;
  }

 private:
  const char* data_;
  int64_t size_;
  int64_t pos_ = 0;
};

/// Collects written bytes in memory.
class BufferOutputStream : public OutputStream {
 public:
  void write(const void* _data, int64_t _n) override {
    const auto* p = static_cast<const char*>(_data);
    bytes_.insert(bytes_.end(), p, p + _n);
  }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace columnar::ipc

#endif  // COLUMNAR_IPC_STREAM_HPP_
