// Throughput of DataFrame.from_arrow, DataFrame.to_arrow,
// DataFrame.read_parquet and DataFrame.to_parquet on one table (numbers, time
// stamps, a low- and a high-cardinality string column), beside DuckDB (one
// thread) reading and writing the same Parquet file. Run with
// bench/columnar/run.sh.

#include <Poco/JSON/Parser.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "columnar/Builder.hpp"
#include "columnar/ipc/Reader.hpp"
#include "columnar/ipc/Writer.hpp"
#include "columnar/parquet/Reader.hpp"
#include "columnar/parquet/Writer.hpp"
#include "columnar/NodeRunner.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

using namespace columnar;
using Clock = std::chrono::steady_clock;
using kelto::test::Connection;
using kelto::test::make_cmd;

// Every timing on the C++ side goes through this helper. It reads the steady clock, so an
// adjustment of the system time during a run does not distort a result.
double seconds_since(Clock::time_point _t0) {
  return std::chrono::duration<double>(Clock::now() - _t0).count();
}

// One set of generated rows in two forms. `numeric` holds the same x and t chunks as `all`,
// without the two string columns.
struct Data {
  TablePtr all;
  TablePtr numeric;
  int64_t numeric_bytes = 0;
};

// Builds the table chunk by chunk from a fixed starting state, so the same row count gives the
// same values on every run. All four builders get exactly one entry per row, which keeps the chunk
// borders of the columns aligned.
Data make_data(int64_t _n) {
  DoubleBuilder x(float64());
  Int64Builder t(timestamp(TimeUnit::NANO));
  StringBuilder low;
  StringBuilder high;
  std::vector<ArrayPtr> xc, tc, lc, hc;
  uint64_t state = 42;
  for (int64_t i = 0; i < _n; ++i) {
    // The multiplication and addition wrap around in unsigned 64-bit arithmetic, which is well
    // defined and part of the generator.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Row 0 and every 97th row after it have a null in x, so the codecs also have to handle
    // missing values. The other columns have no nulls.
    if (i % 97 == 0) {
      x.append_null();
    } else {
      // The shift leaves 53 bits, which a double holds exactly. Dividing by 2 to the power of 53
      // gives a value from 0 up to but excluding 1, and the factor scales it to below 1000.
      x.append(static_cast<double>(state >> 11) / 9007199254740992.0 * 1000.0);
    }
    // Consecutive rows lie 1000000 ns, that is one millisecond, apart, so the column is strictly
    // increasing.
    t.append(1577836800000000000LL + i * 1000000LL);
    // The remainder allows at most 20 different strings, "category-0" to "category-19", whereas
    // the next column has a new string in every row.
    low.append("category-" + std::to_string(state % 20));
    high.append("customer-" + std::to_string(i));
    // The length of x stands for all four builders. The test relies on finish() leaving a builder
    // empty, so that counting starts again: 250000 rows give chunks of 100000, 100000 and 50000.
    if (x.length() == 100000) {
      xc.push_back(x.finish());
      tc.push_back(t.finish());
      lc.push_back(low.finish());
      hc.push_back(high.finish());
    }
  }
  // Takes the remainder. When the row count is a multiple of 100000, nothing is left and no empty
  // chunk is added.
  if (x.length() > 0) {
    xc.push_back(x.finish());
    tc.push_back(t.finish());
    lc.push_back(low.finish());
    hc.push_back(high.finish());
  }
  // Takes the vector by value, so xc and tc are still filled when the numeric table is built from
  // them below.
  auto col = [](std::vector<ArrayPtr> _c) {
    return std::make_shared<const ChunkedArray>(std::move(_c));
  };
  Data d;
  auto all_schema = std::make_shared<const Schema>(std::vector<FieldPtr>{
      field("x", float64()), field("t", timestamp(TimeUnit::NANO)),
      field("low", utf8()), field("high", utf8())});
  d.all = std::make_shared<const Table>(
      all_schema,
      std::vector<ChunkedArrayPtr>{col(xc), col(tc), col(lc), col(hc)});
  auto num_schema = std::make_shared<const Schema>(std::vector<FieldPtr>{
      field("x", float64()), field("t", timestamp(TimeUnit::NANO))});
  d.numeric = std::make_shared<const Table>(
      num_schema, std::vector<ChunkedArrayPtr>{col(xc), col(tc)});
  d.numeric_bytes = _n * 16;
  return d;
}

Poco::JSON::Array::Ptr names(std::initializer_list<const char*> _v) {
  Poco::JSON::Array::Ptr a = new Poco::JSON::Array();
  for (const char* s : _v) a->add(std::string(s));
  return a;
}

// Assigns a role to the columns of the generated table. Without strings, "low" and "high" must not
// be named, because the numeric stream does not contain them. Roles without columns are sent as
// empty arrays.
void set_roles(Poco::JSON::Object* _cmd, bool _strings) {
  _cmd->set("categorical_", _strings ? names({"low"}) : names({}));
  _cmd->set("discrete_", names({}));
  _cmd->set("join_keys_", names({}));
  _cmd->set("numerical_", names({"x"}));
  _cmd->set("targets_", names({}));
  _cmd->set("text_", _strings ? names({"high"}) : names({}));
  _cmd->set("time_stamps_", names({"t"}));
  _cmd->set("unused_floats_", names({}));
  _cmd->set("unused_strings_", names({}));
  _cmd->set("append_", false);
}

// A socket may accept fewer bytes than offered, so the loop goes on from the position reached. The
// limit of 1 MiB per call also keeps the length within an int: 2.5 MiB take at least three calls.
// An empty string sends nothing.
void send_all(Connection* _c, const std::string& _bytes) {
  size_t pos = 0;
  while (pos < _bytes.size()) {
    const int k = _c->socket().sendBytes(
        _bytes.data() + pos,
        static_cast<int>(std::min<size_t>(_bytes.size() - pos, 1 << 20)));
    if (k <= 0) throw std::runtime_error("send failed");
    pos += static_cast<size_t>(k);
  }
}

// Sends the command, then the raw stream on the same connection, and waits for the reply, so the
// time covers the engine's answer and not just the sending. Connecting and building the command
// happen before the clock starts. Any reply other than "Success!" is thrown as the error text.
double from_arrow(int _port, const std::string& _name,
                  const std::string& _stream, bool _strings) {
  Connection c(_port);
  auto cmd = make_cmd("DataFrame.from_arrow", _name);
  set_roles(cmd.get(), _strings);
  const auto t0 = Clock::now();
  c.send_command(*cmd);
  send_all(&c, _stream);
  const auto reply = c.recv_string();
  const double s = seconds_since(t0);
  if (reply != "Success!") throw std::runtime_error(reply);
  return s;
}

// Returns the seconds and the number of bytes received after the reply. Here the reply comes
// before the stream, the reverse of from_arrow.
std::pair<double, int64_t> to_arrow(int _port, const std::string& _name) {
  Connection c(_port);
  const auto t0 = Clock::now();
  c.send_command(*make_cmd("DataFrame.to_arrow", _name));
  const auto reply = c.recv_string();
  if (reply != "Success!") throw std::runtime_error(reply);
  std::vector<char> buf(1 << 20);
  int64_t total = 0;
  int k = 0;
  // No length is read beforehand: the stream ends when the other side closes the connection and
  // receiveBytes returns 0. The bytes are counted and overwritten, not decoded, so no client-side
  // parsing enters the time.
  while ((k = c.socket().receiveBytes(buf.data(),
                                      static_cast<int>(buf.size()))) > 0)
    total += k;
  return {seconds_since(t0), total};
}

// For commands that carry no stream. The clock is read before the reply is checked, and a failed
// request throws instead of giving a time.
double request_timed(int _port, const Poco::JSON::Object& _cmd) {
  const auto t0 = Clock::now();
  const auto reply = kelto::test::request(_port, _cmd);
  const double s = seconds_since(t0);
  if (reply != "Success!") throw std::runtime_error(reply);
  return s;
}

// Returns the seconds the script reports in its JSON output. No clock runs around run_node here.
double duck(const std::vector<std::string>& _args) {
  const auto out = kelto::test::columnar::run_node("duck.mjs", _args);
  return kelto::test::columnar::parse_json(out)->getValue<double>("seconds");
}

}  // namespace

/// The columnar library alone, without the engine: stream and file codecs.
void library_only(const Data& _data, const std::string& _dir) {
  std::printf("\nColumnar library alone\n");
  auto t0 = Clock::now();
  const std::string stream = ipc::write_table_to_string(*_data.all);
  std::printf("  IPC write   %.3f s\n", seconds_since(t0));
  t0 = Clock::now();
  auto back = ipc::read_table_from_buffer(stream.data(),
                                          static_cast<int64_t>(stream.size()));
  std::printf("  IPC read    %.3f s (%lld rows)\n", seconds_since(t0),
              static_cast<long long>(back->num_rows()));
  parquet::WriteOptions o;
  t0 = Clock::now();
  // The folder must exist already, and this file is the input of the read step below. The row
  // counts printed by the two read steps should equal the number generated.
  parquet::write_table(*_data.all, _dir + "/library.parquet", o);
  std::printf("  Parquet write (snappy) %.3f s\n", seconds_since(t0));
  t0 = Clock::now();
  auto pq = parquet::read_table(_dir + "/library.parquet");
  std::printf("  Parquet read           %.3f s (%lld rows)\n",
              seconds_since(t0), static_cast<long long>(pq->num_rows()));
}

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::stoll(argv[1]) : 5000000;
  // The mode is the second argument, so a row count must precede it. "library" skips the engine,
  // "arrow" stops after the socket measurements, and anything else runs everything.
  const bool library = argc > 2 && std::string(argv[2]) == "library";
  std::printf("Generating %lld rows ...\n", static_cast<long long>(n));
  const auto data = make_data(n);
  if (library) {
    const auto dir =
        std::filesystem::temp_directory_path() / "kelto-bench-columnar";
    std::filesystem::create_directories(dir);
    library_only(data, dir.string());
    std::filesystem::remove_all(dir);
    return 0;
  }
  // Both streams are encoded before the first request, so the from_arrow times do not include
  // writing them.
  const std::string stream_all = ipc::write_table_to_string(*data.all);
  const std::string stream_num = ipc::write_table_to_string(*data.numeric);

  kelto::test::EngineProcess engine;
  const int port = engine.port();
  const std::string dir = engine.root() + "/bench";
  std::filesystem::create_directories(dir);
  auto mb = [](double _b) { return _b / 1e6; };

  std::printf("\nArrow streams on the socket (%lld rows)\n",
              static_cast<long long>(n));
  // The frame "num" has to be loaded before to_arrow can ask for it.
  const double num_in = from_arrow(port, "num", stream_num, false);
  std::printf("  from_arrow numeric  %8.1f MB in %.3f s = %7.1f MB/s\n",
              mb(stream_num.size()), num_in, mb(stream_num.size()) / num_in);
  const auto [num_out, num_bytes] = to_arrow(port, "num");
  std::printf("  to_arrow   numeric  %8.1f MB in %.3f s = %7.1f MB/s\n",
              mb(num_bytes), num_out, mb(num_bytes) / num_out);
  // This frame is also the source of the Parquet file written further down.
  const double all_in = from_arrow(port, "all", stream_all, true);
  std::printf("  from_arrow all      %8.1f MB in %.3f s = %7.1f MB/s\n",
              mb(stream_all.size()), all_in, mb(stream_all.size()) / all_in);
  const auto [all_out, all_bytes] = to_arrow(port, "all");
  std::printf("  to_arrow   all      %8.1f MB in %.3f s = %7.1f MB/s\n",
              mb(all_bytes), all_out, mb(all_bytes) / all_out);
  if (argc > 2 && std::string(argv[2]) == "arrow") return 0;

  std::printf("\nParquet (snappy), engine against DuckDB with one thread\n");
  auto write = make_cmd("DataFrame.to_parquet", "all");
  write->set("fname_", dir + "/engine.parquet");
  write->set("compression_", "snappy");
  const double engine_write = request_timed(port, *write);
  auto read = make_cmd("DataFrame.read_parquet", "back");
  read->set("fname_", dir + "/engine.parquet");
  // Same roles as for the frame "all", so both ways of loading assign the columns alike.
  set_roles(read.get(), true);
  const double engine_read = request_timed(port, *read);
  // Needs the file the engine has just written. The order matters for the next calls too:
  // "time-write" is given the path of duck.parquet, which the last call then reads.
  const double duck_read = duck({"time-read", dir + "/engine.parquet"});
  const double duck_write = duck(
      {"time-write", dir + "/engine.parquet", dir + "/duck.parquet", "snappy"});
  const double duck_read_own = duck({"time-read", dir + "/duck.parquet"});
  std::printf("  file sizes: engine %.1f MB, DuckDB %.1f MB\n",
              mb(std::filesystem::file_size(dir + "/engine.parquet")),
              mb(std::filesystem::file_size(dir + "/duck.parquet")));
  // Engine time divided by DuckDB time, so a value above 1 means the engine was slower: 3 s
  // against 2 s prints 1.50. The read ratio below uses the times for the engine's file on both
  // sides.
  std::printf("  write: engine %.3f s, DuckDB %.3f s, ratio %.2f\n",
              engine_write, duck_write, engine_write / duck_write);
  std::printf(
      "  read:  engine %.3f s, DuckDB %.3f s (engine's file), %.3f s (its "
      "own), ratio %.2f\n",
      engine_read, duck_read, duck_read_own, engine_read / duck_read);
  return 0;
}
