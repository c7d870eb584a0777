// Aggregations that work on codes, by selection or on the worker pool give
// what the row-by-row aggregation of the decoded texts and a full sort give,
// on 1 and 16 threads.

#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/commands/AggOpParser.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"
#include "helpers/Aggregations.hpp"
#include "multithreading/WorkerPool.hpp"
#include "support/TextChecks.hpp"
#include "support/ThreadLimit.hpp"

namespace {

using engine::commands::AggOpParser;
using engine::containers::DataFrame;
using engine::containers::Encoding;
using kelto::test::parse_object;

using Map = std::map<std::string, DataFrame>;

using kelto::test::ThreadLimit;

std::uint64_t bits(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

/// The column as stored, and the same column behind a view that decodes
/// every row (no subroles added), which the aggregations read row by row.
std::string stored(const std::string& type, const std::string& name) {
  return R"({"type_": ")" + type + R"(", "name_": ")" + name +
         R"(", "df_name_": "df"})";
}

std::string decoded(const std::string& name) {
  return R"({"type_": "StringColumnView", "operator_": "with_subroles",
             "subroles_": [], "operand1_": )" +
         stored("StringColumn", name) + "}";
}

double aggregate(const AggOpParser& agg, const std::string& type,
                 const std::string& col) {
  return agg.aggregate(
      *parse_object(R"({"type_": ")" + type + R"(", "col_": )" + col + "}"));
}

class AggregationsOnAllCores : public ::testing::Test {
 protected:
  /// A frame of `rows` rows: categorical c and join key k drawn from
  /// `distinct` texts among which the null words appear, with codes -1 and
  /// codes the encoding does not hold; numerical x with NaN, repeated values
  /// and signed zeros.
  void make(std::size_t rows, std::size_t distinct) {
    std::mt19937 rng(42);
    std::vector<std::string> texts = {"NULL", "", "nan", "None", "a"};
    for (std::size_t i = texts.size(); i < distinct; ++i) {
      texts.push_back("v" + std::to_string(i));
    }
    auto c = std::make_shared<std::vector<std::int32_t>>();
    auto k = std::make_shared<std::vector<std::int32_t>>();
    auto x = std::make_shared<std::vector<double>>();
    for (std::size_t r = 0; r < rows; ++r) {
      const auto pick = rng() % (distinct + 2);
      if (pick == distinct) {
        c->push_back(-1);
      } else if (pick == distinct + 1) {
        c->push_back(1 << 30);
      } else {
        c->push_back((*categories_)[texts[pick]]);
      }
      k->push_back((*join_keys_)[texts[rng() % distinct]]);
      switch (rng() % 10) {
        case 0:
          x->push_back(std::nan(""));
          break;
        case 1:
          x->push_back(-0.0);
          break;
        case 2:
          x->push_back(0.0);
          break;
        default:
          x->push_back(static_cast<double>(rng() % 1000) / 8.0);
      }
    }
    DataFrame df("df", categories_.ptr(), join_keys_.ptr(), nullptr);
    df.add_int_vectors({"c"}, {c}, "categorical");
    df.add_int_vectors({"k"}, {k}, "join_key");
    df.add_float_vectors({"x"}, {x}, "numerical");
    data_frames_->emplace("df", df);
    values_ = *x;
  }

  AggOpParser agg() const {
    return AggOpParser(categories_, join_keys_, data_frames_);
  }

  fct::Ref<Encoding> categories_ = fct::Ref<Encoding>::make();
  fct::Ref<Encoding> join_keys_ = fct::Ref<Encoding>::make();
  fct::Ref<Map> data_frames_ = fct::Ref<Map>::make();
  std::vector<double> values_;
};

TEST_F(AggregationsOnAllCores, CountsOnCodesEqualCountsOfTexts) {
  struct Case {
    std::size_t rows;
    std::size_t distinct;
  };
  for (const auto& [rows, distinct] :
       {Case{0, 5}, Case{1, 5}, Case{1000, 7}, Case{700000, 5000}}) {
    data_frames_->clear();
    make(rows, distinct);
    for (const auto type : {"count_distinct", "count_categorical"}) {
      for (const auto name : {"c", "k"}) {
        const auto expected = aggregate(agg(), type, decoded(name));
        for (const std::size_t threads : {1, 16}) {
          ThreadLimit limit(threads);
          EXPECT_EQ(aggregate(agg(), type, stored("StringColumn", name)),
                    expected)
              << type << " of " << name << ", " << rows << " rows, " << threads
              << " threads";
        }
      }
    }
  }
}

TEST_F(AggregationsOnAllCores, MedianBySelectionEqualsTheSortedMedian) {
  for (const std::size_t rows : {0, 1, 2, 3, 10, 11, 300001, 300002}) {
    data_frames_->clear();
    make(rows, 5);
    // Missing values take no place in the order.
    std::vector<double> known;
    std::copy_if(values_.begin(), values_.end(), std::back_inserter(known),
                 [](const double _v) { return !std::isnan(_v); });
    const auto expected =
        helpers::Aggregations::median(known.begin(), known.end());
    for (const std::size_t threads : {1, 16}) {
      ThreadLimit limit(threads);
      const auto got = aggregate(agg(), "median", stored("FloatColumn", "x"));
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << rows << " rows";
      } else {
        // Signed zeros compare equal; any other value must match exactly.
        EXPECT_EQ(got, expected) << rows << " rows";
        if (expected != 0.0) {
          EXPECT_EQ(bits(got), bits(expected)) << rows << " rows";
        }
      }
    }
  }
}

TEST_F(AggregationsOnAllCores, SumsGiveEqualBitsOnOneAndSixteenThreads) {
  make(500000, 5);
  for (const auto type : {"sum", "avg", "var", "stddev"}) {
    double one = 0.0;
    {
      ThreadLimit limit(1);
      one = aggregate(agg(), type, stored("FloatColumn", "x"));
    }
    ThreadLimit limit(16);
    EXPECT_EQ(bits(aggregate(agg(), type, stored("FloatColumn", "x"))),
              bits(one))
        << type;
  }
}

}  // namespace
