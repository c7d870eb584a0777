// Tests of CSV reader writer: splits fields by the grammar; CR LF and LF give
// the same records; limit counts physical lines and given names read no header.

#include <gtest/gtest.h>

#include <Poco/TemporaryFile.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "database/CSVBuffer.hpp"
#include "io/CSVReader.hpp"
#include "io/CSVWriter.hpp"
#include "io/Utf8.hpp"

namespace {

using Lines = std::vector<std::vector<std::string>>;

// Owns a directory for the length of one test. The tests declare it before their readers and
// writers, so it is destroyed after them and the files are closed by the time the directory is
// removed.
class TempDir {
 public:
  // tempName() only makes up a path and creates nothing, hence the explicit create_directories.
  TempDir() : path_(Poco::TemporaryFile::tempName()) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test program.
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& _name) const {
    return (std::filesystem::path(path_) / _name).string();
  }
  std::string write(const std::string& _name,
                    const std::string& _content) const {
    const auto fname = file(_name);
    // Binary mode keeps "\n" and "\r\n" exactly as given on every platform, which the line-ending
    // tests depend on. The stream closes when the function returns, so the caller gets the name of
    // a complete file.
    std::ofstream out(fname, std::ios::binary);
    out << _content;
    return fname;
  }

 private:
  std::string path_;
};

std::string read_file(const std::string& _fname) {
  // Binary again, so that comparisons see the bytes on disk without any newline translation.
  std::ifstream in(_fname, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads from wherever the reader stands. A test whose file has a header calls colnames() first to
// take it off; without that call the first line comes back as a record.
Lines read_all(io::CSVReader* _reader) {
  Lines lines;
  while (!_reader->eof()) {
    lines.push_back(_reader->next_line());
  }
  return lines;
}

/// A reader over fixed records.
class VectorReader : public io::Reader {
 public:
  explicit VectorReader(Lines _lines) : lines_(std::move(_lines)) {}
  std::vector<std::string> colnames() override { return {}; }
  bool eof() const override { return pos_ >= lines_.size(); }
  // The position lives in the reader, so a second writer given the same source goes on after the
  // last record taken. Reading past the end throws from at().
  std::vector<std::string> next_line() override { return lines_.at(pos_++); }
  char quotechar() const override { return '"'; }
  char sep() const override { return ','; }

 private:
  Lines lines_;
  std::size_t pos_ = 0;
};

TEST(CSVReaderTest, SplitsFieldsByTheGrammar) {
  TempDir dir;
  const auto fname = dir.write("a.csv",
                               "a,b,c\n"
                               "1,,3\n"
                               "x , y , z \r\n"
                               "\"p,q\",\"r\"\"s\",t\n"
                               "   \n"
                               "\n"
                               "4,5,\n"
                               "ab\"c,d\"e,f\n"
                               "\"multi\nline\",2,\"\"\n"
                               "last,line,nolf");

  // A limit of 0 means no limit: all nine records after the header are read.
  io::CSVReader reader(std::nullopt, fname, 0, '"', ',');
  EXPECT_EQ(reader.colnames(), (std::vector<std::string>{"a", "b", "c"}));

  // The last field of a line loses its surrounding blanks (" z " gives "z") while earlier ones
  // keep theirs. A line of blanks is one empty field, but an empty line is a record with no
  // fields. A trailing separator adds an empty field, a quote in mid-field opens a quoted stretch
  // (ab"c,d"e gives abc,de), and a quoted line break joins two physical lines into one record.
  const Lines expected = {
      {"1", "", "3"},
      {"x ", " y ", "z"},
      {"p,q", "r\"s", "t"},
      {""},
      {},
      {"4", "5", ""},
      {"abc,de", "f"},
      {"multi\nline", "2", ""},
      {"last", "line", "nolf"},
  };
  EXPECT_EQ(read_all(&reader), expected);
  EXPECT_TRUE(reader.eof());
  // Past the end the result looks just like that of an empty line, so only eof() tells the two
  // apart.
  EXPECT_TRUE(reader.next_line().empty());
}

TEST(CSVReaderTest, CrLfAndLfGiveTheSameRecords) {
  TempDir dir;
  const auto lf = dir.write("lf.csv", "a;b\n1;\"x;y\"\n2;z\n");
  // A carriage return left in place would show up in the last field of each line, as "z\r" against
  // "z". The quoted "x;y" also checks that the chosen separator is ignored inside quotes.
  const auto crlf = dir.write("crlf.csv", "a;b\r\n1;\"x;y\"\r\n2;z\r\n");
  io::CSVReader r1(std::nullopt, lf, 0, '"', ';');
  io::CSVReader r2(std::nullopt, crlf, 0, '"', ';');
  EXPECT_EQ(r1.colnames(), r2.colnames());
  EXPECT_EQ(read_all(&r1), read_all(&r2));
}

TEST(CSVReaderTest, LimitCountsPhysicalLinesAndGivenNamesReadNoHeader) {
  TempDir dir;
  const auto fname = dir.write("a.csv", "h1,h2\n1,2\n3,4\n5,6\n");

  // The limit of 3 covers the header and two records. The line "5,6" stays unread, yet eof() is
  // true.
  io::CSVReader limited(std::nullopt, fname, 3, '"', ',');
  EXPECT_EQ(limited.colnames(), (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(read_all(&limited), (Lines{{"1", "2"}, {"3", "4"}}));
  EXPECT_TRUE(limited.eof());

  const std::vector<std::string> names = {"x", "y"};
  // With names given, the first physical line is data, so "h1,h2" comes back as a record.
  io::CSVReader named(names, fname, 0, '"', ',');
  EXPECT_EQ(named.colnames(), names);
  EXPECT_EQ(named.next_line(), (std::vector<std::string>{"h1", "h2"}));
}

TEST(CSVReaderTest, ByteOrderMarkIsPassedOver) {
  TempDir dir;
  const auto with_bom = dir.write("bom.csv", "\xEF\xBB\xBFid,x\n1,2\n");
  io::CSVReader reader(std::nullopt, with_bom, 0, '"', ',');
  EXPECT_EQ(reader.colnames(), (std::vector<std::string>{"id", "x"}));
  EXPECT_EQ(reader.next_line(), (std::vector<std::string>{"1", "2"}));

  // These files are shorter than the three-byte mark, and the last holds just its first two bytes.
  // Whatever is read while looking for the mark must be given back as content.
  for (const std::string content : {"", "a", "ab", "\xEF\xBB"}) {
    const auto short_file = dir.write("short.csv", content);
    io::CSVReader short_reader(std::nullopt, short_file, 0, '"', ',');
    const auto lines = read_all(&short_reader);
    if (content.empty()) {
      // For an empty file both no record and one record without fields are accepted.
      EXPECT_TRUE(lines.empty() || lines == Lines{{}});
    } else {
      EXPECT_EQ(lines, (Lines{{content}}));
    }
  }
}

TEST(CSVReaderTest, MissingFileIsNamed) {
  try {
    io::CSVReader reader(std::nullopt, "/nonexistent/x.csv", 0, '"', ',');
    // Reached only if the constructor throws nothing: opening the file is its job, not that of the
    // first read.
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "'/nonexistent/x.csv' could not be opened!");
  }
}

TEST(CSVWriterTest, QuotesWhatNeedsItAndRoundTrips) {
  TempDir dir;
  const auto fname = dir.file("out.csv");
  const Lines records = {
      {"plain", "with,comma", "with \"quote\""},
      {"", "multi\nline", "Grüße 東京 🙂"},
      {"a", "b"},  // wrong width: skipped
      {"\"", ",", "cr\rhere"},
  };
  VectorReader source(records);
  io::CSVWriter writer(fname, 0, {"n,1", "n2", "n3"}, "\"", ",");

  // Skipped records are reported on standard output, so it has to be captured around the write.
  testing::internal::CaptureStdout();
  writer.write(&source);
  const auto out = testing::internal::GetCapturedStdout();
  // Records are counted from 1 without the header: {"a", "b"} is the third.
  EXPECT_NE(out.find("Corrupted line: 3. Expected 3 fields, saw 2."),
            std::string::npos);

  // Separator, quote character, line feed and carriage return each cause quoting, and inner quotes
  // are doubled, so a lone quote becomes four. An empty field is written bare, and the header
  // follows the same rules.
  EXPECT_EQ(read_file(fname),
            "\"n,1\",n2,n3\n"
            "plain,\"with,comma\",\"with \"\"quote\"\"\"\n"
            ",\"multi\nline\",Grüße 東京 🙂\n"
            "\"\"\"\",\",\",\"cr\rhere\"\n");

  io::CSVReader reader(std::nullopt, fname, 0, '"', ',');
  EXPECT_EQ(reader.colnames(), (std::vector<std::string>{"n,1", "n2", "n3"}));
  // records[2] is missing because the writer skipped it for its width.
  const Lines expected = {records[0], records[1], records[3]};
  EXPECT_EQ(read_all(&reader), expected);
}

TEST(CSVWriterTest, BatchesContinueWhereThePreviousStopped) {
  TempDir dir;
  VectorReader source({{"1"}, {"2"}, {"3"}, {"4"}, {"5"}});
  std::vector<std::string> contents;
  for (int i = 0; !source.eof(); ++i) {
    const auto fname = dir.file("b" + std::to_string(i) + ".csv");
    // At most 2 records per file, so five records give files of 2, 2 and 1, each with its own
    // header.
    io::CSVWriter writer(fname, 2, {"x"}, "\"", ",");
    writer.write(&source);
    // The writer is still alive here, so write() must have passed everything on to the file before
    // it returned.
    contents.push_back(read_file(fname));
  }
  EXPECT_EQ(contents,
            (std::vector<std::string>{"x\n1\n2\n", "x\n3\n4\n", "x\n5\n"}));
}

TEST(CSVWriterTest, ConstructorChecks) {
  TempDir dir;
  const auto fname = dir.write("exists.csv", "old content");
  try {
    // The settings must be checked before the file is opened for writing, since opening would
    // empty it; the content check below depends on that order.
    io::CSVWriter writer(fname, 0, {"a"}, "\"", ";;");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "The separator must consist of exactly one character!");
  }
  // A bad setting leaves an earlier file as it was.
  EXPECT_EQ(read_file(fname), "old content");
  EXPECT_THROW(io::CSVWriter(fname, 0, {"a"}, "", ","), std::runtime_error);
  EXPECT_EQ(read_file(fname), "old content");
  EXPECT_THROW(io::CSVWriter("/nonexistent/dir/x.csv", 0, {"a"}, "\"", ","),
               std::runtime_error);
}

TEST(CSVWriterTest, AFailedWriteIsReported) {
  // On Linux this device can be opened, but writes to it fail for lack of space. Systems without
  // it skip the test.
  if (!std::filesystem::exists("/dev/full")) {
    GTEST_SKIP();
  }
  // One field of 1 << 20 = 1,048,576 characters, far more than a usual stream buffer holds.
  VectorReader source({{std::string(1 << 20, 'x')}});
  io::CSVWriter writer("/dev/full", 0, {"x"}, "\"", ",");
  // The constructor outside the macro succeeds; the failure has to surface in write() and must not
  // be lost in the stream's state.
  EXPECT_THROW(writer.write(&source), std::runtime_error);
}

TEST(CSVBufferTest, FormatsFieldsByType) {
  using database::CSVBuffer;
  using transpilation::Datatype;
  // A number keeps its short form: 3 gains no decimals and 0.1 no extra digits.
  EXPECT_EQ(CSVBuffer::parse_field("3", Datatype::double_precision, ',', '"',
                                   false, false),
            "3");
  EXPECT_EQ(CSVBuffer::parse_field("0.1", Datatype::double_precision, ',', '"',
                                   false, false),
            "0.1");
  EXPECT_EQ(
      CSVBuffer::parse_field("3", Datatype::integer, ',', '"', false, false),
      "3");
  // The last flag decides what a field that is no number turns into in a numeric column: "NULL"
  // when true, an empty field when false.
  EXPECT_EQ(CSVBuffer::parse_field("abc", Datatype::double_precision, ',', '"',
                                   false, true),
            "NULL");
  EXPECT_EQ(
      CSVBuffer::parse_field("abc", Datatype::integer, ',', '"', false, false),
      "");
  // The whole field must be a number; the leading 2021 is not taken from the date.
  EXPECT_EQ(CSVBuffer::parse_field("2021-01-05", Datatype::double_precision,
                                   ',', '"', false, true),
            "NULL");
  // The first flag puts quotes around text even where nothing in it calls for them, here around an
  // empty string.
  EXPECT_EQ(CSVBuffer::parse_field("", Datatype::string, ',', '"', true, false),
            "\"\"");
  EXPECT_EQ(CSVBuffer::parse_field("a,b", Datatype::time_stamp, ',', '"', false,
                                   false),
            "\"a,b\"");
  EXPECT_EQ(
      CSVBuffer::parse_field("a\"b", Datatype::string, ',', '"', false, false),
      "\"a\"\"b\"");

  // The comma is not special here, since the separator passed in is '|'. A record ends in a line
  // feed, but an empty one gives no text at all.
  EXPECT_EQ(CSVBuffer::make_buffer({"1.5", "x", "7"},
                                   {Datatype::double_precision,
                                    Datatype::string, Datatype::integer},
                                   '|', '"', false, false),
            "1.5|x|7\n");
  EXPECT_EQ(CSVBuffer::make_buffer({}, {}, ',', '"', false, false), "");
  // There must be exactly one type per field.
  EXPECT_THROW(CSVBuffer::make_buffer({"1", "2"}, {Datatype::integer}, ',', '"',
                                      false, false),
               std::runtime_error);
}

}  // namespace

namespace {

TEST(Utf8Test, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  // A cut but otherwise correct sequence is replaced as a whole: "\xE6\x9D" gives one character.
  // Sequences that can never be valid are replaced byte by byte, so the three surrogate bytes give
  // three. The literal "a\xFF" is split from "b" because b is a hex digit and would be read as
  // part of the escape.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"Grüße 東京 🙂", "Grüße 東京 🙂"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},
      {"\xE6\x9D", r},  // a cut three-byte character
      {"\xE6\x9D"
       "x",
       r + "x"},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xF0\x9F\x99", r},                  // a cut four-byte character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(io::Utf8::make_valid(c.in), c.out)
        << testing::PrintToString(c.in);
    // The two functions must agree: a text is valid exactly when make_valid leaves it unchanged.
    EXPECT_EQ(io::Utf8::is_valid(c.in), c.in == c.out);
  }

  TempDir dir;
  const auto fname = dir.file("u.csv");
  // The same replacement has to take place on the way into files and, below, into the buffer.
  VectorReader source({{"ok\xFF"}});
  io::CSVWriter writer(fname, 0, {"x"}, "\"", ",");
  writer.write(&source);
  EXPECT_EQ(read_file(fname), "x\nok" + r + "\n");

  EXPECT_EQ(
      database::CSVBuffer::parse_field("\xFF", transpilation::Datatype::string,
                                       ',', '"', false, false),
      r);
}

}  // namespace
