// Timings of the learner data model on synthetic tables.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/containers/Column.hpp"
#include "engine/learnerframes/ToImmutable.hpp"
#include "helpers/DataFrame.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/TableHolder.hpp"
#include "textmining/RowIndex.hpp"
#include "textmining/Vocabulary.hpp"
#include "textmining/WordIndex.hpp"
#include "support/Timing.hpp"

namespace {

using bench::seconds;

// Takes the vector by value, so a named vector is copied and stays usable by the caller. main()
// relies on this: popkeys and popts go into the population frame and are read again by the window
// queries.
template <class T>
std::shared_ptr<const std::vector<T>> shared(std::vector<T> _v) {
  return std::make_shared<const std::vector<T>>(std::move(_v));
}

// Copies the keys into a column of their own for the engine to index. The join key column of a
// frame is a separate copy, so both must be made from the same vector.
helpers::JoinKeyIndexPtr index_of(const std::vector<std::int32_t>& _keys) {
  return engine::learnerframes::index_of(
      engine::containers::Column<std::int32_t>(
          std::make_shared<std::vector<std::int32_t>>(_keys)));
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::stoul(argv[1]) : 1000000;
  // The fixed seed gives the same data for the same n. The texts and tables draw from this one
  // generator in turn, so an extra draw changes the values that are filled after it.
  std::mt19937 rng(42);

  // Text column: n / 10 rows of 8 words from a vocabulary of 5000.
  std::vector<strings::String> texts;
  for (size_t i = 0; i < n / 10; ++i) {
    std::string t;
    for (int w = 0; w < 8; ++w) {
      t += "word" + std::to_string(rng() % 5000) + " ";
    }
    texts.emplace_back(t);
  }
  const helpers::Column<strings::String> text(shared(texts), "text");
  textmining::VocabForDf vocab;
  std::shared_ptr<textmining::WordIndex> wi;
  // Operands of << are evaluated from left to right, so the timed lambda has set vocab before
  // vocab->size() is read.
  std::cout << "vocabulary of " << n / 10 << " texts: " << seconds([&] {
    vocab = textmining::Vocabulary::generate(1, 0, text);
  }) << " s ("
            << vocab->size() << " words)\n";
  std::cout << "word index: " << seconds([&] {
    wi = std::make_shared<textmining::WordIndex>(text, vocab);
  }) << " s\n";
  // The row index is local to the lambda, so the time includes its destruction.
  std::cout << "row index: " << seconds([&] { textmining::RowIndex ri(*wi); })
            << " s\n";

  // Peripheral table: n rows over n / 100 keys; population: n / 10 rows.
  std::vector<std::int32_t> pkeys(n), okeys(n), items_keys(n);
  std::vector<double> pts(n), upper(n), amount(n);
  for (size_t i = 0; i < n; ++i) {
    // With n = 1000000 there are 10001 possible keys, about 100 rows per key. The + 1 keeps the
    // divisor above zero when n is below 100.
    pkeys[i] = static_cast<std::int32_t>(rng() % (n / 100 + 1));
    // Order ids are row numbers and so unique. Items draw theirs at random from the same range, so
    // an order has one item on average, but may have none or several.
    okeys[i] = static_cast<std::int32_t>(i);
    items_keys[i] = static_cast<std::int32_t>(rng() % n);
    pts[i] = static_cast<double>(rng() % 100000);
    // The upper bound lies 3600 after the row's time stamp: 5000 gives a window from 5000 to 8600.
    upper[i] = pts[i] + 3600.0;
    amount[i] = static_cast<double>(i);
  }
  const size_t m = n / 10;
  std::vector<std::int32_t> popkeys(m);
  std::vector<double> popts(m);
  for (size_t i = 0; i < m; ++i) {
    // Keys and time stamps use the ranges of the orders above. Of the roughly 100 orders with the
    // same key, about 3.6 (100 * 3600 / 100000) have a window around a given time stamp.
    popkeys[i] = static_cast<std::int32_t>(rng() % (n / 100 + 1));
    popts[i] = static_cast<double>(rng() % 100000);
  }

  const helpers::DataFrame population(helpers::DataFrameParams{
      .indices = {index_of(popkeys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(popkeys), "k")},
      .name = "population",
      .time_stamps = {helpers::Column<double>(shared(popts), "ts")}});
  // Orders carry two join keys, "k" towards the population and "oid" towards the items. Each index
  // stands at the position of its key column.
  const helpers::DataFrame orders(helpers::DataFrameParams{
      .indices = {index_of(pkeys), index_of(okeys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(pkeys), "k"),
                    helpers::Column<std::int32_t>(shared(okeys), "oid")},
      .name = "orders",
      .numericals = {helpers::Column<double>(shared(amount), "amount")},
      .time_stamps = {
          helpers::Column<double>(shared(pts), "ts"),
          helpers::Column<double>(shared(upper), "$KELTO_GENERATED_TSts")}});
  const helpers::DataFrame items(helpers::DataFrameParams{
      .indices = {index_of(items_keys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(items_keys), "oid")},
      .name = "items"});

  const std::vector<std::string> e = {""};
  // Built from the innermost table outwards, as each placeholder takes the joined one as an
  // argument. The key and time stamp names must match the column names in the frames above.
  const helpers::Placeholder items_ph({}, {}, {}, "items", {}, {}, {}, {}, {});
  const helpers::Placeholder orders_ph({false}, {items_ph}, {"oid"}, "orders",
                                       {"oid"}, e, {}, e, e);
  const helpers::Placeholder root({false}, {orders_ph}, {"k"}, "population",
                                  {"k"}, {"ts"}, {}, {"ts"},
                                  {"$KELTO_GENERATED_TSts"});

  // The identity selection: the view covers all m population rows in their order.
  std::vector<size_t> all(m);
  for (size_t i = 0; i < m; ++i) {
    all[i] = i;
  }

  std::shared_ptr<helpers::TableHolder> holder;
  std::cout << "table holder (" << m << " population rows, " << n
            << " peripheral rows, time-stamp index and nested join): "
            << seconds([&] {
                 holder = std::make_shared<helpers::TableHolder>(
                     helpers::TableHolderParams{
                         .feature_container = std::nullopt,
                         .colname_modifier =
                             [](const std::string& s) { return s; },
                         .peripheral = {orders, items},
                         .peripheral_names = {"orders", "items"},
                         .placeholder = root,
                         .population =
                             helpers::DataFrameView(population, shared(all)),
                         .row_indices = std::nullopt,
                         .word_indices = std::nullopt});
               })
            << " s\n";

  // A reference into the holder, which therefore has to outlive the queries.
  const auto& index = *holder->peripheral_tables_.at(0).ts_index;
  size_t matched = 0;
  std::cout << "window queries for " << m
            << " population rows: " << seconds([&] {
                 for (size_t i = 0; i < m; ++i) {
                   const auto [lo, hi] = index.find_range(popkeys[i], popts[i]);
                   // Adding up the range sizes gives the loop a printed result, so that the
                   // lookups cannot be optimized away.
                   matched += hi - lo;
                 }
               })
            << " s (" << matched << " matches)\n";
  return 0;
}
