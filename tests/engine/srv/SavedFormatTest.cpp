// Saved frames and pipelines name the format they were written in. A build
// refuses a later format than it reads, by name, before it reads anything,
// and reads one without a number (as earlier builds wrote them) as before.

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/OneJoinPipeline.hpp"
#include "support/TextChecks.hpp"

namespace {

namespace fs = std::filesystem;
using kelto::test::array;
using kelto::test::Connection;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;

// Takes the bytes as they are, so a trailing newline counts in comparisons. A file that cannot be
// opened reads as an empty string, with no error.
std::string read(const fs::path& _path) {
  std::ifstream in(_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates, so a shorter text leaves no tail of the old one. The temporary stream closes at the
// end of the statement, which puts the text in the file before the next request makes the engine
// read it.
void write(const fs::path& _path, const std::string& _text) {
  std::ofstream(_path, std::ios::binary | std::ios::trunc) << _text;
}

// Sends the command and then the data over one connection; the single reply comes after both. It
// returns void because ASSERT_EQ needs that, and a failure ends just this function, not its
// caller.
void load_frame(const int _port, const std::string& _name,
                const std::string& _columns,
                const std::vector<std::string>& _join_keys,
                const std::vector<std::string>& _numerical,
                const std::vector<std::string>& _targets) {
  Connection conn(_port);
  auto cmd = make_cmd("DataFrame.from_json", _name);
  cmd->set("append_", false);
  cmd->set("time_formats_", array({"%Y-%m-%d %H:%M"}));
  cmd->set("join_keys_", array(_join_keys));
  cmd->set("numerical_", array(_numerical));
  cmd->set("targets_", array(_targets));
  for (const auto key : {"categorical_", "text_", "time_stamps_",
                         "unused_floats_", "unused_strings_"}) {
    cmd->set(key, array({}));
  }
  conn.send_command(*cmd);
  conn.send_string(_columns);
  ASSERT_EQ(conn.recv_reply(), "Success!");
}

/// The frames of a pipeline: keys that repeat in the peripheral table, one
/// key that appears once, a missing number.
void load_frames(const int _port) {
  std::string ids = "[";
  std::string ys = "[";
  // Keys "k0" to "k39", one row each; row 7 has y = 2.5 (7 % 5, then ".5").
  for (int i = 0; i < 40; ++i) {
    ids += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\"";
    ys += std::string(i ? "," : "") + std::to_string(i % 5) + ".5";
  }
  load_frame(_port, "population",
             R"({"id": )" + ids + R"(], "y": )" + ys + "]}", {"id"}, {}, {"y"});
  std::string pids = "[";
  std::string xs = "[";
  // 121 rows over 40 keys: "k0" gets four (rows 0, 40, 80 and 120), the others three. Row 4 has a
  // null x, as has each ninth row after it; row 14 has 1.25.
  for (int i = 0; i < 121; ++i) {
    pids += std::string(i ? "," : "") + "\"k" + std::to_string(i % 40) + "\"";
    xs += std::string(i ? "," : "") +
          (i % 9 == 4 ? std::string("null") : std::to_string(i % 13) + ".25");
  }
  load_frame(_port, "peripheral",
             R"({"id": )" + pids + R"(], "x": )" + xs + "]}", {"id"}, {"x"},
             {});
}

/// Fits and saves the pipeline "p" and saves the frame "population".
void fit_and_save(const int _port) {
  // A failed assertion in here does not stop this function, but it stays recorded for the
  // HasFatalFailure() checks in the tests.
  load_frames(_port);
  const auto definition = kelto::test::one_join_pipeline("p");
  ASSERT_EQ(request(_port, *parse_object(definition)), "Success!");
  const auto fit = request_all(
      _port, *kelto::test::with_frames(make_cmd("Pipeline.fit", "p"),
                                       "population", {"peripheral"}));
  // back() on an empty vector is undefined, so this has to come first. The last reply tells
  // whether the fit succeeded.
  ASSERT_FALSE(fit.empty());
  ASSERT_EQ(fit.back(), "Trained pipeline.");
  ASSERT_EQ(request(_port, *make_cmd("Pipeline.save", "p")), "Success!");
  ASSERT_EQ(request(_port, *make_cmd("DataFrame.save", "population")),
            "Success!");
}

/// "pipeline.json" with its format number replaced by _format (removed
/// when empty).
std::string with_format(const std::string& _json, const std::string& _format) {
  const std::string key = "\"format_\":";
  const auto at = _json.find(key);
  if (at == std::string::npos) return _json;
  auto end = _json.find_first_of(",}", at);
  // The old comma goes with the old number; otherwise removing the key would leave a stray comma.
  if (end != std::string::npos && _json[end] == ',') ++end;
  return _json.substr(0, at) + (_format.empty() ? "" : key + _format + ",") +
         _json.substr(end);
}

TEST(SavedFormat, ALaterFrameOrPipelineIsRefusedByNameAndAnUnnumberedOneLoads) {
  EngineProcess engine;
  const int port = engine.port();
  fit_and_save(port);
  // An ASSERT in a helper returns from the helper alone, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  const fs::path project = engine.project_dir();
  const auto pipeline_json = project / "pipelines/p/pipeline.json";
  const auto frame_format = project / "data/population/format.txt";

  // This build names its own format.
  const auto saved = read(pipeline_json);
  // Also guards the cases below: without this key, with_format would change nothing.
  EXPECT_NE(saved.find("\"format_\":2"), std::string::npos) << saved;
  EXPECT_EQ(read(frame_format), "2");

  // The stamp goes into both files. The answer is "Success!" or the part of the message that
  // follows the object's name, which is the same for frame and pipeline.
  struct Case {
    std::string stamp;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"3",
       "saved by a newer Kelto (format 3); this build reads formats up to 2."},
      {"41",
       "saved by a newer Kelto (format 41); this build reads formats up to "
       "2."},
      {"2", "Success!"},
      {"1", "Success!"},
      // Written by a build before the numbers.
      {"", "Success!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("format " + (c.stamp.empty() ? "none" : c.stamp));
    // Starts from the saved text each time, so no case builds on the edit of the one before.
    write(pipeline_json, with_format(saved, c.stamp));
    if (c.stamp.empty()) {
      // No file at all stands for a frame without a number; an empty format.txt is refused, as the
      // next test shows.
      fs::remove(frame_format);
    } else {
      // One newline after the number is accepted: "2\n" loads.
      write(frame_format, c.stamp + "\n");
    }
    const auto pipeline = request(port, *make_cmd("Pipeline.load", "p"));
    const auto frame = request(port, *make_cmd("DataFrame.load", "population"));
    if (c.answer == "Success!") {
      EXPECT_EQ(pipeline, "Success!");
      EXPECT_EQ(frame, "Success!");
      continue;
    }
    EXPECT_EQ(pipeline, "Could not load the pipeline 'p': " + c.answer);
    EXPECT_EQ(frame, "Could not load the data frame 'population': " + c.answer);
  }
}

// A format number that is none is refused before anything is read, naming
// the file that holds it and what to do; the frame or pipeline in memory
// stays.
TEST(SavedFormat, AFormatThatIsNoNumberIsRefusedNamingItsFile) {
  EngineProcess engine;
  const int port = engine.port();
  fit_and_save(port);
  if (HasFatalFailure()) return;
  const fs::path project = engine.project_dir();
  // Kept as strings because the expected messages quote these paths character for character.
  const auto pipeline_json = (project / "pipelines/p/pipeline.json").string();
  const auto frame_format = (project / "data/population/format.txt").string();
  const auto saved = read(pipeline_json);
  const std::string to_do =
      ", which is no format number (a positive whole number). Write there "
      "the format of the build that saved ";

  // The stamp is what gets written, and shown is how the message renders it: a newline appears as
  // \x0a, even at the end of the text.
  struct Case {
    std::string stamp;
    std::string shown;
  };
  // Each as format.txt holds it, and as the pipeline's "format_".
  const std::vector<Case> frame_cases = {
      {"2\n3", "holds '2\\x0a3'"},
      {"2\n3\n", "holds '2\\x0a3\\x0a'"},
      {"", "holds ''"},
      {"two", "holds 'two'"},
      {"0", "holds '0'"},
  };
  for (const auto& c : frame_cases) {
    SCOPED_TRACE("format.txt '" + c.stamp + "'");
    write(frame_format, c.stamp);
    EXPECT_EQ(request(port, *make_cmd("DataFrame.load", "population")),
              "Could not load the data frame 'population': '" + frame_format +
                  "' " + c.shown + to_do +
                  "the frame (this build writes 2), or save the frame again "
                  "with that build.");
  }
  // These stamps are JSON source: "2\n3" in quotes is a string whose escape becomes a real newline
  // when parsed. Strings are shown in quotes, numbers and booleans bare. An empty stamp has no
  // place here, as it would remove the key.
  const std::vector<Case> pipeline_cases = {
      {"null", "is null"},        {"\"2\\n3\"", "holds '2\\x0a3'"},
      {"\"two\"", "holds 'two'"}, {"2.5", "holds 2.5"},
      {"true", "holds true"},     {"0", "holds 0"},
  };
  for (const auto& c : pipeline_cases) {
    SCOPED_TRACE("\"format_\": " + c.stamp);
    write(pipeline_json, with_format(saved, c.stamp));
    EXPECT_EQ(request(port, *make_cmd("Pipeline.load", "p")),
              "Could not load the pipeline 'p': the key \"format_\" of '" +
                  pipeline_json + "' " + c.shown + to_do +
                  "the pipeline (this build writes 2), or save the pipeline "
                  "again with that build.");
  }
  // What was in memory is still there.
  EXPECT_EQ(request(port, *make_cmd("DataFrame.nrows", "population")),
            "Found!");
  // With the valid numbers back, both load again, so the refusals above came from the stamps and
  // not from other damage to the files.
  write(frame_format, "2");
  write(pipeline_json, saved);
  EXPECT_EQ(request(port, *make_cmd("DataFrame.load", "population")),
            "Success!");
  EXPECT_EQ(request(port, *make_cmd("Pipeline.load", "p")), "Success!");
}

}  // namespace
