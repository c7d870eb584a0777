// The learner data model over data frames that the engine loaded with the
// "DataFrame.read_csv" command and saved with "DataFrame.save".

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "helpers/TableHolder.hpp"
#include "engine/learnerframes/ToImmutable.hpp"
#include "helpers/VocabularyContainer.hpp"
#include "helpers/WordIndexContainer.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"

namespace {

using Rows = std::vector<size_t>;

using kelto::test::array;

class ReadCsvCommandTest : public ::testing::Test {
 protected:
  /// Reads the CSV text with the command, saves the frame with the command,
  /// and loads the saved folder into a learner data frame. The time stamps
  /// of _generated (loaded name -> generated name) are loaded under a name a
  /// user may give and added under the generated name, as the engine's own
  /// adders do; _schema names them by their generated names.
  helpers::DataFrame read(
      const std::string& _name, const std::string& _csv,
      const schema::Schema& _load_schema,
      const std::optional<schema::Schema>& _schema = std::nullopt,
      const std::map<std::string, std::string>& _generated = {}) {
    const auto dir = engine_.root() + "/files";
    std::filesystem::create_directories(dir);
    const auto fname = dir + "/" + _name + ".csv";
    std::ofstream(fname, std::ios::binary) << _csv;

    auto cmd = kelto::test::make_cmd("DataFrame.read_csv", _name);
    cmd->set("fnames_", array({fname}));
    cmd->set("num_lines_read_", 0);
    cmd->set("quotechar_", "\"");
    cmd->set("sep_", ",");
    cmd->set("skip_", 0);
    cmd->set("time_formats_", array({"%Y-%m-%d %H:%M:%S"}));
    cmd->set("append_", false);
    const auto roles = _load_schema.to_json_obj();
    for (const auto& key : roles->getNames()) {
      if (key != "name_") {
        cmd->set(key, roles->get(key));
      }
    }
    EXPECT_EQ(kelto::test::request(engine_.port(), *cmd), "Success!");
    EXPECT_EQ(
        kelto::test::request(engine_.port(),
                             *kelto::test::make_cmd("DataFrame.save", _name)),
        "Success!");

    engine::containers::DataFrame df(_name, categories_, join_keys_, nullptr);
    df.load(engine_.project_dir() + "data/" + _name + "/");
    for (const auto& [loaded, generated] : _generated) {
      auto col = df.float_column(loaded, "time_stamp");
      col.set_name(generated);
      df.add_float_column(col, "time_stamp");
    }
    return engine::learnerframes::to_immutable(
        df, _schema.value_or(_load_schema), true);
  }

  kelto::test::EngineProcess engine_;
  std::shared_ptr<engine::containers::Encoding> categories_ =
      std::make_shared<engine::containers::Encoding>();
  std::shared_ptr<engine::containers::Encoding> join_keys_ =
      std::make_shared<engine::containers::Encoding>();
};

TEST_F(ReadCsvCommandTest, TableHolderOverFramesTheEngineLoaded) {
  const std::string gen = "$KELTO_GENERATED_TSts+1h";
  const auto population = read(
      "population",
      "cid,ts,comment\n"
      "a,2021-01-01 10:00:00,Hello World\n"
      "b,2021-01-01 11:00:00,\n"
      "a,2021-01-01 12:00:00,the cat\n",
      schema::Schema({}, {}, {"cid"}, "", {}, {}, {"comment"}, {"ts"}, {}, {}));
  const auto orders = read("orders",
                           "cid,ts,ts_1h,amount\n"
                           "a,2021-01-01 09:30:00,2021-01-01 10:30:00,1.5\n"
                           "a,2021-01-01 11:30:00,2021-01-01 12:30:00,2.5\n"
                           "b,2021-01-01 10:00:00,2021-01-01 11:00:00,3.5\n"
                           "a,2021-01-01 08:00:00,2021-01-01 09:00:00,4.5\n",
                           schema::Schema({}, {}, {"cid"}, "", {"amount"}, {},
                                          {}, {"ts", "ts_1h"}, {}, {}),
                           schema::Schema({}, {}, {"cid"}, "", {"amount"}, {},
                                          {}, {"ts", gen}, {}, {}),
                           {{"ts_1h", gen}});

  EXPECT_EQ(population.nrows(), 3u);
  EXPECT_EQ(orders.numericals.at(0)[3], 4.5);
  // The empty comment was read as null.
  EXPECT_TRUE(population.text.at(0)[1].is_null());

  const std::vector<std::string> e = {""};
  const helpers::Placeholder placeholder(
      {false}, {helpers::Placeholder({}, {}, {}, "orders", {}, {}, {}, {}, {})},
      {"cid"}, "population", {"cid"}, {"ts"}, {}, {"ts"}, {gen});

  const helpers::TableHolder holder(helpers::TableHolderParams{
      .feature_container = std::nullopt,
      .colname_modifier = [](const std::string& s) { return s; },
      .peripheral = {orders},
      .peripheral_names = {"orders"},
      .placeholder = placeholder,
      .population = helpers::DataFrameView(
          population, std::make_shared<const Rows>(Rows{0, 1, 2})),
      .row_indices = std::nullopt,
      .word_indices = std::nullopt});

  const auto& main = holder.main_tables_.at(0);
  const auto& per = holder.peripheral_tables_.at(0);
  ASSERT_TRUE(per.ts_index);
  EXPECT_EQ(per.ts_index->memory, 3600.0);
  const auto window = [&](const size_t _r) {
    const auto [lo, hi] = per.ts_index->find_range(main.join_keys.at(0)[_r],
                                                   main.time_stamps.at(0)[_r]);
    return Rows(per.ts_index->row_indices.begin() + lo,
                per.ts_index->row_indices.begin() + hi);
  };
  // a at 10:00 sees (09:00, 10:00]: the order at 09:30, not the one at 08:00.
  EXPECT_EQ(window(0), Rows{0});
  // b at 11:00 sees (10:00, 11:00]: the order at 10:00 lies on the edge.
  EXPECT_EQ(window(1), Rows{});
  // a at 12:00 sees (11:00, 12:00]: the order at 11:30.
  EXPECT_EQ(window(2), Rows{1});

  // The vocabulary of the population's comments.
  const helpers::VocabularyContainer vocab(1, 0, population, {orders});
  std::vector<std::string> words;
  for (const auto& w : *vocab.population().at(0)) {
    words.push_back(w.str());
  }
  EXPECT_EQ(words,
            (std::vector<std::string>{"NULL", "cat", "hello", "the", "world"}));
}

}  // namespace
