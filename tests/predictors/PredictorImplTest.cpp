// Tests of src/predictors/PredictorImpl.hpp: codes seen in training map to
// their rank; no rows leave it unfitted and broken records are refused; dense
// columns and one hot blocks.

#include "predictors/PredictorImpl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

#include "predictors/Columns.hpp"
#include "predictors/StandardScaler.hpp"

namespace {

using namespace test_predictors;
using predictors::CSRMatrixDouble;
using predictors::Encoding;
using predictors::PredictorImpl;
using predictors::StandardScaler;

// Checks how raw columns become model input. Integer codes pass through an Encoding and turn into
// ranks, ranks and numerical columns are joined into sparse rows, and StandardScaler rescales
// dense columns or such rows. PredictorImpl holds the column names and encodings that tie the
// steps together, so its encodings are fitted before codes are transformed, compressed or written
// to JSON. Each test builds its own objects, and failures are compared by their exact text through
// error_of.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Turns a thrown std::exception into its text, so that one EXPECT_EQ checks both that the call
// failed and why. A call that does not throw yields "(no error)", which then shows up in the
// mismatch; an exception of another kind passes through.
template <class F>
std::string error_of(F&& _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

Encoding fitted(const std::vector<int>& _codes) {
  Encoding enc;
  enc.fit(ints(_codes));
  return enc;
}

// The rank is the position among the sorted distinct training codes. Training on 3, 5, 3 keeps [3,
// 5], so 5 becomes 1, while 4 (between), 2 (below) and 7 (above) become -1. The width counts
// distinct codes, not their span: 7 and 2000000 need two columns.
TEST(Encoding, CodesSeenInTrainingMapToTheirRank) {
  struct Case {
    std::vector<int> train;
    std::vector<int> input;
    std::vector<int> expected;
    size_t width;
  };
  const std::vector<Case> cases = {
      // Code 4 lies between the seen codes but was never seen.
      {{3, 5, 3}, {5, 4, 2, 7, -1}, {1, -1, -1, -1, -1}, 2},
      // A null seen in training has a column of its own.
      {{-1, 0, 2}, {-1, 2, 0, 1}, {0, 2, 1, -1}, 3},
      // Project-wide codes far apart cost one column each.
      {{7, 2000000}, {2000000, 7, 8}, {1, 0, -1}, 2}};
  for (const auto& c : cases) {
    const auto enc = fitted(c.train);
    EXPECT_EQ(values(enc.transform(ints(c.input))), c.expected);
    EXPECT_EQ(enc.width(), c.width);
    // Writing to JSON and reading back must give an equal encoding, also when a null code is among
    // the trained ones.
    EXPECT_EQ(Encoding(*enc.to_json_obj()), enc);
  }
  const auto enc = fitted({3, 5, 3});
  EXPECT_EQ(enc.min_, 3);
  EXPECT_EQ(enc.max_, 5);
  // Compares the whole text, so renaming a key or changing the key order of the stored record
  // fails here.
  EXPECT_EQ(jsonutils::JSON::stringify(*enc.to_json_obj()),
            R"({"codes_":[3,5],"max_":5,"min_":3})");
}

TEST(Encoding, NoRowsLeaveItUnfittedAndBrokenRecordsAreRefused) {
  EXPECT_FALSE(fitted({}).is_fitted());
  // Three ways a record can contradict itself: codes out of order, a code listed twice, and a
  // maximum of 6 where the last code is 5. Ranks depend on sorted, distinct codes, so reading must
  // refuse these instead of mapping codes to wrong columns.
  for (const auto* json : {R"({"codes_": [5, 3], "max_": 5, "min_": 3})",
                           R"({"codes_": [3, 3, 5], "max_": 5, "min_": 3})",
                           R"({"codes_": [3, 5], "max_": 6, "min_": 3})"}) {
    EXPECT_THROW(Encoding(*object(json)), std::runtime_error) << json;
  }
  EXPECT_EQ(error_of([] { Encoding(*object(R"({"max_": 5, "min_": 3})")); }),
            "Array named 'codes_' not found!");
}

TEST(CSRMatrix, DenseColumnsAndOneHotBlocks) {
  const std::vector<double> dense = {1.5, 0, 2};
  const std::vector<int> codes = {2, -1, 0};
  const fct::Range<const double*> d(dense.data(), dense.data() + 3);
  const fct::Range<const int*> c(codes.data(), codes.data() + 3);

  // A dense column stores one entry per row, zeros included: the 0 in row 1 stays in data_, and
  // indptr_ grows by one each row.
  CSRMatrixDouble m(d);
  EXPECT_EQ(m.data_, (std::vector<double>{1.5, 0, 2}));
  EXPECT_EQ(m.indices_, (std::vector<unsigned int>{0, 0, 0}));
  EXPECT_EQ(m.indptr_, (std::vector<unsigned long>{0, 1, 2, 3}));
  EXPECT_EQ(m.ncols_, 1u);

  // In a one hot block the code is the column index and the stored value is 1. Code -1 stores
  // nothing, so row 1 is empty and indptr_ repeats its 1.
  const CSRMatrixDouble onehot(c, 3);
  EXPECT_EQ(onehot.data_, (std::vector<double>{1, 1}));
  EXPECT_EQ(onehot.indices_, (std::vector<unsigned int>{2, 0}));
  EXPECT_EQ(onehot.indptr_, (std::vector<unsigned long>{0, 1, 1, 2}));
  EXPECT_EQ(onehot.ncols_, 3u);

  // Appending shifts the new block by the columns already there. With one dense column before it,
  // code 2 lands in column 3 and code 0 in column 1, and each row keeps its dense entry first.
  m.add(c, 3);
  EXPECT_EQ(m.data_, (std::vector<double>{1.5, 1, 0, 2, 1}));
  EXPECT_EQ(m.indices_, (std::vector<unsigned int>{0, 3, 0, 0, 1}));
  EXPECT_EQ(m.indptr_, (std::vector<unsigned long>{0, 2, 3, 5}));
  EXPECT_EQ(m.ncols_, 4u);
}

// Builds the same matrix twice, once by appending blocks and once in a single make_csr call, and
// compares the raw arrays. Equal arrays mean that the order of entries within a row agrees too,
// not just the values.
TEST(CSRMatrix, MakeCsrEqualsAppendingColumnByColumn) {
  std::mt19937 rng(3);
  const size_t n = 57;
  std::vector<predictors::FloatFeature> num;
  std::vector<predictors::IntFeature> raw;
  for (int j = 0; j < 3; ++j) {
    std::vector<double> col(n);
    for (auto& v : col) {
      v = static_cast<double>(rng() % 100) / 7.0;
    }
    num.push_back(floats(col));
  }
  for (int k = 0; k < 2; ++k) {
    std::vector<int> col(n);
    for (auto& v : col) {
      // Gives -1, 999, 1999 and so on up to 7999: widely spaced codes that can include the null
      // code, which then has a rank like the others.
      v = static_cast<int>(rng() % 9) * 1000 - 1;
    }
    raw.push_back(ints(col));
  }
  PredictorImpl impl({}, {"c0", "c1"}, {"n0", "n1", "n2"});
  impl.fit_encodings(raw);
  auto encoded = impl.transform_encodings(raw);
  // A row whose code was not seen has no entry in its block.
  encoded[1] = impl.encodings_[1].transform(ints(std::vector<int>(n, 5)));

  CSRMatrixDouble expected;
  // Numerical columns come first and one hot blocks after them, although make_csr takes the
  // encoded columns as its first argument.
  for (const auto& col : num) {
    expected.add(fct::Range<const double*>(col.begin(), col.end()));
  }
  for (size_t k = 0; k < encoded.size(); ++k) {
    // The width has to be passed along because the codes alone do not reveal it: the second block
    // holds nothing but -1 and still takes up its full number of columns.
    expected.add(fct::Range<const int*>(encoded[k].begin(), encoded[k].end()),
                 impl.encodings_[k].width());
  }
  const auto m =
      impl.make_csr<double, unsigned int, unsigned long>(encoded, num);
  EXPECT_EQ(m.data_, expected.data_);
  EXPECT_EQ(m.indices_, expected.indices_);
  EXPECT_EQ(m.indptr_, expected.indptr_);
  EXPECT_EQ(m.ncols_, expected.ncols_);
  EXPECT_EQ(m.ncols_, impl.num_expanded_columns());
}

TEST(CSRMatrix, MakeCsrWithoutColumnsOrWithAnUnfittedEncoding) {
  const PredictorImpl none({}, {}, {});
  const auto empty = none.make_csr<double, unsigned int, unsigned long>({}, {});
  // With no rows the row pointer still holds its leading 0, as a CSR matrix has one more pointer
  // than rows.
  EXPECT_EQ(empty.indptr_, (std::vector<unsigned long>{0}));
  EXPECT_EQ(empty.ncols_, 0u);

  PredictorImpl impl({}, {"c"}, {});
  impl.encodings_.push_back(Encoding());
  EXPECT_EQ(
      error_of([&] {
        impl.make_csr<double, unsigned int, unsigned long>({ints({0, 1})}, {});
      }),
      "Encoding has not been fitted!");
}

TEST(StandardScaler, DenseAndSparseStatistics) {
  StandardScaler dense;
  dense.fit({floats({1, 2, 3})});
  EXPECT_EQ(dense.mean_, std::vector<double>{2.0});
  // The squared distances 1, 0 and 1 are divided by the number of rows, three, not by two. The
  // value 1 therefore becomes -1 / sqrt(2/3), about -1.2247.
  EXPECT_DOUBLE_EQ(dense.std_[0], std::sqrt(2.0 / 3.0));
  const auto t = values(dense.transform({floats({1, 2, 3})})[0]);
  EXPECT_NEAR(t[0], -1.224744871391589, 1e-12);
  EXPECT_EQ(t[1], 0.0);
  EXPECT_NEAR(t[2], 1.224744871391589, 1e-12);

  // A constant column has deviation 0. Its values become 0 instead of being divided by it, even
  // the 5 that differs from the trained mean.
  StandardScaler constant;
  constant.fit({floats({4, 4})});
  EXPECT_EQ(values(constant.transform({floats({4, 5})})[0]),
            (std::vector<double>{0, 0}));

  // Rows 0 and 2 of three store a 1.
  const std::vector<int> codes = {0, -1, 0};
  const CSRMatrixDouble m(
      fct::Range<const int*>(codes.data(), codes.data() + 3), 1);
  StandardScaler sparse;
  sparse.fit(m);
  EXPECT_TRUE(sparse.mean_.empty());
  // Worked out from the two stored entries: the mean over three rows is 2/3, each stored 1 is 1/3
  // away, and 2 * (1/9) / 3 gives 2/27.
  EXPECT_DOUBLE_EQ(sparse.std_[0], std::sqrt(2.0 / 27.0));
  // Sparse data is scaled without subtracting a mean, 1 / sqrt(2/27) being about 3.674, so absent
  // entries stay absent and the row pointers do not change.
  const auto scaled = sparse.transform(m);
  EXPECT_NEAR(scaled.data_[0], 3.674234614174767, 1e-12);
  EXPECT_EQ(scaled.indptr_, m.indptr_);

  EXPECT_EQ(error_of([&] {
              sparse.transform({floats({1, 2, 3})});
            }),
            "Standard scaler seems to have been trained using sparse data, but "
            "is not expected to transform dense data.");
  EXPECT_EQ(error_of([&] {
              dense.transform({floats({1}), floats({2})});
            }),
            "Size of standard deviation in standard scaler does not match!");

  // JSON has no NaN, so the deviation is written as 0.
  StandardScaler with_nan;
  with_nan.std_ = {NaN};
  with_nan.mean_ = {1.5};
  EXPECT_EQ(jsonutils::JSON::stringify(*with_nan.to_json_obj()),
            R"({"mean_":[1.5],"std_":[0]})");
}

TEST(PredictorImpl, SelectFeaturesKeepsTheRecordsOrder) {
  PredictorImpl impl({3}, {"c"}, {"a", "b"});
  impl.fit_encodings({ints({1, 2})});
  // The ranking numbers columns as autofeatures first, then numerical, then categorical: 0 to 2
  // are autofeatures, 3 is a, 4 is b and 5 is c. The first three entries, 5, 3 and 0, keep c, a
  // and autofeature 0. The encodings are dropped and must be fitted again before use.
  impl.select_features(3, {5, 3, 0, 1, 2, 4});
  EXPECT_EQ(impl.autofeatures_, (std::vector<std::vector<size_t>>{{0}}));
  EXPECT_EQ(impl.numerical_colnames_, std::vector<std::string>{"a"});
  EXPECT_EQ(impl.categorical_colnames_, std::vector<std::string>{"c"});
  EXPECT_TRUE(impl.encodings_.empty());

  struct Case {
    std::vector<size_t> keep;
    std::vector<std::vector<size_t>> expected;
  };
  // Autofeature numbers run on across the sets. With sizes 3 and 2, number 3 is entry 0 of the
  // second set. A set that loses its last feature stays as an empty list, so the positions of the
  // others do not move.
  for (const auto& c :
       std::vector<Case>{{{2, 3}, {{2}, {0}}}, {{3, 4}, {{}, {0, 1}}}}) {
    PredictorImpl two({3, 2}, {}, {});
    two.select_features(2, c.keep);
    EXPECT_EQ(two.autofeatures_, c.expected);
  }

  // n beyond the ranking's length keeps what the ranking names.
  PredictorImpl clamped({3}, {}, {"a"});
  clamped.select_features(100, {3, 1});
  EXPECT_EQ(clamped.autofeatures_, (std::vector<std::vector<size_t>>{{1}}));
  EXPECT_EQ(clamped.numerical_colnames_, std::vector<std::string>{"a"});
}

TEST(PredictorImpl, CompressImportancesSumsEachBlock) {
  PredictorImpl impl({1}, {"c"}, {"a"});
  impl.fit_encodings({ints({0, 2, 1})});
  std::vector<double> out(3);
  // The five values cover one autofeature, one numerical column and three one hot columns. The
  // last three belong to c and add up to 0.3 + 0.1 + 0.3 = 0.7. Two values do not match this
  // layout and are refused.
  impl.compress_importances({0.1, 0.2, 0.3, 0.1, 0.3}, &out);
  EXPECT_DOUBLE_EQ(out[0], 0.1);
  EXPECT_DOUBLE_EQ(out[1], 0.2);
  EXPECT_DOUBLE_EQ(out[2], 0.7);
  EXPECT_THROW(impl.compress_importances({0.1, 0.2}, &out), std::runtime_error);
}

TEST(PredictorImpl, InputChecksAndMessages) {
  PredictorImpl impl({}, {"c"}, {"a"});
  impl.fit_encodings({ints({1, 2})});
  struct Case {
    std::vector<predictors::IntFeature> cat;
    std::vector<predictors::FloatFeature> num;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, {}, "You must provide at least one input column!"},
      {{ints(std::vector<int>(10, 1))},
       {floats(std::vector<double>(9, 1.0))},
       "All input columns must have the same length!"}};
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { impl.check_plausibility(c.cat, c.num); }),
              c.message);
  }
  // On success the check returns the number of rows. Targets are optional, but if given, even an
  // empty column, their length must match.
  EXPECT_EQ(impl.check_plausibility({}, {floats({1, 2})}), 2u);
  EXPECT_EQ(
      error_of([&] { impl.check_plausibility({}, {floats({1})}, floats({})); }),
      "Length of targets must be the same as the length of the input columns!");
  EXPECT_EQ(error_of([&] { impl.transform_encodings({}); }),
            "Expected 1 categorical columns, got 0.");
  EXPECT_TRUE(PredictorImpl({}, {}, {"a"}).transform_encodings({}).empty());
}

TEST(PredictorImpl, JsonRoundTripAndBrokenRecords) {
  PredictorImpl impl({2, 0}, {"c", "d"}, {"a"});
  impl.fit_encodings({ints({4, 1, 4}), ints({-1, 7, 2000000})});
  const PredictorImpl back(*impl.to_json_obj());
  EXPECT_EQ(back, impl);

  auto obj = impl.to_json_obj();
  auto encodings = obj->getArray("encodings_");
  // The array is shared with the record, so adding to it changes obj. Two encodings were there
  // already; the message counts from one and names position 3, not the value added.
  encodings->add(3);
  EXPECT_EQ(error_of([&] { PredictorImpl broken(*obj); }),
            "Element 3 of 'encodings_' is not a proper JSON object.");

  auto obj2 = impl.to_json_obj();
  obj2->getArray("autofeatures_")->add(1);
  EXPECT_EQ(error_of([&] { PredictorImpl broken(*obj2); }),
            "Element 3 of 'autofeatures_' is not a proper JSON array.");

  auto obj3 = impl.to_json_obj();
  obj3->remove("numerical_colnames_");
  EXPECT_EQ(error_of([&] { PredictorImpl broken(*obj3); }),
            "Array named 'numerical_colnames_' not found!");
}

TEST(PredictorImpl, NumberOfThreads) {
  EXPECT_EQ(PredictorImpl::get_num_threads(5), 5);
  const auto h = std::thread::hardware_concurrency();
  // A positive request is taken as it is; zero and below mean half the hardware threads, but at
  // least 2. Six threads give 3, and the 0 that hardware_concurrency may return gives 2.
  const int expected = h < 6 ? 2 : static_cast<int>(h / 2);
  EXPECT_EQ(PredictorImpl::get_num_threads(0), expected);
  EXPECT_EQ(PredictorImpl::get_num_threads(-3), expected);
}

}  // namespace
