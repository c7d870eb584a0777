// Black-box tests of the "DataFrame.get" exchange while other clients change
// the frame it reads: every exchange reads one version of the frames, the one
// of its start, however long it takes, and holds no lock while it waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ArrowSupport.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::arrow;

/// The rows of one version: x and y hold the same tags, k their texts, so
/// that columns of two versions never agree row by row.
struct Rows {
  std::vector<double> x;
  std::vector<std::string> k;
};

/// _n rows whose tags start at _first.
Rows make_rows(const std::int64_t _first, const std::size_t _n) {
  Rows rows;
  for (std::size_t i = 0; i < _n; ++i) {
    const auto tag = _first + static_cast<std::int64_t>(i);
    rows.x.push_back(static_cast<double>(tag));
    rows.k.push_back("key " + std::to_string(tag));
  }
  return rows;
}

/// The JSON text of "DataFrame.from_json" for the rows.
std::string rows_json(const Rows& _rows) {
  std::ostringstream x, k;
  for (std::size_t i = 0; i < _rows.x.size(); ++i) {
    x << (i ? "," : "") << static_cast<std::int64_t>(_rows.x[i]);
    k << (i ? "," : "") << '"' << _rows.k[i] << '"';
  }
  return "{\"x\":[" + x.str() + "],\"y\":[" + x.str() + "],\"k\":[" + k.str() +
         "]}";
}

/// Loads (or, with _append, appends) the rows as the frame "f"; the reply.
std::string load(const int _port, const Rows& _rows, const bool _append) {
  Connection c(_port);
  auto cmd = make_cmd("DataFrame.from_json", "f");
  cmd->set("append_", _append);
  cmd->set("time_formats_", names({}));
  set_roles(cmd.get(), {.join_keys = {"k"}, .numerical = {"x", "y"}});
  c.send_command(*cmd);
  c.send_string(rows_json(_rows));
  return c.recv_reply();
}

/// The values of a one-column table: numbers, or texts of string columns.
std::vector<std::string> texts_of(const columnar::Table& _t) {
  std::vector<std::string> out;
  const auto col = _t.column(0);
  for (std::int64_t i = 0; i < col->length(); ++i) {
    out.push_back(cell(*col, i));
  }
  return out;
}

/// One "DataFrame.get" exchange, column by column.
class GetExchange {
 public:
  explicit GetExchange(const int _port) : c_(_port) {
    c_.send_command(*make_cmd("DataFrame.get", ""));
  }

  /// The float column _name of "f" as texts of its numbers.
  std::vector<std::string> floats(const std::string& _name) {
    c_.send_string(R"({"type_": "FloatColumn.get", "name_": "", "col_": )"
                   R"({"type_": "FloatColumn", "name_": ")" +
                   _name + R"(", "df_name_": "f"}})");
    expect_success();
    const auto table = recv_table(&c_);
    expect_success();
    return texts_of(*table);
  }

  /// The string column _name of "f".
  std::vector<std::string> strings(const std::string& _name) {
    c_.send_string(R"({"type_": "StringColumn.get", "name_": "", "col_": )"
                   R"({"type_": "StringColumn", "name_": ")" +
                   _name + R"(", "df_name_": "f"}})");
    expect_success();
    return texts_of(*recv_table(&c_));
  }

  /// "DataFrame.close" and what the engine answers until it closes.
  std::vector<std::string> close() {
    c_.send_command(*make_cmd("DataFrame.close", "f"));
    return c_.recv_all();
  }

 private:
  void expect_success() {
    const auto reply = c_.recv_string();
    if (reply != "Success!") throw std::runtime_error(reply);
  }

  Connection c_;
};

/// The number of a tag as the float columns give it.
std::string number_text(const std::string& _key) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.17g", std::stod(_key.substr(4)));
  return buf;
}

/// Empty when x, y and k are one version (same length, row by row the same
/// tag), else what differs.
std::string mix_of(const std::vector<std::string>& _x,
                   const std::vector<std::string>& _y,
                   const std::vector<std::string>& _k) {
  if (_x.size() != _y.size() || _x.size() != _k.size()) {
    return "lengths " + std::to_string(_x.size()) + ", " +
           std::to_string(_y.size()) + ", " + std::to_string(_k.size());
  }
  for (std::size_t i = 0; i < _x.size(); ++i) {
    if (_x[i] != _y[i] || _x[i] != number_text(_k[i])) {
      return "row " + std::to_string(i) + ": " + _x[i] + ", " + _y[i] + ", " +
             _k[i];
    }
  }
  return "";
}

TEST(GetExchangeVersions, AnExchangeReadsTheVersionOfItsStartAndHoldsNoLock) {
  EngineProcess engine;
  ASSERT_EQ(load(engine.port(), make_rows(0, 1000), false), "Success!");

  GetExchange get(engine.port());
  const auto x = get.floats("x");
  ASSERT_EQ(x.size(), 1000u);

  // While the exchange waits, another client appends, and then replaces
  // the frame: neither waits for the exchange.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(load(engine.port(), make_rows(1000, 1000), true), "Success!");
  const auto y = get.floats("y");
  ASSERT_EQ(load(engine.port(), make_rows(50000, 2), false), "Success!");
  const auto k = get.strings("k");
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(20));

  EXPECT_EQ(mix_of(x, y, k), "");
  EXPECT_EQ(y.size(), 1000u);
  ASSERT_EQ(k.size(), 1000u);
  EXPECT_EQ(k[999], "key 999");
  EXPECT_EQ(get.close(), std::vector<std::string>{"Success!"});

  // A new exchange reads the frame as it is now.
  GetExchange after(engine.port());
  EXPECT_EQ(after.floats("x"), (std::vector<std::string>{"50000", "50001"}));
  EXPECT_EQ(after.strings("k"),
            (std::vector<std::string>{"key 50000", "key 50001"}));
  EXPECT_EQ(after.close(), std::vector<std::string>{"Success!"});
}

TEST(GetExchangeVersions, EveryReplyIsOneVersionWhileOthersAppendAndReplace) {
  EngineProcess engine;
  const int port = engine.port();
  ASSERT_EQ(load(port, make_rows(0, 300), false), "Success!");

  // Bounded in rounds and in time, for the sanitizer builds.
  constexpr int ROUNDS = 60;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(40);
  std::atomic<bool> stop{false};

  // One client appends, one replaces; every version has tags of its own.
  auto appender = std::async(std::launch::async, [&] {
    std::int64_t next = 10000000;
    std::string failure;
    while (!stop) {
      const auto reply = load(port, make_rows(next, 50), true);
      if (reply != "Success!") failure = reply;
      next += 50;
    }
    return failure;
  });
  auto replacer = std::async(std::launch::async, [&] {
    std::int64_t generation = 1;
    std::string failure;
    while (!stop) {
      const auto n = static_cast<std::size_t>(100 + 37 * (generation % 9));
      const auto reply = load(port, make_rows(generation * 100000, n), false);
      if (reply != "Success!") failure = reply;
      ++generation;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return failure;
  });

  auto reader = [&] {
    std::vector<std::string> mixes;
    for (int round = 0;
         round < ROUNDS && std::chrono::steady_clock::now() < deadline;
         ++round) {
      GetExchange get(port);
      const auto x = get.floats("x");
      // A pause between the columns, as a slow client makes.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto y = get.floats("y");
      const auto k = get.strings("k");
      const auto closed = get.close();
      const auto mix = mix_of(x, y, k);
      if (!mix.empty()) mixes.push_back(mix);
      if (closed != std::vector<std::string>{"Success!"}) {
        mixes.push_back("close: " + (closed.empty() ? "" : closed[0]));
      }
    }
    return mixes;
  };
  auto reader1 = std::async(std::launch::async, reader);
  auto reader2 = std::async(std::launch::async, reader);
  const auto mixes1 = reader1.get();
  const auto mixes2 = reader2.get();
  stop = true;

  EXPECT_EQ(appender.get(), "");
  EXPECT_EQ(replacer.get(), "");
  EXPECT_TRUE(mixes1.empty())
      << mixes1.size() << " mixed, first " << mixes1.front();
  EXPECT_TRUE(mixes2.empty())
      << mixes2.size() << " mixed, first " << mixes2.front();
}

}  // namespace
