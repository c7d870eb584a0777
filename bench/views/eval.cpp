// Evaluation speed of column views: a data frame of N rows (a, b, c) and the
// expression (a * 2 + b) / c, with and without the boolean subselection
// c > 0.5, evaluated
//   - row by row through the view's iterator (what "FloatColumn.get" walks),
//   - into a vector with make_parallel on 1 thread and on all threads,
//   - as a data frame built from a view (added column + boolean
//     subselection), as "DataFrame.from_view" does.
// Usage: bench_views_eval [rows] [warm] (default 10,000,000 rows). With
// "warm", freed memory stays with the process, so that repeated results do
// not pay the kernel's page faults again (each figure is the second run).

#include <malloc.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/dataio/ViewArrays.hpp"
#include "engine/commands/AggOpParser.hpp"
#include "engine/commands/NumOpParser.hpp"
#include "engine/commands/ViewParser.hpp"
#include "fct/Ref.hpp"
#include "multithreading/parallel_for_each.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run can't distort a figure.
double seconds_since(const Clock::time_point& _t) {
  return std::chrono::duration<double>(Clock::now() - _t).count();
}

// The text must hold a JSON object at its top level; extract throws for anything else.
Poco::JSON::Object::Ptr json(const std::string& _text) {
  return Poco::JSON::Parser().parse(_text).extract<Poco::JSON::Object::Ptr>();
}

const std::string a =
    R"({"type_": "FloatColumn", "name_": "a", "df_name_": "df"})";
const std::string b =
    R"({"type_": "FloatColumn", "name_": "b", "df_name_": "df"})";
const std::string c =
    R"({"type_": "FloatColumn", "name_": "c", "df_name_": "df"})";

// Builds one node of an expression tree as text. The operands are inserted without quotes because
// they are JSON objects already, so calls can be nested; the type and the operator are plain words
// and get their quotes here.
std::string bin(const std::string& _type, const std::string& _op,
                const std::string& _x, const std::string& _y) {
  return R"({"type_": ")" + _type + R"(", "operator_": ")" + _op +
         R"(", "operand1_": )" + _x + R"(, "operand2_": )" + _y + "}";
}

const std::string two =
    R"({"type_": "FloatColumnView", "operator_": "const", "value_": 2})";
const std::string half =
    R"({"type_": "FloatColumnView", "operator_": "const", "value_": 0.5})";

}  // namespace

int main(int argc, char** argv) {
  // strtoull returns 0 for text that doesn't start with a number, so the argument has to be given
  // in plain digits, without a name or unit in front.
  const std::size_t n =
      argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
  // hardware_concurrency may return 0 when the count is unknown; the lower bound of 1 keeps the
  // thread setting usable.
  const auto hw = std::max(1u, std::thread::hardware_concurrency());
  const bool warm = argc > 2 && std::string(argv[2]) == "warm";
  if (warm) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  // The loops over runs overwrite their time in each round, so the last one is printed. The
  // iterator walks, the view of a data frame and the aggregation are timed once in either mode.
  const int runs = warm ? 2 : 1;

  // The fixed seed gives the same data for the same number of rows, which keeps checksums
  // comparable between runs. The values lie in [0, 1), so the mask c > 0.5 keeps about half the
  // rows.
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  auto va = std::make_shared<std::vector<double>>(n);
  auto vb = std::make_shared<std::vector<double>>(n);
  auto vc = std::make_shared<std::vector<double>>(n);
  for (std::size_t i = 0; i < n; ++i) {
    (*va)[i] = dist(gen);
    (*vb)[i] = dist(gen);
    (*vc)[i] = dist(gen);
  }

  const auto categories = fct::Ref<engine::containers::Encoding>::make();
  const auto join_keys = fct::Ref<engine::containers::Encoding>::make();
  const auto data_frames =
      fct::Ref<std::map<std::string, engine::containers::DataFrame>>::make();

  engine::containers::DataFrame df("df", categories.ptr(), join_keys.ptr(),
                                   nullptr);
  df.add_float_vectors({"a", "b", "c"}, {va, vb, vc}, "numerical");
  // The key has to equal the df_name_ in the column JSON above, which names the frame that a, b
  // and c are taken from.
  data_frames->emplace("df", df);

  const engine::commands::NumOpParser parser(categories, join_keys,
                                             data_frames);

  // Nested from the inside out: a * 2, then + b, then / c. A row with a = 0.25, b = 0.5 and c =
  // 0.5 gives (0.5 + 0.5) / 0.5 = 2.
  const auto expr = bin("FloatColumnView", "divides",
                        bin("FloatColumnView", "plus",
                            bin("FloatColumnView", "multiplies", a, two), b),
                        c);
  // The comparison is strict, so a row with c exactly 0.5 is left out.
  const auto mask = bin("BooleanColumnView", "greater", c, half);
  // The subselection takes the values as its first operand and the mask as its second.
  const auto selected =
      R"({"type_": "FloatColumnView", "operator_": "subselection", "operand1_": )" +
      expr + R"(, "operand2_": )" + mask + "}";

  const auto view = parser.parse(*json(expr));
  const auto sel_view = parser.parse(*json(selected));

  std::printf("rows: %zu, hardware threads: %u\n", n, hw);

  {
    const auto t = Clock::now();
    double sum = 0.0;
    std::size_t k = 0;
    // k counts the rows that pass the mask, which isn't known beforehand. The rate is still
    // computed from n, since rows that are dropped have to be tested too.
    for (auto it = sel_view.begin(); it != sel_view.end(); ++it, ++k) {
      sum += *it;
    }
    const auto s = seconds_since(t);
    std::printf(
        "iterator walk, (a*2+b)/c with subselection c>0.5: %.3f s, %.1f M "
        "input "
        "rows/s (%zu selected, checksum %.3f)\n",
        s, n / s / 1e6, k, sum);
  }

  {
    const auto t = Clock::now();
    double sum = 0.0;
    // The same expression without the mask, so the difference from the walk above shows what the
    // subselection costs and saves.
    for (auto it = view.begin(); it != view.end(); ++it) {
      sum += *it;
    }
    const auto s = seconds_since(t);
    std::printf(
        "iterator walk, (a*2+b)/c: %.3f s, %.1f M rows/s (checksum %.3f)\n", s,
        n / s / 1e6, sum);
  }

  // With a single hardware thread both entries are 1, and the same measurement is printed twice.
  // The thread setting outlives each loop, so every later block that depends on it sets it again.
  for (const std::size_t threads : {std::size_t(1), std::size_t(hw)}) {
    multithreading::parallel_threads() = threads;
    double s = 0.0;
    for (int r = 0; r < runs; ++r) {
      const auto t = Clock::now();
      const auto vec = view.make_parallel(0, n);
      // The clock is read while vec is still alive, so freeing the result isn't part of the time.
      s = seconds_since(t);
    }
    std::printf(
        "make_parallel, (a*2+b)/c, %zu thread(s): %.3f s, %.1f M rows/s\n",
        threads, s, n / s / 1e6);
  }

  for (const std::size_t threads : {std::size_t(1), std::size_t(hw)}) {
    multithreading::parallel_threads() = threads;
    double s = 0.0;
    // Declared outside the loop because its size is printed afterwards. In a second run the first
    // result is released only once the new one has been built.
    std::shared_ptr<std::vector<double>> vec;
    for (int r = 0; r < runs; ++r) {
      const auto t = Clock::now();
      vec = sel_view.to_vector(0, std::nullopt, false);
      s = seconds_since(t);
    }
    std::printf(
        "to_vector, (a*2+b)/c with subselection, %zu thread(s): %.3f s, %.1f M "
        "input rows/s (%zu rows)\n",
        threads, s, n / s / 1e6, vec->size());
  }

  for (const std::size_t threads : {std::size_t(1), std::size_t(hw)}) {
    multithreading::parallel_threads() = threads;
    // Pointers let both views share one body without being copied, and comparing the address with
    // &view picks the label.
    for (const auto* v : {&view, &sel_view}) {
      double s = 0.0;
      std::int64_t len = 0;
      for (int r = 0; r < runs; ++r) {
        const auto t = Clock::now();
        const auto array = engine::dataio::to_array(*v);
        s = seconds_since(t);
        // The length is kept for the printout because the array itself ends with the round.
        len = array->length();
      }
      std::printf(
          "to_array (as \"FloatColumn.get\" builds it), %s, %zu thread(s): "
          "%.3f s, %.1f M input rows/s (%lld values)\n",
          v == &view ? "(a*2+b)/c" : "(a*2+b)/c with subselection", threads, s,
          n / s / 1e6, static_cast<long long>(len));
    }
  }

  for (const std::size_t threads : {std::size_t(1), std::size_t(hw)}) {
    multithreading::parallel_threads() = threads;
    engine::commands::ViewParser view_parser(categories, join_keys, data_frames,
                                             engine::config::Options());
    // The tree is parsed before the clock starts, so the figure covers only view_parser.parse. It
    // asks for one added column r holding the expression, drops no columns and filters the rows
    // with the mask.
    const auto tree = json(
        R"({"type_": "View", "base_": {"type_": "DataFrame", "name_": "df"},
      "added_": {"col_": )" +
        expr +
        R"(, "name_": "r", "role_": "numerical", "subroles_": [], "unit_": ""},
      "dropped_": [], "subselection_": )" +
        mask + "}");
    const auto t = Clock::now();
    const auto result = view_parser.parse(*tree);
    const auto s = seconds_since(t);
    std::printf(
        "view of a data frame (added column + boolean subselection), %zu "
        "thread(s): %.3f s, %.1f M input rows/s (%zu rows kept)\n",
        threads, s, n / s / 1e6, result.nrows());
  }

  {
    const engine::commands::AggOpParser agg(categories, join_keys, data_frames);
    // The operand is the filtered expression, so the average runs over the rows with c > 0.5 only.
    const auto obj = json(R"({"type_": "avg", "col_": )" + selected + "}");
    const auto t = Clock::now();
    const auto value = agg.aggregate(*obj);
    const auto s = seconds_since(t);
    // The factor 2 accounts for the two walks over the input: 10,000,000 rows in 2 s are reported
    // as 10 M rows/s per walk.
    std::printf(
        "aggregation \"avg\" of (a*2+b)/c with subselection (two walks): %.3f "
        "s, %.1f M input rows/s per walk (%.6f)\n",
        s, 2 * n / s / 1e6, value);
  }

  multithreading::parallel_threads() = 0;

  return 0;
}
