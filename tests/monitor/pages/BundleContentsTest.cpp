// What a bundle holds and how its save fails, against the real monitor and
// engine: only what the project saved, in both storage modes (never the
// engine's scratch space, where a memory-mapped engine keeps every frame,
// saved or not, nor its lock); a full disk named with the bundle's file;
// a bundle of a later format refused before anything is unpacked.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "monitor/data/helpers/Zip.hpp"
#include "monitor/pages/BundleEntries.hpp"
#include "monitor/pages/PagesWithEngine.hpp"
#include "support/SmallDisk.hpp"

namespace kelto::test::monitor {
namespace {

namespace fs = std::filesystem;

/// A column of _n texts of _frame that no save wrote.
std::string unsaved_texts(const std::string& _frame, const int _n) {
  std::string s = "{\"t\": [";
  for (int i = 0; i < _n; ++i) {
    // With _frame "u1" and _n = 2 the result is {"t": ["unsaved-u1-0","unsaved-u1-1"]}. The
    // running number makes every text distinct, and the shared "unsaved-" prefix is what the test
    // later searches the bundles for.
    s += std::string(i ? "," : "") + "\"unsaved-" + _frame + "-" +
         std::to_string(i) + "\"";
  }
  return s + "]}";
}

std::vector<std::string> save_bundle(MonitorProcess& _m,
                                     const std::string& _file,
                                     const std::string& _folder,
                                     const bool _replace = false) {
  return _m.command(
      "saveproject",
      R"({"file_name_": ")" + _file + R"(", "name_": "p1", "target_path_": ")" +
          _folder + R"(", "replace_": )" + (_replace ? "true" : "false") + "}");
}

/// The project "p1" with the 3-row frame "saved", saved; its engine's port.
int project_with_a_saved_frame(MonitorProcess& _m) {
  const int port = start_project(_m, "p1");
  // Not an ASSERT: those return without a value, which does not compile in a function that returns
  // int.
  EXPECT_GT(port, 0) << _m.err();
  apidata::Roles roles;
  roles.join_key = {"k"};
  roles.numerical = {"x"};
  upload(port, "saved", roles,
         R"({"k": ["a", "b", "a"], "x": [1.5, null, 3.25]})");
  // Without this save the frame would be as unsaved as the ones the bundles must leave out.
  EXPECT_EQ(engine_command(port, command("DataFrame.save", "saved")),
            "Success!");
  return port;
}

// The parameter is the storage mode: true keeps the engine's data in memory, false maps it from
// files.
class BundleOfAProject : public testing::TestWithParam<bool> {};

TEST_P(BundleOfAProject, HoldsOnlyWhatWasSavedAfterUnsavedAndDeletedFrames) {
  if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
  MonitorOptions options;
  options.engine = "kelto-engine";
  options.in_memory = GetParam();
  MonitorProcess m(options);
  const int port = project_with_a_saved_frame(m);
  const auto out = m.root() + "/bundles";
  fs::create_directories(out);
  ASSERT_EQ(save_bundle(m, "only-saved", out).at(0), "Success!");
  // Taken before any unsaved frame exists, this is the reference for both later bundles.
  const auto saved = entries(out + "/only-saved.kelto");

  // Two frames that are never saved, then deleted.
  apidata::Roles texts;
  texts.categorical = {"t"};
  for (const auto& name : {"u1", "u2"}) {
    upload(port, name, texts, unsaved_texts(name, 20000));
  }
  ASSERT_EQ(save_bundle(m, "unsaved", out).at(0), "Success!");
  for (const auto& name : {"u1", "u2"}) {
    ASSERT_EQ(engine_command(port, command("DataFrame.delete", name)),
              "Success!");
  }
  ASSERT_EQ(save_bundle(m, "deleted", out).at(0), "Success!");

  std::vector<std::string> names;
  for (const auto& [name, bytes] : saved) names.push_back(name);
  // The whole list is compared, so an extra entry, such as a working file, fails as surely as a
  // missing one.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "p1/data/saved/format.txt", "p1/data/saved/frozen.txt",
                "p1/data/saved/join_key_0", "p1/data/saved/last_change.txt",
                "p1/data/saved/numerical_0", "p1/database.db",
                "p1/join_keys_encoding"}));
  for (const auto& bundle : {"unsaved", "deleted"}) {
    SCOPED_TRACE(bundle);
    const auto held = entries(out + "/" + bundle + ".kelto");
    // Names and bytes must both match, so neither the upload nor the deletion of u1 and u2 may
    // alter any entry, the database included.
    EXPECT_EQ(held, saved);
    for (const auto& [name, bytes] : held) {
      // If the comparison above fails, this tells which entry carries a text of the unsaved
      // frames.
      EXPECT_EQ(bytes.find("unsaved-"), std::string::npos) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachStorage, BundleOfAProject, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& _info) {
                           return _info.param ? "InMemory" : "MemoryMapped";
                         });

TEST(BundleSave, AFullDiskIsNamedWithTheBundleAndTheEarlierBundleKept) {
  if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
  char layout[] = "/tmp/kelto-bundle-disk-XXXXXX";
  // mkdtemp writes the unique name over the X's, so layout has to be a writable array and not a
  // pointer to a literal.
  ASSERT_NE(::mkdtemp(layout), nullptr);
  const std::string root = layout;
  {
    // The inner block ends the lives of the monitor and both disks before the root folder is
    // removed. The monitor is declared last and so is destroyed first, while its folders are still
    // there.
    kelto::test::SmallDisk projects(root + "/projects");
    kelto::test::SmallDisk out(root + "/out");
    if (!projects.mounted() || !out.mounted()) {
      fs::remove_all(root);
      GTEST_SKIP() << "no small file system to fill here (" << projects.error()
                   << "; mounting a tmpfs needs root)";
    }
    MonitorOptions options;
    options.engine = "kelto-engine";
    options.root = root;
    MonitorProcess m(options);
    project_with_a_saved_frame(m);
    ASSERT_EQ(save_bundle(m, "b", root + "/out").at(0), "Success!");
    // The bytes are kept because the failed replacement below must leave this file exactly as it
    // was.
    const auto earlier = read(root + "/out/b.kelto");

    // Over TCP, into a full folder of the caller's.
    out.fill();
    // Replacing is allowed here, so the full disk is the reason for the refusal and not the bundle
    // already there.
    const auto tcp = save_bundle(m, "b", root + "/out", true);
    // Room is made before the checks, so the later steps start with space in this folder.
    out.empty();
    ASSERT_EQ(tcp.size(), 1u);
    EXPECT_EQ(tcp[0], "Could not write the file '" + root +
                          "/out/b.kelto': no space left on device. The "
                          "earlier bundle is kept.");
    EXPECT_EQ(read(root + "/out/b.kelto"), earlier);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root + "/out")) {
      left.push_back(e.path().filename().string());
    }
    // Only the earlier bundle may remain; a partly written file left beside it would show up in
    // this list.
    EXPECT_EQ(left, std::vector<std::string>{"b.kelto"});

    // Over HTTP, whose bundle is made in the full projects folder.
    projects.fill();
    const auto web =
        http(m.http_port(), "POST", "/saveproject/", {}, "{\"name\":\"p1\"}");
    projects.empty();
    EXPECT_EQ(web.status, 500);
    // Web users see the projects folder as "projects".
    EXPECT_NE(web.body.find("The bundle of the project 'p1' could not be "
                            "made: Could not write the file "
                            "'projects/.kelto-scratch-"),
              std::string::npos)
        << web.body;
    // The scratch folder's name varies in its last part, so the message is matched in two pieces
    // around it.
    EXPECT_NE(web.body.find(".kelto': no space left on device."),
              std::string::npos)
        << web.body;
    for (const auto& e : fs::directory_iterator(root + "/projects")) {
      // rfind with position 0 looks only at the start of the name, so this asks that no scratch
      // folder outlives the failed request.
      EXPECT_EQ(e.path().filename().string().rfind(".kelto-scratch-", 0),
                std::string::npos);
    }
    // With room again, both save.
    EXPECT_EQ(save_bundle(m, "b", root + "/out", true).at(0), "Success!");
    EXPECT_EQ(
        http(m.http_port(), "POST", "/saveproject/", {}, "{\"name\":\"p1\"}")
            .status,
        200);
    ::monitor::api::communication::tcp_port = m.tcp_port();
    m.command("suspendproject", "\"p1\"");
  }
  fs::remove_all(root);
}

TEST(BundleLoad, ALaterFormatIsRefusedByNameAndAnUnnumberedBundleLoads) {
  if (!engine_built()) GTEST_SKIP() << "kelto-engine not built";
  MonitorOptions options;
  options.engine = "kelto-engine";
  MonitorProcess m(options);
  project_with_a_saved_frame(m);
  const auto out = m.root() + "/bundles";
  fs::create_directories(out);
  ASSERT_EQ(save_bundle(m, "b", out).at(0), "Success!");
  const auto bundle = read(out + "/b.kelto");
  const std::string comment = "{\"format\": 2}";
  // The bundle is a zip archive whose comment is its very last part, so the stamp can be cut off
  // and replaced by length alone. This also guards the lambda below against a change of the stamp.
  ASSERT_EQ(bundle.substr(bundle.size() - comment.size()), comment);

  // The same bundle with its comment's format replaced (or no comment, as
  // the builds before the numbers wrote them).
  const auto restamped = [&](const std::string& _comment) {
    auto b = bundle.substr(0, bundle.size() - comment.size()) + _comment;
    // A zip archive stores its comment's length in the two bytes just before the comment, low byte
    // first. For {"format": 12}, 14 characters long, they become 14 and 0; for no comment, both
    // are 0. A length that did not match would leave the archive malformed.
    const auto at = b.size() - _comment.size() - 2;
    b[at] = static_cast<char>(_comment.size() & 0xff);
    b[at + 1] = static_cast<char>(_comment.size() >> 8);
    const auto path = out + "/restamped.kelto";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
    return path;
  };
  const auto load = [&](const std::string& _path, const std::string& _name) {
    return m.command("loadproject", R"({"bundle_": ")" + _path +
                                        R"(", "name_": ")" + _name + R"("})");
  };
  for (const std::string n : {"3", "12"}) {
    const auto replies = load(restamped("{\"format\": " + n + "}"), "newer");
    // The message names the project as the bundle knows it, 'p1', and not the name "newer" asked
    // for in the command. The refusal is the only reply.
    EXPECT_EQ(replies,
              std::vector<std::string>{
                  "Could not load the bundle of the project 'p1': saved by a "
                  "newer Kelto (format " +
                  n + "); this build reads formats up to 2."});
    // No project folder appears, so the format was checked before unpacking.
    EXPECT_FALSE(fs::exists(m.projects_dir() + "/newer"));
  }
  int i = 0;
  // No comment, both supported formats and a comment that is no format record at all must load
  // alike.
  for (const auto& readable :
       {"", "{\"format\": 1}", "{\"format\": 2}", "made by hand"}) {
    SCOPED_TRACE(readable);
    // Each load gets its own project name, loaded1 to loaded4, so none meets the folder of an
    // earlier one.
    const auto name = "loaded" + std::to_string(++i);
    const auto replies = load(restamped(readable), name);
    ASSERT_GE(replies.size(), 2u) << replies.at(0);
    // A successful load sends one more reply after "Success!", so the status is the last but one.
    EXPECT_EQ(replies[replies.size() - 2], "Success!");
    // This number belongs to the frame's own files and stays 2 whatever the bundle's comment says.
    EXPECT_EQ(read(m.projects_dir() + "/" + name + "/data/saved/format.txt"),
              "2");
    m.command("suspendproject", "\"" + name + "\"");
  }
}

}  // namespace
}  // namespace kelto::test::monitor
