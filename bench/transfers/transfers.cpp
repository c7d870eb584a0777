// Throughput of the engine's three frame transfers over its socket:
// DataFrame.from_arrow (one Arrow stream), the column transfer of
// DataFrame.append (a command and a one-column stream per column, then
// DataFrame.close) and DataFrame.get (a column request and its stream per
// column). Run with bench/transfers/run.sh; see README.md.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "columnar/Builder.hpp"
#include "columnar/ipc/Reader.hpp"
#include "columnar/ipc/Writer.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

using namespace columnar;
using Clock = std::chrono::steady_clock;
using kelto::test::Connection;
using kelto::test::make_cmd;

// Builds a table of generated rows, serialises it as one Arrow stream and as one stream per
// column, and times how fast a running engine takes them in and sends them back. For each size,
// main runs rounds of from_arrow, get and append on the frame "sales" and prints the medians as a
// Markdown table row. The three transfers open a connection each and rely on the column list from
// columns(), whose order also fixes that of the chunks and column streams. Replies go through
// expect, so a refused transfer throws instead of entering the figures.
double seconds_since(const Clock::time_point _t0) {
  return std::chrono::duration<double>(Clock::now() - _t0).count();
}

/// One column of the frame: its name, role and whether it holds texts.
struct ColumnSpec {
  std::string name;
  std::string role;
  // Selects utf8 or float64 in the table, and the StringColumn or FloatColumn command on the wire.
  bool text;
};

const std::vector<ColumnSpec>& columns() {
  static const std::vector<ColumnSpec> specs = {{"customer", "join_key", true},
                                                {"shop", "categorical", true},
                                                {"amount", "numerical", false},
                                                {"price", "numerical", false},
                                                {"y", "target", false}};
  return specs;
}

/// A table of _n rows: a join key of 100,000 customers that repeat, a
/// category of 50 shops, two numbers (some missing) and a target.
TablePtr make_table(const int64_t _n) {
  constexpr int64_t CHUNK = 1 << 20;
  std::vector<std::vector<ArrayPtr>> chunks(columns().size());
  StringBuilder customer, shop;
  DoubleBuilder amount(float64()), price(float64()), y(float64());
  std::uint64_t state = 42;
  // The indices follow the order of columns(). The loop relies on finish() leaving the builders
  // empty, as it goes on appending to them. With 2,500,000 rows there are two chunks of 1,048,576
  // and a last one of 402,848.
  const auto flush = [&] {
    chunks[0].push_back(customer.finish());
    chunks[1].push_back(shop.finish());
    chunks[2].push_back(amount.finish());
    chunks[3].push_back(price.finish());
    chunks[4].push_back(y.finish());
  };
  for (int64_t i = 0; i < _n; ++i) {
    // A linear congruential step that wraps modulo 2^64, so the same _n gives the same table on
    // every run.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits divided by 2^53 give a double in [0, 1). Amount, price and target share this
    // one draw: u = 0.75 gives 187.5, 75.25 and 1.
    const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
    customer.append("c" + std::to_string((state >> 20) % 100000));
    shop.append("shop-" + std::to_string((state >> 40) % 50));
    if (i % 53 == 0) {
      amount.append_null();
    } else {
      amount.append(u * 250.0);
    }
    price.append(1.0 + u * 99.0);
    y.append(u > 0.5 ? 1.0 : 0.0);
    if (customer.length() == CHUNK) flush();
  }
  if (customer.length() > 0) flush();
  std::vector<FieldPtr> fields;
  std::vector<ChunkedArrayPtr> cols;
  for (std::size_t j = 0; j < columns().size(); ++j) {
    fields.push_back(
        field(columns()[j].name, columns()[j].text ? utf8() : float64()));
    cols.push_back(std::make_shared<const ChunkedArray>(chunks[j]));
  }
  return std::make_shared<const Table>(std::make_shared<const Schema>(fields),
                                       cols);
}

Poco::JSON::Array::Ptr names(const std::vector<std::string>& _v) {
  Poco::JSON::Array::Ptr a = new Poco::JSON::Array();
  for (const auto& s : _v) a->add(s);
  return a;
}

// Loops because sendBytes may take fewer bytes than offered. The cap of 1 MiB per call also keeps
// the length within an int, however long the stream is.
void send_all(Connection* _c, const std::string& _bytes) {
  std::size_t pos = 0;
  while (pos < _bytes.size()) {
    const int k = _c->socket().sendBytes(
        _bytes.data() + pos,
        static_cast<int>(std::min<std::size_t>(_bytes.size() - pos, 1 << 20)));
    if (k <= 0) throw std::runtime_error("send failed");
    pos += static_cast<std::size_t>(k);
  }
}

void expect(const std::string& _reply, const std::string& _what) {
  if (_reply != "Success!") throw std::runtime_error(_what + ": " + _reply);
}

/// Reads one Arrow stream from the socket, counting its bytes and rows.
class CountingIn : public ipc::InputStream {
 public:
  explicit CountingIn(Poco::Net::StreamSocket* _s) : s_(_s) {}
  // A socket hands over whatever has arrived, so this gathers pieces until _n bytes are there. The
  // result is shorter than _n only when receiveBytes returns 0 or less, as at the end of the
  // connection; the bytes read until then still count.
  int64_t read(void* _dst, int64_t _n) override {
    int64_t got = 0;
    while (got < _n) {
      const int k = s_->receiveBytes(
          static_cast<char*>(_dst) + got,
          static_cast<int>(std::min<int64_t>(_n - got, 1 << 24)));
      if (k <= 0) break;
      got += k;
    }
    bytes_ += got;
    return got;
  }
  int64_t bytes() const { return bytes_; }

 private:
  // Borrowed, so the connection must outlive this reader.
  Poco::Net::StreamSocket* s_;
  int64_t bytes_ = 0;
};

/// DataFrame.from_arrow of the whole stream: from the command to the reply.
double from_arrow(const int _port, const std::string& _name,
                  const std::string& _stream) {
  Connection c(_port);
  auto cmd = make_cmd("DataFrame.from_arrow", _name);
  cmd->set("append_", false);
  for (const auto* role :
       {"categorical_", "discrete_", "join_keys_", "numerical_", "targets_",
        "text_", "time_stamps_", "unused_floats_", "unused_strings_"}) {
    cmd->set(role, names({}));
  }
  // These overwrite four of the empty lists set above, and have to agree with the roles in
  // columns().
  cmd->set("join_keys_", names({"customer"}));
  cmd->set("categorical_", names({"shop"}));
  cmd->set("numerical_", names({"amount", "price"}));
  cmd->set("targets_", names({"y"}));
  // The clock starts after connecting and building the command, so only sending, the engine's work
  // and its reply are timed.
  const auto t0 = Clock::now();
  c.send_command(*cmd);
  send_all(&c, _stream);
  expect(c.recv_string(), "DataFrame.from_arrow");
  return seconds_since(t0);
}

/// DataFrame.append of every column, each as its own stream.
double append(const int _port, const std::string& _name,
              const std::vector<std::string>& _streams) {
  Connection c(_port);
  const auto t0 = Clock::now();
  c.send_command(*make_cmd("DataFrame.append", _name));
  // The reply to a column is read before the next command goes out, so the engine's time to take
  // in the column is part of the measurement. The opening command gets no reply of its own here.
  for (std::size_t j = 0; j < columns().size(); ++j) {
    auto cmd = make_cmd(columns()[j].text ? "StringColumn" : "FloatColumn",
                        columns()[j].name);
    cmd->set("role_", columns()[j].role);
    c.send_command(*cmd);
    send_all(&c, _streams[j]);
    expect(c.recv_string(), "append of " + columns()[j].name);
  }
  c.send_command(*make_cmd("DataFrame.close", _name));
  expect(c.recv_string(), "DataFrame.close");
  return seconds_since(t0);
}

/// DataFrame.get of every column; returns the time and the rows of the last
/// column.
std::pair<double, int64_t> get(const int _port, const std::string& _name,
                               int64_t* _bytes) {
  Connection c(_port);
  const auto t0 = Clock::now();
  // The frame is not named here but in the df_name_ of each column request.
  c.send_command(*make_cmd("DataFrame.get", ""));
  int64_t rows = 0;
  *_bytes = 0;
  for (const auto& spec : columns()) {
    const auto kind =
        spec.text ? std::string("StringColumn") : std::string("FloatColumn");
    Poco::JSON::Object::Ptr col = make_cmd(kind, spec.name);
    col->set("df_name_", _name);
    Poco::JSON::Object::Ptr request = make_cmd(kind + ".get", "");
    request->set("col_", col);
    c.send_command(*request);
    expect(c.recv_string(), "get of " + spec.name);
    // A new counter and reader per column, since each column arrives as a complete stream; the
    // counts are added up in *_bytes.
    CountingIn in(&c.socket());
    ipc::StreamReader reader(&in);
    rows = 0;
    while (auto batch = reader.next()) rows += batch->num_rows();
    *_bytes += in.bytes();
    // A float column's stream is followed by a confirmation.
    if (!spec.text) expect(c.recv_string(), "end of " + spec.name);
  }
  c.send_command(*make_cmd("DataFrame.close", ""));
  expect(c.recv_string(), "DataFrame.close");
  return {seconds_since(t0), rows};
}

// Sorts its own copy, so the caller keeps the order of rounds. The vector must not be empty. For
// an even count this is the upper of the two middle values: of 1, 2, 3, 4 it returns 3.
double median(std::vector<double> _v) {
  std::sort(_v.begin(), _v.end());
  return _v[_v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // True only if the argument starts with the prefix, whose nine characters substr then skips:
    // "--rounds=3" gives 3. Anything else is read as a row count.
    if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::stoi(arg.substr(9));
    } else {
      sizes.push_back(std::stoll(arg));
    }
  }
  if (sizes.empty()) sizes = {1000000, 10000000};

  kelto::test::EngineProcess engine;
  const int port = engine.port();
  std::printf(
      "| rows | stream MB | from_arrow s | MB/s | append s | MB/s | "
      "get s | MB/s |\n|---|---|---|---|---|---|---|---|\n");
  for (const auto n : sizes) {
    auto table = make_table(n);
    const auto stream = ipc::write_table_to_string(*table);
    std::vector<std::string> column_streams;
    // Cuts the table into one-column tables for append and serialises them up front, so that
    // serialising stays out of the timings.
    for (std::size_t j = 0; j < columns().size(); ++j) {
      const auto one = std::make_shared<const Table>(
          std::make_shared<const Schema>(std::vector<FieldPtr>{
              table->schema()->field(static_cast<int>(j))}),
          std::vector<ChunkedArrayPtr>{table->column(static_cast<int>(j))}, n);
      column_streams.push_back(ipc::write_table_to_string(*one));
    }
    // Only the serialised streams are needed from here on, so the table's memory is released
    // before the rounds.
    table.reset();
    std::vector<double> in, app, out;
    int64_t got_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      // Each round starts from a fresh frame of n rows: it is read whole
      // by DataFrame.get, then grows by n rows through DataFrame.append.
      in.push_back(from_arrow(port, "sales", stream));
      // Has to come before append, which would leave 2n rows and fail the check below.
      const auto [seconds, rows] = get(port, "sales", &got_bytes);
      if (rows != n) throw std::runtime_error("DataFrame.get: wrong row count");
      out.push_back(seconds);
      app.push_back(append(port, "sales", column_streams));
    }
    // The column streams carry their own schemas and framing, so the append rate uses their total
    // size and not that of the single stream.
    double appended = 0;
    for (const auto& s : column_streams) appended += s.size();
    // Megabytes of 10^6 bytes: a stream of 50,000,000 bytes with a median of 0.5 s shows as 100
    // MB/s.
    const double mb = stream.size() / 1e6;
    std::printf("| %lld | %.1f | %.3f | %.0f | %.3f | %.0f | %.3f | %.0f |\n",
                static_cast<long long>(n), mb, median(in), mb / median(in),
                median(app), appended / 1e6 / median(app), median(out),
                got_bytes / 1e6 / median(out));
    std::fflush(stdout);
  }
  return 0;
}
