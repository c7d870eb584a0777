// Tests of view check n rows: compares the frames an expression names.

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/communication/Logger.hpp"
#include "engine/communication/Monitor.hpp"
#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/DatabaseManager.hpp"
#include "support/TextChecks.hpp"
#include "fct/Ref.hpp"
#include "multithreading/ReadWriteLock.hpp"

namespace {

using engine::containers::DataFrame;
using engine::containers::Encoding;
using kelto::test::error_of;
using kelto::test::parse_object;

// Calls check_nrows() directly on a manager put together by hand, without a running engine. The
// call takes an expression plus the name and row count of a frame met before ("" and 0 for none)
// and returns the row count with a flag that tells whether a frame was found. Differing counts are
// reported as an error.
TEST(ViewCheckNrows, ComparesTheFramesAnExpressionNames) {
  // The database handler keeps its default connection in the project folder.
  const auto root = std::filesystem::temp_directory_path() /
                    ("kelto-view-check-" + std::to_string(::getpid()));
  // Has to match all_projects_directory_ and project_ below, and to exist before the
  // DatabaseManager is made. The process id in the name keeps test processes running at the same
  // time apart.
  std::filesystem::create_directories(root / "p");
  engine::config::Options options;
  options.all_projects_directory_ = root.string() + "/";
  options.project_ = "p";
  const auto monitor =
      fct::Ref<const engine::communication::Monitor>::make(options);
  const auto logger =
      fct::Ref<const engine::communication::Logger>::make(monitor.ptr());
  const auto categories = fct::Ref<Encoding>::make();
  const auto join_keys = fct::Ref<Encoding>::make();
  const auto data_frames = fct::Ref<std::map<std::string, DataFrame>>::make();

  // "ten" and "ten2" have equal counts under different names, so the first check shows that the
  // counts are compared and not the names.
  for (const auto& [name, n] : std::map<std::string, std::size_t>{
           {"ten", 10}, {"twenty", 20}, {"ten2", 10}}) {
    DataFrame df(name, categories.ptr(), join_keys.ptr(), nullptr);
    df.add_float_vectors({"x"}, {std::make_shared<std::vector<double>>(n, 1.0)},
                         "numerical");
    data_frames->emplace(name, df);
  }

  const engine::handlers::DataFrameManagerParams params{
      categories,
      fct::Ref<engine::handlers::DatabaseManager>::make(logger, monitor,
                                                        options),
      data_frames,
      join_keys,
      logger,
      monitor,
      options,
      fct::Ref<multithreading::ReadWriteLock>::make()};

  const engine::handlers::DataFrameManager manager(params);

  const auto same = parse_object(
      R"({"operand1_": {"df_name_": "ten"}, "operand2_": {"df_name_": "ten2"}})");
  EXPECT_EQ(manager.check_nrows(*same, "", 0),
            std::make_pair(std::uint64_t(10), true));

  // An operand that names no frame leaves the count at 0 and the flag at false, which is no error.
  const auto none = parse_object(R"({"operand1_": {"value_": 1}})");
  EXPECT_EQ(manager.check_nrows(*none, "", 0),
            std::make_pair(std::uint64_t(0), false));

  // "ten" with 10 rows is passed in as the frame met before, so a single name in the expression is
  // enough for a conflict.
  EXPECT_EQ(error_of([&] {
              manager.check_nrows(*parse_object(R"({"df_name_": "twenty"})"),
                                  "ten", 10);
            }),
            "Cannot execute binary operation: 'ten' has 10 rows, but 'twenty' "
            "has 20 rows.");
  EXPECT_EQ(error_of([&] {
              manager.check_nrows(*parse_object(R"({"df_name_": ""})"), "", 0);
            }),
            "df_name_ cannot be an empty string!");
  // The element 1 is not an object and so cannot be an aggregation.
  EXPECT_EQ(error_of([&] {
              manager.check_nrows(*parse_object(R"({"aggregations_": [1]})"),
                                  "", 0);
            }),
            "Could not parse aggregations!");

  // The checks above are EXPECTs, which do not leave the body, so the folder is removed even after
  // a failed comparison.
  std::filesystem::remove_all(root);
}

}  // namespace
