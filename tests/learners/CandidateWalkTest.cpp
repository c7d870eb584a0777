// The order in which a node of the tree learners proposes its splits, and
// the columns that it passes over.
#include "learners/CandidateWalk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using learners::enums::DataUsed;
using learners::enums::DataUsedNames;

// Runs learners::walk_candidates over a small input and output table and checks the exact sequence
// of proposals. Column and Table carry just the names, units and column lists, while Recorder
// receives the calls that the walk makes and turns each into a string in call order. Both tests
// share the two constant tables and vary the number of subfeatures and the flag for categories, so
// comparing the string lists shows what is proposed and when.
struct Column {
  std::string name;
  std::string unit;
};

struct Table {
  std::vector<Column> categoricals;
  std::vector<Column> discretes;
  std::vector<Column> numericals;
  std::vector<Column> text;
};

/// Writes down every proposal as one line.
struct Recorder {
  std::vector<std::string> calls;

  void categories(const DataUsed _kind, const size_t _i) {
    calls.push_back(DataUsedNames::stringify(_kind) + " " + std::to_string(_i));
  }
  void thresholds(const DataUsed _kind, const size_t _i, const size_t _j,
                  const bool _discrete) {
    calls.push_back(DataUsedNames::stringify(_kind) + " " + std::to_string(_i) +
                    " " + std::to_string(_j) + (_discrete ? " d" : ""));
  }
  // The first index is a column of the output table, the second one of the input table: k is
  // output column 0 and input column 1, which gives "same categorical 0 1".
  void same_units_categorical(const size_t _i, const size_t _j) {
    calls.push_back("same categorical " + std::to_string(_i) + " " +
                    std::to_string(_j));
  }
  void same_units(const size_t _i, const size_t _j, const bool _discrete) {
    calls.push_back(
        std::string(_discrete ? "same discrete " : "same numerical ") +
        std::to_string(_i) + " " + std::to_string(_j));
  }
  void texts(const DataUsed _kind, const size_t _i) {
    calls.push_back(DataUsedNames::stringify(_kind) + " " + std::to_string(_i));
  }
  void time_window() { calls.push_back("window"); }
};

const Table input{.categoricals = {{"c", ""}, {"k", "kind"}},
                  .discretes = {{"d", "comparison only"}},
                  .numericals = {{"x", ""}, {"t", "time stamp"}},
                  .text = {{"words", ""}}};

// The numerical u is for comparison only, so no numerical_output line is expected for it, just as
// d in the input table gets no discrete_input line. Their units are equal, yet no pair of them is
// expected either.
const Table output{
    .categoricals = {{"k", "kind"}},
    .discretes = {{"e", ""}},
    .numericals = {{"t", "time stamp"}, {"u", "comparison only"}},
    .text = {}};

TEST(CandidateWalk, ProposesInputSubfeaturesPairsWindowThenOutput) {
  Recorder r;
  learners::walk_candidates(input, output, 2, true, &r);
  const std::vector<std::string> expected = {
      "categorical_input 0",  "categorical_input 1",
      "numerical_input 0 0",  "numerical_input 1 0",
      "subfeatures 0 0",      "subfeatures 1 0",
      "same categorical 0 1", "same numerical 0 1",
      "text_input 0",         "window",
      "categorical_output 0", "discrete_output 0 0 d",
      "numerical_output 0 0",
  };
  EXPECT_EQ(r.calls, expected);
}

// Of the thirteen lines above seven remain: the false flag removes the four categorical ones,
// same-unit pair included, and a count of 0 removes the two for subfeatures.
TEST(CandidateWalk, WithoutCategoricalsNoCategoryIsProposed) {
  Recorder r;
  learners::walk_candidates(input, output, 0, false, &r);
  const std::vector<std::string> expected = {
      "numerical_input 0 0",
      "numerical_input 1 0",
      "same numerical 0 1",
      "text_input 0",
      "window",
      "discrete_output 0 0 d",
      "numerical_output 0 0",
  };
  EXPECT_EQ(r.calls, expected);
}

}  // namespace
