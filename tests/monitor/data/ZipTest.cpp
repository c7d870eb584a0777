// The bundles' zip archives: what we write (read back by python3's
// zipfile as an independent check), what we refuse to read, and the unique
// names of loaded projects.

#include "monitor/data/helpers/Zip.hpp"

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <fstream>
#include <sstream>

#include "monitor/views/MainHandler.hpp"

namespace {

namespace helpers = monitor::data::helpers;
namespace views = monitor::views;

/// Runs /usr/bin/python3 with the script and arguments; its standard output.
std::string python(const std::string& script,
                   const std::vector<std::string>& args) {
  // What follows the script of -c becomes sys.argv[1] and onward, so paths need no quoting inside
  // the script.
  Poco::Process::Args all = {"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  Poco::Pipe out;
  // Only standard output is piped. A Python traceback goes to the test's own standard error, where
  // it can be read beside the failure.
  auto handle =
      Poco::Process::launch("/usr/bin/python3", all, nullptr, &out, nullptr);
  Poco::PipeInputStream in(out);
  std::string text;
  // The output is read to its end before the wait. In the other order a child that fills the pipe
  // would block on writing while this process waits for its exit.
  Poco::StreamCopier::copyToString(in, text);
  // A failed assert in the script ends python3 with a non-zero status, which fails the test here,
  // though the text read so far is still returned.
  EXPECT_EQ(handle.wait(), 0) << script;
  return text;
}

/// Every entry of the archive, read whole.
std::vector<std::string> read_all(const std::string& path) {
  // Exceptions from opening the archive and from extracting an entry both pass through to the
  // caller; the test of lying archives depends on that.
  helpers::ZipReader reader(path);
  std::vector<std::string> contents;
  for (const auto& e : reader.entries()) {
    std::string text;
    // The callback appends, so the content may arrive in several pieces, and an empty entry simply
    // leaves the text empty.
    reader.extract(e, [&](const char* p, std::size_t n) { text.append(p, n); });
    contents.push_back(text);
  }
  return contents;
}

// Gives each test a new temporary folder, so that archives and project folders of one test cannot
// disturb another.
class Zip : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/kelto-zip-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  // The argument true removes the folder together with everything the test left in it.
  void TearDown() override { Poco::File(dir_).remove(true); }
  std::string dir_;
};

TEST_F(Zip, WhatIsWrittenReadsBack) {
  const auto path = dir_ + "/a.kelto";
  const std::string big(200000, 'q');
  // Entries keep the order in which they were added (not name order) and
  // their names as given: "~" is no home folder, and no folder entries are
  // added.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"p/b", "alpha"},  {"p/empty", ""},  {"p/d/b", big},
      {"p/a-b", "dash"}, {"~/x", "tilde"}, {"p/sp ace/ü", "utf8"},
  };
  {
    std::ofstream out(path, std::ios::binary);
    helpers::ZipWriter zip(out);
    for (const auto& [name, text] : files) {
      std::istringstream in(text);
      zip.add(name, in);
    }
    // finish() comes after the last entry, and the end of this block closes the file. Both must
    // happen before the reader opens the path, or part of the archive could still be in a buffer.
    zip.finish();
  }
  helpers::ZipReader reader(path);
  // An assertion that ends the test, because the loop below indexes the entries by the position of
  // the files.
  ASSERT_EQ(reader.entries().size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& e = reader.entries()[i];
    EXPECT_EQ(e.name_, files[i].first);
    EXPECT_EQ(e.size_, files[i].second.size());
    EXPECT_FALSE(e.is_symlink());
    std::string text;
    reader.extract(e, [&](const char* p, std::size_t n) { text.append(p, n); });
    EXPECT_EQ(text, files[i].second) << e.name_;
  }

  // No time, no permission bits, deflated unless empty.
  const auto listed = python(
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    print(i.filename, len(z.read(i)), i.compress_type, i.date_time,\n"
      "          i.external_attr, i.create_system)\n",
      {path});
  // The columns are name, uncompressed length, method (8 is deflate, 0 is stored), time,
  // attributes and system. 1 January 1980 is the earliest date a zip entry can hold. The ü comes
  // back intact only if the entry is marked as UTF-8, since zipfile otherwise decodes names as
  // cp437.
  EXPECT_EQ(listed,
            "p/b 5 8 (1980, 1, 1, 0, 0, 0) 0 0\n"
            "p/empty 0 0 (1980, 1, 1, 0, 0, 0) 0 0\n"
            "p/d/b 200000 8 (1980, 1, 1, 0, 0, 0) 0 0\n"
            "p/a-b 4 8 (1980, 1, 1, 0, 0, 0) 0 0\n"
            "~/x 5 8 (1980, 1, 1, 0, 0, 0) 0 0\n"
            "p/sp ace/\u00fc 4 8 (1980, 1, 1, 0, 0, 0) 0 0\n");
}

TEST_F(Zip, BundlesOfTheEarlierWriterStillRead) {
  // Written by the monitor's earlier writer: sizes and checksums in data
  // descriptors after each entry, an empty entry deflated.
  const std::string hex =
      "504b03041400080808000000210000000000000000000000000007000000702f612e7478"
      "744bcc29c8480400504b07086a39e0d00700000005000000504b03041400080808000000"
      "210000000000000000000000000007000000702f656d7074790300504b07080000000002"
      "00000000000000504b030414000808080000002100000000000000000000000000090000"
      "00702f642f782e62696eedc13101000000c2a0da8b6f0d0fa00000807703504b0708e717"
      "ee9814000000b80b0000504b01021400140008080800000021006a39e0d0070000000500"
      "0000070000000000000000000000000000000000702f612e747874504b01021400140008"
      "0808000000210000000000020000000000000007000000000000000000000000003c0000"
      "00702f656d707479504b0102140014000808080000002100e717ee9814000000b80b0000"
      "090000000000000000000000000073000000702f642f782e62696e504b05060000000003"
      "000300a1000000be0000000000";
  std::string bytes;
  // Two hex digits make one byte: the leading 50 and 4b become P and K, the start of a zip
  // signature.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  const auto path = dir_ + "/old.kelto";
  // The unnamed stream is destroyed at the end of this statement, which closes the file before the
  // reader opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  helpers::ZipReader reader(path);
  std::vector<std::string> names;
  for (const auto& e : reader.entries()) names.push_back(e.name_);
  EXPECT_EQ(names,
            (std::vector<std::string>{"p/a.txt", "p/empty", "p/d/x.bin"}));
  // The deflated empty entry has to come back as an empty string rather than as an error.
  EXPECT_EQ(read_all(path),
            (std::vector<std::string>{"alpha", "", std::string(3000, 'x')}));
}

TEST_F(Zip, ArchivesThatLieAreRefused) {
  // Each archive is made by python3's zipfile and then patched; reading
  // it whole must fail, for the reason given.
  const std::string maker =
      "import sys, zipfile, struct\n"
      "kind, path = sys.argv[1], sys.argv[2]\n"
      "z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('p/ok', 'fine')\n"
      "z.writestr('p/big', 'y' * 1000)\n"
      "if kind == 'twice':\n"
      "    import warnings; warnings.simplefilter('ignore')\n"
      "    z.writestr('p/ok', 'again')\n"
      "z.close()\n"
      "data = bytearray(open(path, 'rb').read())\n"
      "local, central = data.rfind(b'PK\\x03\\x04'), "
      "data.rfind(b'PK\\x01\\x02')\n"
      "if kind in ('directory size', 'both sizes'):\n"
      "    struct.pack_into('<I', data, central + 24, 10)\n"
      "if kind in ('header size', 'both sizes'):\n"
      "    struct.pack_into('<I', data, local + 22, 10)\n"
      "if kind == 'checksum':\n"
      "    struct.pack_into('<I', data, central + 16, 12345)\n"
      "    struct.pack_into('<I', data, local + 14, 12345)\n"
      "if kind == 'other name':\n"
      "    data[central + 46:central + 51] = b'p/bog'\n"
      "if kind == 'truncated': data = data[:len(data) - 30]\n"
      "if kind == 'bit flip': data[local + 30 + 5 + 3] ^= 0xff\n"
      "open(path, 'wb').write(bytes(data))\n";
  // The script patches the last header and the last directory entry, which belong to p/big except
  // in the case twice. With both sizes, header and directory agree on 10 while the data inflates
  // to 1000 bytes, so only the extraction can notice. The bit flip hits the fourth byte of the
  // compressed data, after 30 header bytes and the 5 of the name. Its expected message names just
  // the entry, because damaged data may fail while inflating or at the checksum.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"directory size", "declare different sizes"},
      {"header size", "declare different sizes"},
      {"both sizes", "holds more bytes than it declares"},
      {"checksum", "fails its checksum"},
      {"twice", "holds an entry twice"},
      {"other name", "'p/big' is missing in its directory"},
      {"truncated", "'p/big' is missing in its directory"},
      {"bit flip", "'p/big'"},
  };
  for (const auto& [kind, message] : cases) {
    const auto path = dir_ + "/lie.kelto";
    python(maker, {kind, path});
    try {
      read_all(path);
      // Reached only if nothing was thrown. ADD_FAILURE records the failure without throwing, and
      // the loop goes on with the next kind.
      ADD_FAILURE() << kind << " was read";
    } catch (const std::runtime_error& ex) {
      EXPECT_NE(std::string(ex.what()).find(message), std::string::npos)
          << kind << ": " << ex.what();
    }
  }
}

TEST_F(Zip, StreamedArchivesAndSymbolicLinksAreRecognised) {
  // Written to a pipe, python3 puts sizes and checksums after the data; the
  // descriptor's signature also appears inside the data.
  const auto path = dir_ + "/s.kelto";
  python(
      "import sys, io, zipfile\n"
      "class Pipe(io.RawIOBase):\n"
      "    def __init__(s): s.b = bytearray()\n"
      "    def writable(s): return True\n"
      "    def write(s, d): s.b += d; return len(d)\n"
      "w = Pipe()\n"
      "z = zipfile.ZipFile(w, 'w', zipfile.ZIP_STORED)\n"
      "with z.open('p/s', 'w') as f: f.write(b'ab' + b'PK\\x07\\x08' + "
      "bytes(12) + b'cd')\n"
      "with z.open('p/t', 'w') as f: f.write(b'second')\n"
      "i = zipfile.ZipInfo('p/link')\n"
      "i.create_system = 3\n"
      "i.external_attr = 0o120777 << 16\n"
      "z.writestr(i, '/etc/passwd')\n"
      "z.close()\n"
      "open(sys.argv[1], 'wb').write(bytes(w.b))\n",
      {path});
  // The first entry holds 2 + 4 + 12 + 2 = 20 bytes, and its middle 16 look like a complete
  // descriptor with zero sizes. A reader that stopped at the first signature would return just ab.
  // The length 4 and the string of 12 zero characters spell out the binary part exactly.
  EXPECT_EQ(read_all(path),
            (std::vector<std::string>{"ab" + std::string("PK\x07\x08", 4) +
                                          std::string(12, '\0') + "cd",
                                      "second", "/etc/passwd"}));
  helpers::ZipReader reader(path);
  ASSERT_EQ(reader.entries().size(), 3u);
  EXPECT_FALSE(reader.entries()[0].is_symlink());
  EXPECT_TRUE(reader.entries()[2].is_symlink());
  // The reader itself hands out the link's target as ordinary content, as seen above; refusing the
  // link is the work of check_bundle_entries.
  EXPECT_THROW(views::check_bundle_entries(reader.entries()),
               std::runtime_error);
}

TEST_F(Zip, EntryNamesMustStayInsideTheProject) {
  // Builds entries that have a name and otherwise default fields, so a refusal below can come only
  // from the name or the empty list.
  const auto entries = [](std::vector<std::string> names) {
    std::vector<helpers::ZipEntry> out;
    for (auto& n : names) {
      helpers::ZipEntry e;
      e.name_ = n;
      out.push_back(e);
    }
    return out;
  };
  // In order: no entries, a step upward, an absolute path, two top folders, a backslash, a dot
  // part, an empty part, a folder entry, a name without a folder, a zero character and a leading
  // step upward. The length 5 keeps the zero character and the b after it, which a plain literal
  // would cut off.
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
  // The high byte of made_by_ is the system, 3 for Unix, and the upper 16 bits of the attributes
  // then hold the file mode. 0120777 is the mode of a symbolic link.
  link[0].made_by_ = 3 << 8;
  link[0].external_attributes_ = 0120777u << 16;
  EXPECT_THROW(views::check_bundle_entries(link), std::runtime_error);
  // When the entries are accepted, the result is the one top folder they share.
  EXPECT_EQ(views::check_bundle_entries(entries({"p/a", "p/b/c"})), "p");
}

TEST_F(Zip, ANotZipFileIsRefused) {
  std::ofstream(dir_ + "/x.kelto") << "hello, this is no archive at all";
  // The constructor alone has to throw, before any entry is asked for, both for foreign content
  // and for a file that does not exist.
  EXPECT_THROW(helpers::ZipReader(dir_ + "/x.kelto"), std::runtime_error);
  EXPECT_THROW(helpers::ZipReader(dir_ + "/missing.kelto"), std::runtime_error);
}

TEST_F(Zip, UniqueProjectNamesCountOn) {
  // The function picks a name but creates nothing, so the test makes each folder itself before it
  // asks again.
  EXPECT_EQ(views::make_unique_project_name(dir_, "sales"), "sales");
  Poco::File(dir_ + "/sales").createDirectories();
  EXPECT_EQ(views::make_unique_project_name(dir_, "sales"), "sales____1");
  Poco::File(dir_ + "/sales____1").createDirectories();
  EXPECT_EQ(views::make_unique_project_name(dir_, "sales"), "sales____2");
  std::ofstream(dir_ + "/file") << "x";
  // A plain file of the same name does not count as taken; only the folders above moved the number
  // on.
  EXPECT_EQ(views::make_unique_project_name(dir_, "file"), "file");
  EXPECT_THROW(views::make_unique_project_name(dir_ + "/none", "x"),
               std::runtime_error);
}

}  // namespace
