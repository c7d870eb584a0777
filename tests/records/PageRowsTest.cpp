// The pipeline page's rows that the record tables declare: each names a key
// of its record with a default, the places of a record run 1, 2, ..., and a
// row that names no key of its table is refused when the tables are made.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/PageRows.hpp"
#include "records/Records.hpp"

namespace {

TEST(PageRows, EachRowIsAKeyWithADefaultInItsPlace) {
  std::size_t rows = 0;
  for (const auto& table : records::record_rules()) {
    std::vector<int> places;
    for (const auto& key : table.keys_) {
      if (key.page_row_ == 0) continue;
      SCOPED_TRACE(std::string(table.type_) + " " + std::string(key.name_));
      EXPECT_FALSE(key.state_);
      EXPECT_FALSE(key.default_.empty());
      EXPECT_FALSE(key.description_.empty());
      places.push_back(key.page_row_);
    }
    std::sort(places.begin(), places.end());
    for (std::size_t i = 0; i < places.size(); ++i) {
      EXPECT_EQ(places[i], static_cast<int>(i + 1)) << table.type_;
    }
    rows += places.size();
  }
  // KiteSpan 9, Quillan 18, Dravik and Vesko 11 each, the linear models 2
  // each, the XGBoost records 19 each, the preprocessors 9.
  EXPECT_EQ(rows, 9u + 18u + 22u + 4u + 57u + 9u);
}

TEST(PageRows, ARowOfAKeyTheTableLacksIsRefused) {
  const auto* kitespan = records::find_rules("KiteSpan");
  ASSERT_NE(kitespan, nullptr);
  // KiteSpan without the key that its first row names.
  auto without = *kitespan;
  std::erase_if(without.keys_, [](const records::KeyRule& _k) {
    return _k.name_ == "aggregation_";
  });
  for (auto& key : without.keys_) key.page_row_ = 0;
  try {
    records::with_page_rows({without});
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    // The other tables are missing too; the first one named is KiteSpan's.
    EXPECT_NE(std::string(e.what()).find("'aggregation_' of 'KiteSpan'"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
