// Black-box tests of the data-frame commands on CSV files and of the
// project's data-frame persistence, through the engine's TCP protocol.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/TextChecks.hpp"

namespace {

using kelto::test::saved_not_loaded;

namespace fs = std::filesystem;
using kelto::test::Connection;
using kelto::test::EngineProcess;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;

using kelto::test::array;

// Drives an engine process over TCP and checks three things: its replies, the files it writes
// under its project folder, and what its monitor receives. Input files are written below the
// engine's root, a command is built as a JSON object with the keys it needs, and request or
// request_all sends it and returns the answer. Row counts and pages of the frame are then fetched
// with further commands, so the engine's state is seen only from outside. Steps inside a test
// build on the frames and files left by earlier steps, so their order matters.
template <class Ptr>
std::string json_text(const Ptr& _ptr) {
  std::ostringstream stream;
  _ptr->stringify(stream);
  return stream.str();
}

// Binary mode keeps zero bytes and line ends as they are on disk, which the byte comparisons of
// saved columns need. A file that cannot be opened gives an empty string, so it shows up as a
// failed comparison.
std::string read_file(const std::string& _fname) {
  std::ifstream in(_fname, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tests fill this by position, so the order of the members matters. Roles{{"c"}, {}, {"n"},
// {}, {}, {}, {}, {"s"}} makes c categorical, n numerical and s an unused string. All members have
// the same type, so reordering them would compile and silently change the roles in those tests.
struct Roles {
  std::vector<std::string> categorical, join_keys, numerical, targets, text,
      time_stamps, unused_floats, unused_strings;
};

/// The schema keys of a command.
void set_roles(Poco::JSON::Object* _cmd, const Roles& _roles) {
  // A role without columns is still sent, as an empty array, so the command carries all eight
  // keys.
  _cmd->set("categorical_", array(_roles.categorical));
  _cmd->set("join_keys_", array(_roles.join_keys));
  _cmd->set("numerical_", array(_roles.numerical));
  _cmd->set("targets_", array(_roles.targets));
  _cmd->set("text_", array(_roles.text));
  _cmd->set("time_stamps_", array(_roles.time_stamps));
  _cmd->set("unused_floats_", array(_roles.unused_floats));
  _cmd->set("unused_strings_", array(_roles.unused_strings));
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own engine and
// sees no frames of another test.
class FramesCsvTest : public testing::Test {
 protected:
  FramesCsvTest() {
    dir_ = engine_.root() + "/files";
    fs::create_directories(dir_);
  }

  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the name is returned. The engine therefore reads the full content. Writing the
  // same name again replaces the file.
  std::string write(const std::string& _name, const std::string& _content) {
    const auto fname = dir_ + "/" + _name;
    std::ofstream(fname, std::ios::binary) << _content;
    return fname;
  }

  // Fills in every key with a usable default. Tests for special cases overwrite or remove single
  // keys on the returned object before sending it.
  Poco::JSON::Object::Ptr read_csv_cmd(const std::string& _name,
                                       const std::vector<std::string>& _files,
                                       const Roles& _roles,
                                       bool _append = false) {
    auto cmd = make_cmd("DataFrame.read_csv", _name);
    cmd->set("fnames_", array(_files));
    // With 0 the number of rows is not limited: people.csv gives its 3 rows and the large file of
    // the concurrency test its 20000.
    cmd->set("num_lines_read_", 0);
    cmd->set("quotechar_", "\"");
    cmd->set("sep_", ",");
    cmd->set("skip_", 0);
    // Both formats are needed by people.csv: "2021-01-05 10:20:30" fits the first, while
    // "2021-01-06" has no time of day and fits only the second.
    cmd->set("time_formats_", array({"%Y-%m-%d %H:%M:%S", "%Y-%m-%d"}));
    cmd->set("append_", _append);
    set_roles(cmd.get(), _roles);
    return cmd;
  }

  std::string cmd(const std::string& _type, const std::string& _name) {
    return request(engine_.port(), *make_cmd(_type, _name));
  }

  // For commands that answer with more than one string, such as a status followed by the payload.
  // DataFrame.nrows, for example, sends "Found!" and then "3".
  std::vector<std::string> cmd_all(const std::string& _type,
                                   const std::string& _name,
                                   Poco::JSON::Object::Ptr _extra = nullptr) {
    return request_all(engine_.port(), *make_cmd(_type, _name, _extra));
  }

  // Gives the count as text when the reply is "Found!" plus a number, and otherwise the first
  // reply, which is the error text. One comparison can thus check either a count such as "3" or a
  // message such as "'missing' not found. ". No reply at all gives an empty string.
  std::string nrows(const std::string& _name) {
    const auto replies = cmd_all("DataFrame.nrows", _name);
    if (replies.size() == 2 && replies[0] == "Found!") {
      return replies[1];
    }
    return replies.empty() ? "" : replies[0];
  }

  // The default page of 100 rows holds the small frames of these tests completely, so two frames
  // can be compared through a single page.
  Poco::JSON::Object::Ptr content(const std::string& _name, int _start = 0,
                                  int _length = 100) {
    Poco::JSON::Object::Ptr extra = new Poco::JSON::Object();
    extra->set("draw_", 7);
    extra->set("start_", _start);
    extra->set("length_", _length);
    return parse_object(request(
        engine_.port(), *make_cmd("DataFrame.get_content", _name, extra)));
  }

  // The local static is built once, and C++ makes that first initialisation thread-safe. This
  // matters because the concurrency test calls the function from several threads.
  static const Roles& people_roles() {
    static const Roles roles = {{"city"}, {"id"}, {"age"}, {"y"},
                                {"note"}, {"ts"}, {},      {}};
    return roles;
  }

  // The rows cover the special cases: both time formats, an empty time stamp, an empty age, the
  // text NULL and a comma inside quotes. The id a1 and the city Berlin occur twice. The save test
  // relies on 31.5 being the first age and Berlin the first city, so changing the rows means
  // changing its expected bytes.
  std::string people_csv() {
    return write("people.csv",
                 "id,ts,city,age,y,note\n"
                 "a1,2021-01-05 10:20:30,Berlin,31.5,1,hello\n"
                 "a2,2021-01-06,Paris,,0,NULL\n"
                 "a1,,Berlin,40,1,\"with, comma\"\n");
  }

  EngineProcess engine_;
  std::string dir_;
};

// ----------------------------------------------------------------------------

TEST_F(FramesCsvTest, ReadCsvLoadsPostsAndPagesInDisplayOrder) {
  const auto fname = people_csv();
  EXPECT_EQ(
      request(engine_.port(), *read_csv_cmd("people", {fname}, people_roles())),
      "Success!");
  // This must be a fatal check, because back() on an empty list of received posts would be
  // undefined behaviour.
  ASSERT_TRUE(engine_.monitor()->wait_for("postdataframe"));
  EXPECT_NE(
      engine_.monitor()->received("postdataframe").back().body.find("people"),
      std::string::npos);

  EXPECT_EQ(nrows("people"), "3");

  const auto page = content("people");
  // The reply repeats the draw_ value that content() sent.
  EXPECT_EQ(page->getValue<int>("draw"), 7);
  EXPECT_EQ(page->getValue<int>("recordsTotal"), 3);
  const auto data = page->getArray("data");
  ASSERT_EQ(data->size(), 3u);
  // Whole rows are searched as text, so these checks do not depend on the column in which a value
  // stands.
  const auto row0 = json_text(data->getArray(0));
  const auto row1 = json_text(data->getArray(1));
  const auto row2 = json_text(data->getArray(2));
  EXPECT_NE(row0.find("2021-01-05 10:20:30"), std::string::npos) << row0;
  EXPECT_NE(row0.find("Berlin"), std::string::npos) << row0;
  EXPECT_NE(row1.find("2021-01-06"), std::string::npos) << row1;
  EXPECT_NE(row1.find("NULL"), std::string::npos) << row1;
  EXPECT_NE(row2.find("with, comma"), std::string::npos) << row2;
  // Only the time stamp is empty in this row, so NULL here must be the display of a missing value.
  // In the row before it, the note itself reads NULL and the age is empty too.
  EXPECT_NE(row2.find("NULL"), std::string::npos) << row2;

  // A page past the first row.
  const auto second = content("people", 2, 5);
  // Of 3 rows, a page that starts at 2 has just one left, although 5 were asked for.
  EXPECT_EQ(second->getArray("data")->size(), 1u);

  EXPECT_EQ(nrows("missing"), "'missing' not found. ");
}

// ----------------------------------------------------------------------------

TEST_F(FramesCsvTest, InspectionCommands) {
  ASSERT_EQ(request(engine_.port(),
                    *read_csv_cmd("people", {people_csv()}, people_roles())),
            "Success!");

  const auto text = cmd("DataFrame.get_string", "people");
  EXPECT_NE(text.find("Berlin"), std::string::npos) << text;

  Poco::JSON::Object::Ptr html_keys = new Poco::JSON::Object();
  html_keys->set("max_rows_", 10);
  html_keys->set("border_", 1);
  const auto html = cmd_all("DataFrame.get_html", "people", html_keys);
  ASSERT_EQ(html.size(), 2u);
  EXPECT_EQ(html[0], "Success!");
  EXPECT_NE(html[1].find("<table"), std::string::npos);

  const auto summary = parse_object(cmd("DataFrame.summarize", "people"));
  EXPECT_EQ(summary->getValue<std::string>("name_"), "people");

  const auto nbytes = cmd_all("DataFrame.nbytes", "people");
  ASSERT_EQ(nbytes.size(), 2u);
  EXPECT_EQ(nbytes[0], "Found!");
  // The size arrives as text. stoull throws if it does not start with a number, which also fails
  // the test.
  EXPECT_GT(std::stoull(nbytes[1]), 0u);

  const auto last_change = cmd_all("DataFrame.last_change", "people");
  ASSERT_EQ(last_change.size(), 2u);
  EXPECT_EQ(last_change[0], "Success!");
  EXPECT_FALSE(last_change[1].empty());

  const auto refreshed = parse_object(cmd("DataFrame.refresh", "people"));
  EXPECT_NE(json_text(refreshed), "");
  EXPECT_NE(json_text(refreshed).find("city"), std::string::npos);

  // Removing a column, then freezing.
  Poco::JSON::Object::Ptr remove_keys = new Poco::JSON::Object();
  // For this command the name passed to make_cmd is the column, and the frame goes into df_name_.
  // The same keys serve all three removals below.
  remove_keys->set("df_name_", "people");
  EXPECT_EQ(request(engine_.port(),
                    *make_cmd("DataFrame.remove_column", "note", remove_keys)),
            "Success!");
  EXPECT_EQ(request(engine_.port(),
                    *make_cmd("DataFrame.remove_column", "nope", remove_keys)),
            "Could not remove column. Column named 'nope' not found.");

  EXPECT_EQ(cmd("DataFrame.freeze", "people"), "Success!");
  // Freezing a frame that is already frozen succeeds as well.
  EXPECT_EQ(cmd("DataFrame.freeze", "people"), "Success!");
  const auto frozen =
      request(engine_.port(),
              *make_cmd("DataFrame.remove_column", "city", remove_keys));
  EXPECT_NE(frozen.find("frozen"), std::string::npos) << frozen;
  // The categorical list still holds its one column, city, so the refused removal changed nothing.
  EXPECT_EQ(parse_object(cmd("DataFrame.refresh", "people"))
                ->getArray("categorical")
                ->size(),
            1u);
}

// ----------------------------------------------------------------------------

TEST_F(FramesCsvTest, ReadCsvKeysAndFailures) {
  // Separator, quote character, skip and number of lines; given names.
  const auto semicolons = write("semi.csv",
                                "junk line\n"
                                "'x;1';1.5;u\n"
                                "'y';2.5;v\n"
                                "'z';3.5;w\n");
  auto cmd1 = read_csv_cmd("semi", {semicolons},
                           Roles{{"c"}, {}, {"n"}, {}, {}, {}, {}, {"s"}});
  // With the names given, the file needs no header and the first line after the skipped one is
  // already data.
  cmd1->set("colnames_", array({"c", "n", "s"}));
  cmd1->set("sep_", ";");
  cmd1->set("quotechar_", "'");
  cmd1->set("skip_", 1);
  // Three data lines follow the junk line, and the limit of 2 leaves out the one with 'z'. No
  // header line counts towards the limit here.
  cmd1->set("num_lines_read_", 2);
  EXPECT_EQ(request(engine_.port(), *cmd1), "Success!");
  EXPECT_EQ(nrows("semi"), "2");
  const auto row = json_text(content("semi")->getArray("data")->getArray(0));
  // The separator inside the quotes belongs to the value. Without quote handling, the first line
  // would split into four fields instead of three.
  EXPECT_NE(row.find("x;1"), std::string::npos) << row;

  // Appending the rows of a second file; the time stamps and the unused
  // columns take their roles.
  const auto fname = people_csv();
  EXPECT_EQ(
      request(engine_.port(), *read_csv_cmd("people", {fname}, people_roles())),
      "Success!");
  // The file is listed twice and appended to the loaded frame, which gives 3 + 2 * 3 = 9 rows.
  // Repeated rows are kept.
  EXPECT_EQ(request(engine_.port(), *read_csv_cmd("people", {fname, fname},
                                                  people_roles(), true)),
            "Success!");
  EXPECT_EQ(nrows("people"), "9");

  // A frame with other columns cannot be appended; the stored frame keeps
  // its rows.
  const auto other = write("other.csv", "q\n1\n");
  const auto refused =
      request(engine_.port(),
              *read_csv_cmd("people", {other},
                            Roles{{}, {}, {"q"}, {}, {}, {}, {}, {}}, true));
  EXPECT_NE(refused, "Success!");
  EXPECT_EQ(nrows("people"), "9");

  // A missing column names the file and the column.
  const auto missing =
      request(engine_.port(),
              *read_csv_cmd("bad", {fname},
                            Roles{{"nocol"}, {}, {}, {}, {}, {}, {}, {}}));
  EXPECT_NE(missing.find(fname), std::string::npos) << missing;
  EXPECT_NE(missing.find("nocol"), std::string::npos) << missing;

  // A short line fails the load and names the line.
  const auto short_line = write("short.csv", "a,b,c\n1,2,3\n4,5\n");
  const auto failed = request(
      engine_.port(),
      *read_csv_cmd("short", {short_line},
                    Roles{{}, {}, {"a", "b", "c"}, {}, {}, {}, {}, {}}));
  EXPECT_NE(failed.find("Corrupted line: 3. Expected 3 fields, saw 2."),
            std::string::npos)
      << failed;
  // The good line before the short one is not kept as a partial frame.
  EXPECT_EQ(nrows("short"), "'short' not found. ");

  // A missing key fails before anything happens.
  auto no_fnames = read_csv_cmd("x", {fname}, people_roles());
  // Removing one key from an otherwise complete command makes sure that the error can only be
  // about that key.
  no_fnames->remove("fnames_");
  EXPECT_EQ(request(engine_.port(), *no_fnames),
            "DataFrame.read_csv: missing key 'fnames_'.");
  auto no_append = read_csv_cmd("x", {fname}, people_roles());
  no_append->remove("append_");
  EXPECT_EQ(request(engine_.port(), *no_append),
            "DataFrame.read_csv: missing key 'append_'.");
}

// ----------------------------------------------------------------------------

TEST_F(FramesCsvTest, ToCsvWritesBatchesAndRoundTrips) {
  // Each row tests something for the export: a comma and doubled quotes inside values, multi-byte
  // UTF-8, a semicolon that is not the separator, empty fields, and numbers that are very large,
  // very small or negative.
  const auto source = write("tricky.csv",
                            "k,x,t,u\n"
                            "\"a,b\",1.25,\"say \"\"hi\"\"\",0.1\n"
                            "Grüße,-2,東京 🙂,123456789012\n"
                            "c;d,0.1,plain,\n"
                            "e,3,,1e300\n"
                            "f,1e-7,x,-0.000123\n");
  const Roles roles{{"k"}, {}, {"x"}, {}, {}, {}, {"u"}, {"t"}};
  ASSERT_EQ(request(engine_.port(), *read_csv_cmd("tricky", {source}, roles)),
            "Success!");

  Poco::JSON::Object::Ptr keys = new Poco::JSON::Object();
  keys->set("fname_", dir_ + "/out");
  // Five rows in batches of 2 make three files with 2, 2 and 1 rows, numbered from 00001.
  keys->set("batch_size_", 2);
  keys->set("quotechar_", "\"");
  keys->set("sep_", ",");
  EXPECT_EQ(
      request(engine_.port(), *make_cmd("DataFrame.to_csv", "tricky", keys)),
      "Success!");

  std::vector<std::string> batches;
  for (const auto* suffix : {"-00001.csv", "-00002.csv", "-00003.csv"}) {
    const auto path = dir_ + "/out" + suffix;
    ASSERT_TRUE(fs::exists(path)) << path;
    batches.push_back(path);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/out-00004.csv"));
  const auto first = read_file(batches[0]);
  // The exported columns are in a different order from the source, which has k,x,t,u. The unused
  // float u comes before the unused string t.
  EXPECT_EQ(first.substr(0, first.find('\n')), "k,x,u,t");
  EXPECT_NE(first.find("\"a,b\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"say \"\"hi\"\"\""), std::string::npos) << first;

  // A batch size of 0 writes everything into one file, whose name has no number.
  keys->set("batch_size_", 0);
  EXPECT_EQ(
      request(engine_.port(), *make_cmd("DataFrame.to_csv", "tricky", keys)),
      "Success!");
  ASSERT_TRUE(fs::exists(dir_ + "/out.csv"));

  // Numbers keep their full precision.
  const auto single = read_file(dir_ + "/out.csv");
  // These are the forms the export writes, not those of the source: 1e300 comes out as 1e+300 and
  // 1e-7 as 1e-07.
  for (const auto* number :
       {"123456789012", "1e+300", "-0.000123", "1e-07", "0.1"}) {
    EXPECT_NE(single.find(number), std::string::npos) << number << "\n"
                                                      << single;
  }

  // Reading the export back gives the same content.
  ASSERT_EQ(request(engine_.port(),
                    *read_csv_cmd("again", {dir_ + "/out.csv"}, roles)),
            "Success!");
  // The batches are passed in the order of their numbers, so their rows line up with the original
  // again.
  ASSERT_EQ(request(engine_.port(), *read_csv_cmd("batched", batches, roles)),
            "Success!");
  // Comparing the JSON text covers the values, the row order and the column order at once. Reading
  // all three frames with the same roles keeps the column order comparable.
  const auto original = json_text(content("tricky")->getArray("data"));
  EXPECT_EQ(json_text(content("again")->getArray("data")), original);
  EXPECT_EQ(json_text(content("batched")->getArray("data")), original);
  EXPECT_NE(original.find("Grüße"), std::string::npos) << original;
  // The backslashes are part of the searched text, because JSON escapes the quotes inside a
  // string.
  EXPECT_NE(original.find("say \\\"hi\\\""), std::string::npos) << original;

  // A frame without rows writes no file.
  const auto header_only = write("header_only.csv", "k,x,u,t\n");
  ASSERT_EQ(
      request(engine_.port(), *read_csv_cmd("empty", {header_only}, roles)),
      "Success!");
  EXPECT_EQ(nrows("empty"), "0");
  // batch_size_ is still 0 from above, so a file would be called empty.csv, and the same goes for
  // bad.csv below. With another batch size, both checks for absence would look for the wrong name.
  keys->set("fname_", dir_ + "/empty");
  EXPECT_EQ(
      request(engine_.port(), *make_cmd("DataFrame.to_csv", "empty", keys)),
      "Success!");
  EXPECT_FALSE(fs::exists(dir_ + "/empty.csv"));

  // A bad separator leaves no file behind.
  keys->set("sep_", ";;");
  keys->set("fname_", dir_ + "/bad");
  EXPECT_EQ(
      request(engine_.port(), *make_cmd("DataFrame.to_csv", "tricky", keys)),
      "The separator must consist of exactly one character!");
  EXPECT_FALSE(fs::exists(dir_ + "/bad.csv"));
}

// ----------------------------------------------------------------------------

TEST_F(FramesCsvTest, SaveLoadAfterRestartAndDelete) {
  ASSERT_EQ(request(engine_.port(),
                    *read_csv_cmd("people", {people_csv()}, people_roles())),
            "Success!");
  // Taken before saving, this is the reference for the content after the restart and after other
  // loads.
  const auto before = json_text(content("people")->getArray("data"));

  EXPECT_EQ(cmd("DataFrame.save", "people"), "Success!");

  const auto folder = engine_.project_dir() + "data/people/";
  EXPECT_TRUE(fs::exists(folder + "frozen.txt"));
  EXPECT_TRUE(fs::exists(folder + "last_change.txt"));
  // The flag is stored as plain text, without a line end.
  EXPECT_EQ(read_file(folder + "frozen.txt"), "false");

  // A column file: the big-endian row count, the big-endian values, then the
  // name and the unit, each after its big-endian length.
  const auto age = read_file(folder + "numerical_0");
  // The sum is 51 bytes: 8 for the row count, 24 for three values, 8 for the length of the name, 3
  // for "age" and 8 for the length of the empty unit.
  ASSERT_EQ(age.size(), 8u + 3 * 8 + 8 + 3 + 8);
  // The length must be given, because a string built from the literal alone would end at the first
  // zero byte.
  EXPECT_EQ(age.substr(0, 8), std::string("\0\0\0\0\0\0\0\x03", 8));
  // 31.5 is 1.96875 * 2^4. The biased exponent is 1023 + 4 = 0x403 and the fraction starts with
  // 0xF8, which gives the bytes 40 3F 80 followed by zeros.
  EXPECT_EQ(age.substr(8, 8),
            std::string("\x40\x3f\x80\0\0\0\0\0", 8));  // 31.5
  // The name starts after 8 + 24 = 32 bytes. The literal is split because the "a" of "age" is a
  // hex digit and would otherwise become part of the \x03 escape.
  EXPECT_EQ(age.substr(32, 11), std::string("\0\0\0\0\0\0\0\x03"
                                            "age",
                                            11));
  EXPECT_TRUE(fs::exists(folder + "categorical_0"));
  EXPECT_TRUE(fs::exists(folder + "join_key_0"));
  EXPECT_TRUE(fs::exists(folder + "target_0"));
  EXPECT_TRUE(fs::exists(folder + "text_0"));
  EXPECT_TRUE(fs::exists(folder + "time_stamp_0"));

  // Only a frame that a pipeline built has a build history.
  EXPECT_FALSE(fs::exists(folder + "build_history.json"));
  // The encodings lie in the project folder itself, outside the folder of the frame.
  EXPECT_TRUE(fs::exists(engine_.project_dir() + "categories"));
  EXPECT_TRUE(fs::exists(engine_.project_dir() + "join_keys_encoding"));

  // The categories file: 8-byte big-endian lengths and the bytes.
  const auto categories = read_file(engine_.project_dir() + "categories");
  ASSERT_GE(categories.size(), 14u);
  // The length 6 and "Berlin" take 14 bytes. Berlin comes first because it is the first city read,
  // and further entries may follow.
  EXPECT_EQ(categories.substr(0, 14), std::string("\0\0\0\0\0\0\0\x06"
                                                  "Berlin",
                                                  14));

  auto listed = request_all(engine_.port(), *make_cmd("list_data_frames", ""));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], "Success!");
  EXPECT_NE(listed[1].find("\"on_disk\":[\"people\"]"), std::string::npos)
      << listed[1];

  engine_.restart();

  // The restart empties the memory but keeps the project folder, so the frame is known but must be
  // loaded before it can be queried.
  EXPECT_EQ(nrows("people"), saved_not_loaded("people"));
  EXPECT_EQ(cmd("DataFrame.load", "people"), "Success!");
  EXPECT_EQ(json_text(content("people")->getArray("data")), before);
  ASSERT_TRUE(engine_.monitor()->wait_for("postdataframe"));

  // A second load of another file must not disturb the codes of the loaded
  // frame.
  const auto other =
      write("more.csv", "id,ts,city,age,y,note\nb9,,Rome,1,0,x\n");
  // This brings the new city Rome and the new id b9 into the encodings while people is loaded.
  ASSERT_EQ(
      request(engine_.port(), *read_csv_cmd("more", {other}, people_roles())),
      "Success!");
  EXPECT_EQ(json_text(content("people")->getArray("data")), before);

  // Deleting from memory only keeps the folder.
  Poco::JSON::Object::Ptr mem_only = new Poco::JSON::Object();
  mem_only->set("mem_only_", true);
  EXPECT_EQ(request(engine_.port(),
                    *make_cmd("DataFrame.delete", "people", mem_only)),
            "Success!");
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_EQ(nrows("people"), saved_not_loaded("people"));
  ASSERT_TRUE(engine_.monitor()->wait_for("removedataframe"));

  // Without mem_only_ the folder goes too, even though the frame is no longer in memory at this
  // point.
  EXPECT_EQ(cmd("DataFrame.delete", "people"), "Success!");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(cmd("DataFrame.load", "people"), "Success!");
  EXPECT_EQ(cmd("DataFrame.save", "nothere"), "'nothere' not found. ");
}

// ----------------------------------------------------------------------------

TEST_F(FramesCsvTest, AFailedLoadCommitsNothing) {
  const Roles roles{{"c"}, {}, {"n"}, {}, {}, {}, {}, {}};

  // The second file fails; the strings of the first never reach the global
  // encodings, and no frame is stored.
  const auto good = write("good.csv", "c,n\nfirst_only,1\n");
  // The last line has one field where two are expected. It comes after a good line, so strings
  // have been read from both files before the load fails.
  const auto bad = write("bad.csv", "c,n\nsecond_only,1\nbroken\n");
  EXPECT_NE(request(engine_.port(), *read_csv_cmd("f", {good, bad}, roles)),
            "Success!");
  EXPECT_EQ(nrows("f"), "'f' not found. ");

  // Appending to a name that is not loaded stores the new frame.
  const auto other = write("other.csv", "c,n\nkept,2\n");
  EXPECT_EQ(request(engine_.port(), *read_csv_cmd("g", {other}, roles, true)),
            "Success!");
  EXPECT_EQ(nrows("g"), "1");

  EXPECT_EQ(cmd("DataFrame.save", "g"), "Success!");
  const auto categories = read_file(engine_.project_dir() + "categories");
  // The whole file is compared: 8 bytes of length and the 4 of "kept". Had the failed load leaked
  // first_only or second_only, the file would be longer.
  EXPECT_EQ(categories, std::string("\0\0\0\0\0\0\0\x04kept", 12));
}

// ----------------------------------------------------------------------------

TEST_F(FramesCsvTest, BadNamesTouchNothingOutsideTheProject) {
  // Files beside and above the project's data folder must survive.
  const auto outside = engine_.project_dir() + "keep.txt";
  std::ofstream(outside) << "keep";
  fs::create_directories(engine_.project_dir() + "data/x");
  // A folder with a real entry, so that "x/.." can be resolved and a wrong delete would have
  // something to destroy.
  std::ofstream(engine_.project_dir() + "data/x/keep.txt") << "keep";

  // Joined to the data folder, "" and "." would mean that folder itself, ".." the project folder,
  // "x/.." the data folder again, and "../keep.txt" the file written above.
  for (const std::string name :
       {"", ".", "..", "a/b", "../keep.txt", "x/..", "a\\b"}) {
    for (const std::string type :
         {"DataFrame.save", "DataFrame.load", "DataFrame.delete"}) {
      const auto reply = cmd(type, name);
      EXPECT_NE(reply, "Success!") << type << " '" << name << "'";
    }
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(engine_.project_dir() + "data/x/keep.txt"));
  EXPECT_TRUE(fs::exists(engine_.project_dir() + "data"));
}

// ----------------------------------------------------------------------------

TEST_F(FramesCsvTest, FromJson) {
  // This command takes two messages on one connection, first the command and then the data, so the
  // test uses a Connection instead of request().
  Connection conn(engine_.port());
  auto json_cmd = make_cmd("DataFrame.from_json", "j");
  json_cmd->set("append_", false);
  json_cmd->set("time_formats_", array({"%Y-%m-%d"}));
  set_roles(json_cmd.get(), Roles{{"c"}, {}, {"n"}, {}, {}, {"t"}, {}, {}});
  conn.send_command(*json_cmd);
  conn.send_string(
      R"({"c": ["a", "b"], "n": [1.5, 2], "t": ["2021-01-05", "2021-01-06"]})");
  EXPECT_EQ(conn.recv_reply(), "Success!");
  EXPECT_EQ(nrows("j"), "2");
  const auto data = json_text(content("j")->getArray("data"));
  EXPECT_NE(data.find("2021-01-06"), std::string::npos) << data;

  Connection bad(engine_.port());
  bad.send_command(*json_cmd);
  // An array is valid JSON but no object, so it gets a different error from the cut-off text
  // further down.
  bad.send_string("[1, 2]");
  EXPECT_EQ(bad.recv_reply(), "The data frame must be sent as a JSON object.");

  Connection broken(engine_.port());
  broken.send_command(*json_cmd);
  broken.send_string("{\"c\": [");
  EXPECT_NE(broken.recv_reply().find("no valid JSON"), std::string::npos);
  // Neither failed command replaced the stored frame, although both used its name and append_ was
  // false.
  EXPECT_EQ(nrows("j"), "2");
}

// ----------------------------------------------------------------------------

TEST_F(FramesCsvTest, ProjectCommands) {
  EXPECT_EQ(request_all(engine_.port(), *make_cmd("project_name", "")),
            std::vector<std::string>{"test"});
  EXPECT_EQ(cmd("temp_dir", ""), engine_.project_dir() + "tmp/");

  // A folder below the projects directory is enough to be listed as a project.
  fs::create_directories(engine_.projects_dir() + "other/data");
  const auto projects =
      request_all(engine_.port(), *make_cmd("list_projects", ""));
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0], "Success!");
  EXPECT_NE(projects[1].find("\"other\""), std::string::npos);
  EXPECT_NE(projects[1].find("\"test\""), std::string::npos);

  for (const auto* type : {"list_pipelines", "list_hyperopts"}) {
    const auto names = request_all(engine_.port(), *make_cmd(type, ""));
    ASSERT_EQ(names.size(), 2u) << type;
    EXPECT_EQ(names[1], "{\"names\":[]}");
  }

  const auto frames =
      request_all(engine_.port(), *make_cmd("list_data_frames", ""));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], "{\"in_memory\":[],\"on_disk\":[]}");

  // Deleting another project keeps this engine running.
  EXPECT_NE(cmd("delete_project", ".."), "Success!");
  EXPECT_NE(cmd("delete_project", ""), "Success!");
  EXPECT_TRUE(fs::exists(engine_.projects_dir()));
  EXPECT_EQ(cmd("delete_project", "other"), "Success!");
  EXPECT_FALSE(fs::exists(engine_.projects_dir() + "other"));
  // An answer to another command shows that the engine still runs.
  EXPECT_EQ(cmd("temp_dir", ""), engine_.project_dir() + "tmp/");

  // Deleting its own project ends the engine with status 0.
  EXPECT_EQ(cmd("delete_project", "test"), "Success!");
  // This has to be the last step, since no command can be answered afterwards. Without an exit
  // status, the fatal check below stops the test before the empty optional is read.
  const auto status = engine_.wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(fs::exists(engine_.project_dir()));
}

}  // namespace

namespace {

// A monitor that cannot be reached never fails a command.
TEST(FramesCsvNoMonitorTest, CommandsSucceedWithoutAMonitor) {
  kelto::test::EngineOptions options;
  options.monitor_port = kelto::test::free_port();
  // This test does not use the fixture, because the fixture starts its engine without these
  // options. The read command is therefore put together by hand.
  EngineProcess engine(options);

  const auto dir = engine.root() + "/files";
  fs::create_directories(dir);
  std::ofstream(dir + "/a.csv") << "x,c\n1,u\n2,v\n";

  auto cmd = make_cmd("DataFrame.read_csv", "a");
  cmd->set("fnames_", array({dir + "/a.csv"}));
  cmd->set("num_lines_read_", 0);
  cmd->set("quotechar_", "\"");
  cmd->set("sep_", ",");
  cmd->set("skip_", 0);
  cmd->set("time_formats_", array({}));
  cmd->set("append_", false);
  set_roles(cmd.get(), Roles{{"c"}, {}, {"x"}, {}, {}, {}, {}, {}});
  EXPECT_EQ(request(engine.port(), *cmd), "Success!");

  Poco::JSON::Object::Ptr keys = new Poco::JSON::Object();
  keys->set("df_name_", "a");
  EXPECT_EQ(
      request(engine.port(), *make_cmd("DataFrame.remove_column", "c", keys)),
      "Success!");
  EXPECT_EQ(request(engine.port(), *make_cmd("DataFrame.save", "a")),
            "Success!");
  EXPECT_EQ(request(engine.port(), *make_cmd("DataFrame.load", "a")),
            "Success!");
  EXPECT_EQ(request(engine.port(), *make_cmd("DataFrame.delete", "a")),
            "Success!");
}

}  // namespace

namespace {

// Loads (good and failing ones), queries and exports from several clients
// at once all end, and every lock is given back.
TEST_F(FramesCsvTest, ConcurrentLoadsQueriesAndFailures) {
  std::string big = "id,ts,city,age,y,note\n";
  for (int i = 0; i < 20000; ++i) {
    // The remainders give 97 different ids and 13 cities, so the encodings are used by many rows
    // while staying small.
    big += "k" + std::to_string(i % 97) + ",2021-01-05,c" +
           std::to_string(i % 13) + "," + std::to_string(i) + ",1,t\n";
  }
  const auto big_file = write("big.csv", big);
  // The data line has 3 fields where the header has 6, so this load fails.
  const auto bad_file = write("bad.csv", "id,ts,city,age,y,note\nx,,y\n");
  ASSERT_EQ(request(engine_.port(),
                    *read_csv_cmd("people", {people_csv()}, people_roles())),
            "Success!");

  std::vector<std::thread> threads;
  std::atomic<int> successes{0};
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while the threads run. The other
    // variables are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        // Threads 0 and 3 load the large file, 1 and 4 load the broken one, and 2 and 5 query
        // people.
        if (t % 3 == 0) {
          // Each loading thread has its own frame, big0 or big3, and replaces it four times. As
          // append_ is false, the frame ends with 20000 rows and not 80000.
          const auto name = "big" + std::to_string(t);
          if (request(engine_.port(),
                      *read_csv_cmd(name, {big_file}, people_roles())) ==
              "Success!") {
            ++successes;
          }
        } else if (t % 3 == 1) {
          EXPECT_NE(request(engine_.port(),
                            *read_csv_cmd("bad", {bad_file}, people_roles())),
                    "Success!");
        } else {
          EXPECT_EQ(nrows("people"), "3");
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Two loading threads with four rounds each make 8 successes.
  EXPECT_EQ(successes.load(), 8);
  EXPECT_EQ(nrows("big0"), "20000");
  EXPECT_EQ(nrows("big3"), "20000");
  EXPECT_EQ(nrows("bad"), "'bad' not found. ");

  // The write lock can still be taken.
  EXPECT_EQ(cmd("DataFrame.freeze", "big0"), "Success!");
}

}  // namespace
