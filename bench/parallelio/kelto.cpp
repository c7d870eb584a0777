// Times one workload of the engine's data plumbing in this process, with
// the worker pool limited to the given number of threads, and prints one
// JSON line: the seconds of the timed part, the peak resident memory of
// the process, the resident memory right after a load, the bytes of the
// loaded columns and those of the texts their encodings took.
//
//   bench_parallelio_kelto <threads> csv-read <file.csv> mixed|numeric|strings
//   bench_parallelio_kelto <threads> csv-write <file.csv> numeric <out>
//   bench_parallelio_kelto <threads> parquet-read <file.parquet>
//   bench_parallelio_kelto <threads> parquet-write <file.parquet> <out>
//   bench_parallelio_kelto <threads> count-distinct <rows> <distinct>
//   bench_parallelio_kelto <threads> median <rows>
//   bench_parallelio_kelto <threads> from-arrow <rows>
//   bench_parallelio_kelto <threads> to-arrow <rows>
//
// from-arrow converts an Arrow IPC stream of <rows> rows x 4 doubles, held
// in memory, into a data frame (what DataFrame.from_arrow does with the
// bytes it receives); to-arrow writes such a frame as a stream into memory
// (what DataFrame.to_arrow does before the socket). Both also print the
// stream's bytes per second and, for scale, those of a plain copy of the
// stream and of sending it over a TCP connection on the loopback interface
// (what the bytes of a client on the same machine take at least).
//
// "mixed" is the file of bench/csv/generate.js; "numeric" a file of the
// numerical columns a, b, c, d; "strings" a file of the categorical columns
// user_id and session and the numerical ones amount, price, seq. Parquet
// columns of strings load as categorical columns, all others as numerical ones.

#include <Poco/JSON/Parser.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "columnar/Type.hpp"
#include "columnar/ipc/Stream.hpp"
#include "columnar/ipc/Writer.hpp"
#include "columnar/parquet/Reader.hpp"
#include "util/Roles.hpp"
#include "engine/commands/AggOpParser.hpp"
#include "engine/commands/Exports.hpp"
#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/containers/InMemoryEncoding.hpp"
#include "engine/dataio/ArrowConverter.hpp"
#include "engine/dataio/FrameBuilder.hpp"
#include "fct/Ref.hpp"
#include "schema/Schema.hpp"
#include "multithreading/WorkerPool.hpp"

namespace {

using engine::containers::DataFrame;
using engine::containers::Encoding;
using Clock = std::chrono::steady_clock;

/// The resident memory now.
double rss_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0;
  long resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
      resident = 0;
    }
    std::fclose(f);
  }
  return static_cast<double>(resident) * 4096.0 / 1048576.0;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// An output stream that copies what is written into memory of a given
/// size that was written before.
class CopySink : public columnar::ipc::OutputStream {
 public:
  explicit CopySink(std::size_t size) : bytes_(size, '\0') {}

  void write(const void* data, int64_t n) override {
    const auto size = static_cast<std::size_t>(n);
    if (pos_ + size > bytes_.size()) {
      bytes_.resize(pos_ + size);
    }
    std::memcpy(bytes_.data() + pos_, data, size);
    pos_ += size;
  }

  std::string_view bytes() const { return {bytes_.data(), pos_}; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

/// A TCP connection on the loopback interface.
struct Loopback {
  int listener = -1;
  int client = -1;
  int server = -1;

  Loopback() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) !=
            0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) !=
            0) {
      throw std::runtime_error("no loopback connection");
    }
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) !=
        0) {
      throw std::runtime_error("no loopback connection");
    }
    server = ::accept(listener, nullptr, nullptr);
  }

  ~Loopback() {
    ::close(server);
    ::close(client);
    ::close(listener);
  }

  /// Sends the bytes from another thread while f reads them from `server`;
  /// returns the seconds until f returned.
  template <class F>
  double send_while(const std::string& bytes, const F& f) {
    const auto t0 = Clock::now();
    std::thread sender([&]() {
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        const auto n =
            ::send(client, bytes.data() + sent, bytes.size() - sent, 0);
        if (n <= 0) {
          break;
        }
        sent += static_cast<std::size_t>(n);
      }
    });
    f();
    const auto seconds =
        std::chrono::duration<double>(Clock::now() - t0).count();
    sender.join();
    return seconds;
  }
};

/// Reads an Arrow stream from a socket, as the engine reads a client's.
class SocketInput : public columnar::ipc::InputStream {
 public:
  explicit SocketInput(int fd) : fd_(fd) {}
  int64_t read(void* dst, int64_t n) override {
    auto* p = static_cast<char*>(dst);
    int64_t got = 0;
    while (got < n) {
      const auto r = ::recv(fd_, p + got,
                            static_cast<std::size_t>(
                                std::min<int64_t>(n - got, int64_t(1) << 20)),
                            0);
      if (r <= 0) {
        break;
      }
      got += r;
    }
    return got;
  }

 private:
  int fd_;
};

/// The bytes per second of sending the bytes from one thread to another
/// over a loopback connection.
double loopback_bytes_per_second(const std::string& bytes) {
  Loopback loopback;
  std::string received(bytes.size(), '\0');
  const auto seconds = loopback.send_while(bytes, [&]() {
    SocketInput in(loopback.server);
    in.read(received.data(), static_cast<int64_t>(received.size()));
  });
  return static_cast<double>(bytes.size()) / seconds;
}

schema::Schema csv_schema(const std::string& kind) {
  if (kind == "mixed") {
    return schema::Schema({"colour", "shop"}, {}, {"customer_id"}, "",
                          {"n1", "n2", "n3", "n4", "n5"}, {"target"}, {},
                          {"ts"}, {}, {});
  }
  if (kind == "strings") {
    return schema::Schema({"user_id", "session"}, {}, {}, "",
                          {"amount", "price", "seq"}, {}, {}, {}, {}, {});
  }
  return schema::Schema({}, {}, {}, "", {"a", "b", "c", "d"}, {}, {}, {}, {},
                        {});
}

DataFrame new_frame() {
  return DataFrame("df", std::make_shared<Encoding>(),
                   std::make_shared<Encoding>(), nullptr);
}

/// The bytes of the texts that a frame's encodings hold (their characters,
/// views and indexes): beside DataFrame.nbytes, what a load of text columns
/// keeps.
std::size_t encodings_nbytes(const DataFrame& df) {
  std::size_t result = 0;
  for (const auto* encoding :
       {df.categories().get(), df.join_keys_encoding().get()}) {
    if (encoding == nullptr) continue;
    if (const auto* in_memory =
            std::get_if<std::shared_ptr<engine::containers::InMemoryEncoding>>(
                &encoding->variant())) {
      result += (*in_memory)->nbytes();
    }
  }
  return result;
}

/// A digest (FNV-1a) of a loaded frame: the codes of its categorical
/// columns, the bits of its numerical ones and the texts of its categories
/// in code order, so that two builds can be checked to load the same frame.
std::uint64_t frame_digest(const DataFrame& df) {
  std::uint64_t h = 14695981039346656037ULL;
  const auto add = [&h](const void* _p, std::size_t _n) {
    const auto* c = static_cast<const unsigned char*>(_p);
    for (std::size_t i = 0; i < _n; ++i) h = (h ^ c[i]) * 1099511628211ULL;
  };
  for (std::size_t i = 0; i < df.num_categoricals(); ++i) {
    const auto& c = df.int_column(util::roles::categorical, i);
    add(c.data(), c.nrows() * sizeof(std::int32_t));
  }
  for (std::size_t i = 0; i < df.num_numericals(); ++i) {
    const auto& c = df.float_column(util::roles::numerical, i);
    add(c.data(), c.nrows() * sizeof(double));
  }
  for (const auto& text : df.categories()->to_vector()) {
    const std::size_t n = text.size();
    add(&n, sizeof(n));
    add(text.data(), n);
  }
  return h;
}

DataFrame load_csv(const std::string& file, const std::string& kind) {
  auto df = new_frame();
  engine::dataio::from_csv(std::nullopt, {file}, "\"", ",", 0, 0,
                           {"%Y-%m-%d %H:%M:%S"}, csv_schema(kind), &df);
  return df;
}

DataFrame load_parquet(const std::string& file) {
  auto df = new_frame();
  const engine::dataio::ArrowConverter converter(
      df.categories(), df.join_keys_encoding(), engine::config::Options());
  // The roles from the file's schema (its footer only).
  const auto reader = columnar::parquet::FileReader::open_file(file);
  reader->read_metadata();
  std::vector<std::string> categorical;
  std::vector<std::string> numerical;
  for (const auto& f : reader->schema()->fields()) {
    const auto id = f->type()->id();
    const bool text = id == columnar::TypeId::STRING ||
                      id == columnar::TypeId::LARGE_STRING ||
                      id == columnar::TypeId::DICTIONARY;
    (text ? categorical : numerical).push_back(f->name());
  }
  return converter.parquet_to_df(
      file, "df",
      schema::Schema(categorical, {}, {}, "", numerical, {}, {}, {}, {}, {}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: see the head of kelto.cpp\n";
    return 2;
  }
  multithreading::parallel_threads() = std::stoul(argv[1]);
  const std::string workload = argv[2];
  const std::vector<std::string> args(argv + 3, argv + argc);

  double seconds = 0.0;
  std::size_t nbytes = 0;
  std::size_t texts = 0;
  double after_load = 0.0;
  // KELTO_BENCH_DIGEST set: loads also print the digest of their frame.
  const bool want_digest = std::getenv("KELTO_BENCH_DIGEST") != nullptr;
  std::string digest;
  const auto digest_of = [&](const DataFrame& _df) {
    if (!want_digest) return;
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016llx",
                  static_cast<unsigned long long>(frame_digest(_df)));
    digest = std::string(", \"digest\": \"") + hex + "\"";
  };
  const auto timed = [&seconds](const auto& f) {
    const auto t0 = Clock::now();
    f();
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  };

  try {
    if (workload == "csv-read") {
      DataFrame df = new_frame();
      timed([&]() { df = load_csv(args.at(0), args.at(1)); });
      nbytes = df.nbytes();
      texts = encodings_nbytes(df);
      after_load = rss_mb();
      digest_of(df);
    } else if (workload == "csv-write") {
      const auto df = load_csv(args.at(0), args.at(1));
      timed([&]() {
        engine::commands::write_csv(args.at(2), 0, "\"", ",", df,
                                    df.categories(), df.join_keys_encoding());
      });
    } else if (workload == "parquet-read") {
      DataFrame df = new_frame();
      timed([&]() { df = load_parquet(args.at(0)); });
      nbytes = df.nbytes();
      texts = encodings_nbytes(df);
      after_load = rss_mb();
      digest_of(df);
    } else if (workload == "parquet-write") {
      const auto df = load_parquet(args.at(0));
      const engine::dataio::ArrowConverter converter(
          df.categories(), df.join_keys_encoding(), engine::config::Options());
      timed([&]() {
        converter.to_parquet(converter.df_to_table(df, true), args.at(1),
                             "snappy");
      });
    } else if (workload == "count-distinct" || workload == "median") {
      const auto rows = std::stoul(args.at(0));
      const auto categories = fct::Ref<Encoding>::make();
      const auto join_keys = fct::Ref<Encoding>::make();
      const auto frames = fct::Ref<std::map<std::string, DataFrame>>::make();
      DataFrame df("df", categories.ptr(), join_keys.ptr(), nullptr);
      std::mt19937_64 rng(7);
      if (workload == "count-distinct") {
        const auto distinct = std::stoul(args.at(1));
        for (std::size_t i = 0; i < distinct; ++i) {
          (*categories)[std::string("value-") + std::to_string(i)];
        }
        auto codes = std::make_shared<std::vector<std::int32_t>>(rows);
        for (auto& c : *codes) {
          c = static_cast<std::int32_t>(rng() % distinct);
        }
        df.add_int_vectors({"c"}, {codes}, "categorical");
      } else {
        auto x = std::make_shared<std::vector<double>>(rows);
        for (auto& v : *x) {
          v = static_cast<double>(rng() % 1000000007) / 7.0;
        }
        df.add_float_vectors({"x"}, {x}, "numerical");
      }
      frames->emplace("df", df);
      const engine::commands::AggOpParser agg(categories, join_keys, frames);
      const auto obj =
          Poco::JSON::Parser()
              .parse(
                  workload == "median"
                      ? R"({"type_": "median", "col_": {"type_": "FloatColumn", "name_": "x", "df_name_": "df"}})"
                      : R"({"type_": "count_distinct", "col_": {"type_": "StringColumn", "name_": "c", "df_name_": "df"}})")
              .extract<Poco::JSON::Object::Ptr>();
      double result = 0.0;
      timed([&]() { result = agg.aggregate(*obj); });
      std::cerr << workload << " = " << result << "\n";
    } else if (workload == "from-arrow" || workload == "to-arrow") {
      const auto rows = std::stoul(args.at(0));
      auto df = new_frame();
      std::mt19937_64 rng(7);
      for (const auto* name : {"a", "b", "c", "d"}) {
        auto x = std::make_shared<std::vector<double>>(rows);
        for (auto& v : *x) {
          v = static_cast<double>(rng() % 1000000007) / 7.0;
        }
        df.add_float_vectors({name}, {x}, "numerical");
      }
      const engine::dataio::ArrowConverter converter(
          df.categories(), df.join_keys_encoding(), engine::config::Options());
      columnar::ipc::BufferOutputStream out;
      {
        const auto table = converter.df_to_table(df, true);
        columnar::ipc::StreamWriter writer(&out, table->schema());
        writer.write_table(*table);
        writer.close();
      }
      const auto& bytes = out.bytes();
      if (workload == "from-arrow") {
        const auto schema = schema::Schema({}, {}, {}, "", {"a", "b", "c", "d"},
                                           {}, {}, {}, {}, {});
        DataFrame loaded = new_frame();
        timed([&]() {
          columnar::ipc::BufferInputStream in(
              bytes.data(), static_cast<int64_t>(bytes.size()));
          loaded = converter.stream_to_df(&in, "df", schema);
        });
        nbytes = loaded.nbytes();
        // The same from a loopback connection, received while converted.
        Loopback loopback;
        const auto socket_seconds = loopback.send_while(bytes, [&]() {
          SocketInput in(loopback.server);
          loaded = converter.stream_to_df(&in, "df", schema);
        });
        std::cerr << "from a loopback connection "
                  << static_cast<double>(bytes.size()) / socket_seconds / 1e9
                  << " GB/s; ";
      } else {
        // What the engine does before the socket: the frame's table and its
        // stream, copied into memory that was written before (as a socket
        // copies into its buffers).
        CopySink sink(bytes.size());
        timed([&]() {
          const auto table = converter.df_to_table(df, true);
          columnar::ipc::StreamWriter writer(&sink, table->schema());
          writer.write_table(*table);
          writer.close();
        });
        if (sink.bytes() != bytes) {
          std::cerr << "the stream differs from the first one\n";
          return 1;
        }
      }
      const auto loopback = loopback_bytes_per_second(bytes);
      std::string copy(bytes.size(), '\0');
      const auto t0 = Clock::now();
      std::memcpy(copy.data(), bytes.data(), bytes.size());
      const auto copy_seconds =
          std::chrono::duration<double>(Clock::now() - t0).count();
      std::cerr << "stream " << static_cast<double>(bytes.size()) / 1e9
                << " GB: " << static_cast<double>(bytes.size()) / seconds / 1e9
                << " GB/s; a plain copy of it "
                << static_cast<double>(bytes.size()) / copy_seconds / 1e9
                << " GB/s; sent over a loopback connection " << loopback / 1e9
                << " GB/s\n";
    } else {
      std::cerr << "unknown workload " << workload << "\n";
      return 2;
    }
  } catch (const std::exception& ex) {
    std::cerr << ex.what() << "\n";
    return 1;
  }

  std::printf(
      "{\"seconds\": %.4f, \"peak_rss_mb\": %.1f, \"rss_after_mb\": %.1f, "
      "\"nbytes_mb\": %.1f, \"texts_mb\": %.1f%s}\n",
      seconds, peak_rss_mb(), after_load,
      static_cast<double>(nbytes) / 1048576.0,
      static_cast<double>(texts) / 1048576.0, digest.c_str());
  return 0;
}
