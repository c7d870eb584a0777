// Tests of src/helpers/TableHolder.hpp: prepares every join and the text
// fields; nested population without matching keys; text indices and features
// follow the positions.

#include "helpers/TableHolder.hpp"

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cmath>

#include "helpers/LearnerFixture.hpp"
#include "helpers/Placeholder.hpp"
#include "helpers/RowIndexContainer.hpp"
#include "support/TextChecks.hpp"
#include "helpers/VocabularyContainer.hpp"
#include "helpers/WordIndexContainer.hpp"

namespace {

using kelto::test::error_of;
using kelto::test::LearnerFixture;
using kelto::test::schema;
using Rows = std::vector<size_t>;

std::vector<std::string> names_of(
    const std::vector<helpers::Column<double>>& _cols) {
  std::vector<std::string> names;
  for (const auto& c : _cols) {
    names.push_back(c.name);
  }
  return names;
}

const std::string GEN = "$KELTO_GENERATED_TSts+15";

std::vector<std::string> as_vector(const textmining::VocabForDf& _vocab) {
  std::vector<std::string> out;
  for (const auto& w : *_vocab) {
    out.push_back(w.str());
  }
  return out;
}

// A population with two peripheral tables: orders, joined on cid with time
// stamps and a memory of 15 (generated upper time stamp), which itself joins
// items on oid; and customers, joined on cid = id with lagged targets. One
// text-field table of the population (its comment column) and one of
// another table (which the population must not take).
class TableHolderTest : public ::testing::Test {
 protected:
  TableHolderTest()
      : population_(fx_.learner("population",
                                "cid,rowid,ts,age,churn,comment\n"
                                "a,0,10,30,1,Hello World\n"
                                "b,1,20,40,0,the cat\n"
                                "a,2,30,50,1,\n"
                                "c,3,40,60,0,\"hello, cat!\"\n",
                                schema({}, {"cid", "rowid"}, {"age"}, {"churn"},
                                       {"comment"}, {"ts"}))),
        orders_(fx_.learner(
            "orders",
            "cid,oid,ts," + GEN +
                ",amount\n"
                "a,o1,5,20,1\n"
                "a,o2,12,27,2\n"
                "b,o3,18,33,3\n"
                "a,o4,28,43,4\n"
                "d,o5,1,16,5\n"
                "a,o6,31,46,6\n",
            schema({}, {"cid", "oid"}, {"amount"}, {}, {}, {"ts", GEN}))),
        items_(fx_.learner("items", "oid,price\no1,10\no3,20\no1,30\no9,40\n",
                           schema({}, {"oid"}, {"price"}, {}, {}, {}))),
        customers_(fx_.learner(
            "customers", "id,score,note\na,0.5,VIP\nb,0.7,new\nz,0.1,x\n",
            schema({}, {"id"}, {}, {"score"}, {"note"}, {}))),
        comment_words_(fx_.learner(
            "population$KELTO_TEXT_FIELDcomment",
            "rownum,comment\n0,hello\n0,world\n1,the\n1,cat\n3,hello\n3,cat\n",
            schema({}, {"rownum"}, {}, {}, {"comment"}, {}))),
        decoy_(fx_.learner("sales$KELTO_TEXT_FIELDnote", "rownum,note\n0,x\n",
                           schema({}, {"rownum"}, {}, {}, {"note"}, {}))),
        placeholder_(*Poco::JSON::Parser()
                          .parse(R"({
          "name_": "population",
          "allow_lagged_targets_": [false, true],
          "join_keys_used_": ["cid", "cid"],
          "other_join_keys_used_": ["cid", "id"],
          "time_stamps_used_": ["ts", ""],
          "other_time_stamps_used_": ["ts", ""],
          "upper_time_stamps_used_": [")" +
                                 GEN + R"(", ""],
          "propositionalization_": [false, true],
          "joined_tables_": [
            {"name_": "orders", "allow_lagged_targets_": [false],
             "join_keys_used_": ["oid"], "other_join_keys_used_": ["oid"],
             "time_stamps_used_": [""], "other_time_stamps_used_": [""],
             "upper_time_stamps_used_": [""],
             "joined_tables_": [{"name_": "items"}]},
            {"name_": "customers"}]})")
                          .extract<Poco::JSON::Object::Ptr>()) {}

  std::vector<helpers::DataFrame> peripheral() const {
    return {orders_, items_, customers_, decoy_, comment_words_};
  }

  std::vector<std::string> peripheral_names() const {
    return {"orders", "items", "customers", "sales_text", "comment_text"};
  }

  helpers::TableHolderParams params(
      const Rows& _rows,
      const std::optional<helpers::RowIndexContainer>& _row_indices =
          std::nullopt,
      const std::optional<helpers::WordIndexContainer>& _word_indices =
          std::nullopt,
      const std::optional<const helpers::FeatureContainer>& _features =
          std::nullopt) const {
    return helpers::TableHolderParams{
        .feature_container = _features,
        .colname_modifier = [](const std::string& s) { return s; },
        .peripheral = peripheral(),
        .peripheral_names = peripheral_names(),
        .placeholder = placeholder_,
        .population = helpers::DataFrameView(
            population_, std::make_shared<const Rows>(_rows)),
        .row_indices = _row_indices,
        .word_indices = _word_indices};
  }

  /// The peripheral rows that population row _r matches at position _k.
  Rows matches(const helpers::TableHolder& _holder, const size_t _k,
               const size_t _r) const {
    const auto& main = _holder.main_tables_.at(_k);
    const auto& per = _holder.peripheral_tables_.at(_k);
    const auto key = main.join_keys.at(0)[_r];
    Rows result;
    if (per.ts_index) {
      const auto t = main.time_stamps.at(0)[_r];
      const auto [lo, hi] = per.ts_index->find_range(key, t);
      for (auto i = lo; i < hi; ++i) {
        result.push_back(per.ts_index->row_indices[i]);
      }
      return result;
    }
    for (const auto ix : per.find(key, 0)) {
      result.push_back(ix);
    }
    return result;
  }

  LearnerFixture fx_;
  const helpers::DataFrame population_;
  const helpers::DataFrame orders_;
  const helpers::DataFrame items_;
  const helpers::DataFrame customers_;
  const helpers::DataFrame comment_words_;
  const helpers::DataFrame decoy_;
  const helpers::Placeholder placeholder_;
};

TEST_F(TableHolderTest, PreparesEveryJoinAndTheTextFields) {
  const helpers::TableHolder holder(params({0, 1, 2}));

  // Two joins and one text-field table of the population.
  ASSERT_EQ(holder.main_tables_.size(), 3u);
  ASSERT_EQ(holder.peripheral_tables_.size(), 3u);
  ASSERT_EQ(holder.subtables_.size(), 3u);
  EXPECT_EQ(holder.propositionalization_,
            (std::vector<bool>{false, true, false}));

  // Main tables: the join's key and time stamp first, over the selected
  // rows (one shared row list).
  const auto& m0 = holder.main_tables_[0];
  EXPECT_EQ(m0.join_keys.at(0).name, "cid");
  EXPECT_EQ(m0.time_stamps.at(0).name, "ts");
  EXPECT_EQ(*m0.rows, (Rows{0, 1, 2}));
  EXPECT_EQ(holder.main_tables_[1].rows.get(), m0.rows.get());
  EXPECT_TRUE(holder.main_tables_[1].time_stamps.empty());
  EXPECT_EQ(holder.main_tables_[2].join_keys.at(0).name, "rowid");
  // No column is copied.
  EXPECT_EQ(m0.numericals.at(0).data_ptr,
            population_.numericals.at(0).data_ptr);

  // Orders: join key cid, time stamps ts and the upper one, indexed with a
  // memory of 15 over the rows of the selected keys a and b (not d).
  const auto& p0 = holder.peripheral_tables_[0];
  EXPECT_EQ(p0.name, "orders");
  EXPECT_EQ(p0.to_schema().time_stamps_, (std::vector<std::string>{"ts", GEN}));
  EXPECT_EQ(names_of(p0.numericals),
            (std::vector<std::string>{"amount", "ts"}));
  ASSERT_TRUE(p0.ts_index);
  EXPECT_EQ(p0.ts_index->memory, 15.0);
  // Only the orders that a window of the selected rows reaches, by key and
  // time stamp: o2 (12) and o6 (31) lie in none, o5 has another key.
  EXPECT_EQ(p0.ts_index->row_indices, (Rows{0, 3, 2}));

  // Population row 0 (a, t = 10) sees (-5, 10]: order 0. Row 1 (b, t = 20)
  // sees (5, 20]: order 2. Row 2 (a, t = 30) sees (15, 30]: order 3, not
  // order 1 (12) nor order 5 (31).
  EXPECT_EQ(matches(holder, 0, 0), (Rows{0}));
  EXPECT_EQ(matches(holder, 0, 1), (Rows{2}));
  EXPECT_EQ(matches(holder, 0, 2), (Rows{3}));

  // Customers: joined on id, lagged targets become numericals.
  const auto& p1 = holder.peripheral_tables_[1];
  EXPECT_EQ(p1.join_keys.at(0).name, "id");
  EXPECT_EQ(names_of(p1.numericals), (std::vector<std::string>{"score"}));
  EXPECT_FALSE(p1.ts_index);
  EXPECT_EQ(matches(holder, 1, 0), (Rows{0}));
  EXPECT_EQ(matches(holder, 1, 1), (Rows{1}));
  EXPECT_EQ(matches(holder, 1, 2), (Rows{0}));

  // The text-field table joins on rowid = rownum; the decoy is left out.
  const auto& p2 = holder.peripheral_tables_[2];
  EXPECT_EQ(p2.name, "population$KELTO_TEXT_FIELDcomment");
  EXPECT_EQ(matches(holder, 2, 0), (Rows{0, 1}));
  EXPECT_EQ(matches(holder, 2, 2), Rows{});
  EXPECT_EQ(helpers::TableHolder::count_text(peripheral(), "population"), 1u);
  EXPECT_EQ(helpers::TableHolder::count_text(peripheral(), "sales"), 1u);
  EXPECT_EQ(helpers::TableHolder::count_text(peripheral(), "orders"), 0u);

  // Orders joins items: a nested holder whose population is orders
  // restricted to the rows of the selected keys (a, b), without time
  // restriction; customers has no joins.
  ASSERT_TRUE(holder.subtables_[0]);
  EXPECT_FALSE(holder.subtables_[1]);
  EXPECT_FALSE(holder.subtables_[2]);
  const auto& nested = *holder.subtables_[0];
  ASSERT_EQ(nested.main_tables_.size(), 1u);
  EXPECT_EQ(*nested.main_tables_[0].rows, (Rows{0, 1, 2, 3, 5}));
  EXPECT_EQ(nested.main_tables_[0].join_keys.at(0).name, "oid");
  EXPECT_EQ(nested.peripheral_tables_.at(0).name, "items");
  EXPECT_FALSE(nested.subtables_.at(0));
  // Order 0 (o1) matches items 0 and 2, order 2 (o3) item 1, order 1 none.
  EXPECT_EQ(matches(nested, 0, 0), (Rows{0, 2}));
  EXPECT_EQ(matches(nested, 0, 2), (Rows{1}));
  EXPECT_EQ(matches(nested, 0, 1), Rows{});
}

TEST_F(TableHolderTest, NestedPopulationWithoutMatchingKeys) {
  // Population row 3 has key c, which orders does not hold.
  const helpers::TableHolder holder(params({3}));
  ASSERT_TRUE(holder.subtables_[0]);
  EXPECT_TRUE(holder.subtables_[0]->main_tables_.at(0).rows->empty());
  EXPECT_TRUE(holder.peripheral_tables_[0].ts_index);
  EXPECT_EQ(holder.peripheral_tables_[0].ts_index->row_indices, Rows{});
}

TEST_F(TableHolderTest, TextIndicesAndFeaturesFollowThePositions) {
  const std::vector<helpers::DataFrame> per = peripheral();
  const helpers::VocabularyContainer vocab(1, 0, population_, per);
  const helpers::WordIndexContainer words(population_, per, vocab);
  const helpers::RowIndexContainer rows(words);

  const auto feature = helpers::Column<double>(
      std::make_shared<const std::vector<double>>(std::vector<double>(4, 1.0)),
      "feature_1");
  const auto sub_feature = helpers::Column<double>(
      std::make_shared<const std::vector<double>>(std::vector<double>(3, 2.0)),
      "sub_feature_1");
  // Features made for the rows of orders and, below it, of items.
  const auto column = [](const size_t _n, const std::string& _name) {
    return std::make_shared<const std::vector<helpers::Column<double>>>(
        std::vector<helpers::Column<double>>{
            helpers::Column<double>(std::make_shared<const std::vector<double>>(
                                        std::vector<double>(_n, 3.0)),
                                    _name)});
  };
  const helpers::FeatureContainer order_features{
      .features = column(6, "order_feature_1"),
      .subcontainers = std::make_shared<
          const std::vector<std::optional<helpers::FeatureContainer>>>(
          std::vector<std::optional<helpers::FeatureContainer>>{
              helpers::FeatureContainer{.features = column(4, "item_feature_1"),
                                        .subcontainers = nullptr}})};
  const helpers::FeatureContainer features{
      .features = std::make_shared<const std::vector<helpers::Column<double>>>(
          std::vector<helpers::Column<double>>{feature}),
      .subcontainers = std::make_shared<
          const std::vector<std::optional<helpers::FeatureContainer>>>(
          std::vector<std::optional<helpers::FeatureContainer>>{
              order_features,
              helpers::FeatureContainer{
                  .features = std::make_shared<
                      const std::vector<helpers::Column<double>>>(
                      std::vector<helpers::Column<double>>{sub_feature}),
                  .subcontainers = nullptr}})};

  const helpers::TableHolder holder(
      params({0, 1, 2, 3}, rows, words, features));
  EXPECT_EQ(holder.main_tables_[0].word_indices, words.population());
  EXPECT_EQ(holder.main_tables_[0].row_indices, rows.population());
  EXPECT_EQ(holder.peripheral_tables_[1].word_indices, words.peripheral()[2]);
  EXPECT_EQ(holder.peripheral_tables_[2].word_indices, words.peripheral()[4]);
  EXPECT_EQ(holder.peripheral_tables_[2].row_indices, rows.peripheral()[4]);
  const auto back = holder.word_indices();
  EXPECT_EQ(back.population(), words.population());
  EXPECT_EQ(back.peripheral().at(1), words.peripheral()[2]);

  // The population's features go to every main table, entry i of the
  // subcontainers to peripheral table i; the nested holder of orders reads
  // entry 0 as its own container: its features are columns of its
  // population, its subcontainer's those of items.
  EXPECT_EQ(names_of(holder.main_tables_[0].numericals),
            (std::vector<std::string>{"age", "feature_1", "ts"}));
  EXPECT_EQ(names_of(holder.main_tables_[2].numericals),
            (std::vector<std::string>{"age", "feature_1", "ts"}));
  EXPECT_EQ(names_of(holder.peripheral_tables_[1].numericals),
            (std::vector<std::string>{"sub_feature_1", "score"}));
  EXPECT_EQ(names_of(holder.peripheral_tables_[0].numericals),
            (std::vector<std::string>{"amount", "order_feature_1", "ts"}));
  const auto& orders = *holder.subtables_[0];
  EXPECT_EQ(names_of(orders.main_tables_[0].numericals),
            (std::vector<std::string>{"amount", "order_feature_1", "ts", GEN}));
  EXPECT_EQ(names_of(orders.peripheral_tables_[0].numericals),
            (std::vector<std::string>{"price", "item_feature_1"}));
  // The nested population is a view of orders: its features are read at
  // the rows of orders.
  const auto& nested = orders.main_tables_[0];
  for (size_t p = 0; p < nested.nrows(); ++p) {
    EXPECT_EQ(nested.numericals[1][p], 3.0);
  }

  // Population words: the empty comment of row 2 reads as null.
  const auto& wi = *words.population().at(0);
  EXPECT_EQ(as_vector(wi.vocabulary()),
            (std::vector<std::string>{"NULL", "cat", "hello", "the", "world"}));
  EXPECT_EQ(std::vector<std::int32_t>(wi.range(2).begin(), wi.range(2).end()),
            std::vector<std::int32_t>{0});
}

TEST_F(TableHolderTest, FailuresOfTheJoins) {
  auto names = peripheral_names();
  names[0] = "other";
  const auto p = params({0});
  const helpers::TableHolderParams bad{.feature_container = std::nullopt,
                                       .colname_modifier = p.colname_modifier,
                                       .peripheral = p.peripheral,
                                       .peripheral_names = names,
                                       .placeholder = p.placeholder,
                                       .population = p.population,
                                       .row_indices = std::nullopt,
                                       .word_indices = std::nullopt};
  EXPECT_EQ(error_of([&] { helpers::TableHolder h(bad); }),
            "Peripheral table named 'orders' not found!");
}

TEST_F(TableHolderTest, WithoutJoins) {
  const helpers::Placeholder lonely({}, {}, {}, "population", {}, {},
                                    {true, false}, {}, {});
  const auto p = params({0, 1});
  const auto make = [&](const std::vector<helpers::DataFrame>& _peripheral) {
    return helpers::TableHolder(helpers::TableHolderParams{
        .feature_container = std::nullopt,
        .colname_modifier = p.colname_modifier,
        .peripheral = _peripheral,
        .peripheral_names = std::vector<std::string>(_peripheral.size(), "x"),
        .placeholder = lonely,
        .population = p.population,
        .row_indices = std::nullopt,
        .word_indices = std::nullopt});
  };
  const auto none = make({orders_, decoy_});
  EXPECT_TRUE(none.main_tables_.empty());
  EXPECT_TRUE(none.peripheral_tables_.empty());
  EXPECT_TRUE(none.subtables_.empty());
  EXPECT_EQ(none.propositionalization_, (std::vector<bool>{true, false}));
  EXPECT_TRUE(none.word_indices().population().empty());

  // Two text-field tables of the population: two positions joining on
  // rowid, without text indices.
  const auto two = make({comment_words_, orders_, comment_words_});
  ASSERT_EQ(two.main_tables_.size(), 2u);
  EXPECT_EQ(two.main_tables_[1].join_keys.at(0).name, "rowid");
  EXPECT_EQ(two.peripheral_tables_.size(), 2u);
  EXPECT_EQ(two.peripheral_tables_[1].name,
            "population$KELTO_TEXT_FIELDcomment");
  EXPECT_TRUE(two.peripheral_tables_[1].word_indices.empty());
  EXPECT_TRUE(two.main_tables_[0].row_indices.empty());
  EXPECT_EQ(two.subtables_.size(), 2u);
  EXPECT_FALSE(two.subtables_[0]);
}

TEST(TableHolderFlagsTest, PadsThePropositionalizationFlags) {
  const auto node = [](const size_t _n, const std::vector<bool>& _flags) {
    std::vector<helpers::Placeholder> joined(
        _n, helpers::Placeholder({}, {}, {}, "A", {}, {}, {}, {}, {}));
    const std::vector<std::string> e(_n, "");
    return helpers::Placeholder(std::vector<bool>(_n, false), joined, e, "P", e,
                                e, _flags, e, e);
  };
  EXPECT_EQ(helpers::TableHolder::parse_propositionalization(
                node(3, {true, true}), 3),
            (std::vector<bool>{true, true, false}));
  EXPECT_EQ(helpers::TableHolder::parse_propositionalization(
                node(3, {true, true, true, true, true}), 3)
                .size(),
            5u);
}

}  // namespace
