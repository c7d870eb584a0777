// The bundles' zip archives: what we write, what we refuse to read, and
// the unique names of loaded projects.

#include "monitor/data/helpers/Zip.hpp"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <fstream>
#include <sstream>

#include "monitor/views/MainHandler.hpp"

namespace {

namespace helpers = monitor::data::helpers;
namespace views = monitor::views;

class Zip : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelto-zip-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { Poco::File(dir_).remove(true); }
  std::string dir_;
};

TEST_F(Zip, WhatIsWrittenReadsBack) {
  const auto path = dir_ + "/a.kelto";
  const std::string big(200000, 'q');
  {
    std::ofstream out(path, std::ios::binary);
    helpers::ZipWriter zip(out);
    std::istringstream a("alpha");
    std::istringstream empty("");
    std::istringstream b(big);
    zip.add("p/a", a);
    zip.add("p/empty", empty);
    zip.add("p/d/b", b);
    zip.finish();
  }
  helpers::ZipReader reader(path);
  ASSERT_EQ(reader.entries().size(), 3u);
  std::vector<std::string> contents;
  for (const auto& e : reader.entries()) {
    std::string text;
    reader.extract(e, [&](const char* p, std::size_t n) { text.append(p, n); });
    contents.push_back(text);
    EXPECT_FALSE(e.is_symlink());
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"alpha", "", big}));
  EXPECT_EQ(views::check_bundle_entries(reader.entries()), "p");
}

TEST_F(Zip, EntryNamesMustStayInsideTheProject) {
  const auto entries = [](std::vector<std::string> names) {
    std::vector<helpers::ZipEntry> out;
    for (auto& n : names) {
      helpers::ZipEntry e;
      e.name_ = n;
      out.push_back(e);
    }
    return out;
  };
  const std::vector<std::vector<std::string>> refused = {
      {},         {"p/a", "p/../x"},
      {"/abs"},   {"p/a", "q/b"},
      {"p/a\\b"}, {"p/./a"},
      {"p//a"},   {"p/"},
      {"p"},      {std::string("p/a\0b", 5)},
      {"../x"},
  };
  for (const auto& names : refused) {
    EXPECT_THROW(views::check_bundle_entries(entries(names)),
                 std::runtime_error)
        << (names.empty() ? "" : names.back());
  }
  auto link = entries({"p/link"});
  link[0].made_by_ = 3 << 8;
  link[0].external_attributes_ = 0120777u << 16;
  EXPECT_THROW(views::check_bundle_entries(link), std::runtime_error);
  EXPECT_EQ(views::check_bundle_entries(entries({"p/a", "p/b/c"})), "p");
}

TEST_F(Zip, ANotZipFileIsRefused) {
  std::ofstream(dir_ + "/x.kelto") << "hello, this is no archive at all";
  EXPECT_THROW(helpers::ZipReader(dir_ + "/x.kelto"), std::runtime_error);
  EXPECT_THROW(helpers::ZipReader(dir_ + "/missing.kelto"), std::runtime_error);
}

TEST_F(Zip, UniqueProjectNamesCountOn) {
  EXPECT_EQ(views::make_unique_project_name(dir_, "sales"), "sales");
  Poco::File(dir_ + "/sales").createDirectories();
  EXPECT_EQ(views::make_unique_project_name(dir_, "sales"), "sales____1");
  Poco::File(dir_ + "/sales____1").createDirectories();
  EXPECT_EQ(views::make_unique_project_name(dir_, "sales"), "sales____2");
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_EQ(views::make_unique_project_name(dir_, "file"), "file");
  EXPECT_THROW(views::make_unique_project_name(dir_ + "/none", "x"),
               std::runtime_error);
}

}  // namespace
