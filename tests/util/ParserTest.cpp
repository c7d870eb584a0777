// Tests of src/util/Parser.hpp: trim removes all blanks at both ends; to double
// reads only whole numbers and the infinities; to double of plain decimals is
// the correctly rounded value.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timestamp.h>

#include "util/Parser.hpp"
#include "strings/String.hpp"

namespace {

using util::Parser;

// Calls the static functions of Parser on tables of texts and numbers and compares results exactly
// wherever the last bit matters. The readers return a value with a flag, and several tests chain a
// writer with its reader to show that a text gives back the number it came from. Two tests use an
// independent reading as the yardstick: std::from_chars for decimals, and Poco's parser and
// formatter for time stamps. Random texts come from a fixed seed, so a failure repeats on the next
// run.
TEST(ParserTest, TrimRemovesAllBlanksAtBothEnds) {
  EXPECT_EQ(Parser::trim(" \t\r\n\v\fab c \r\n"), "ab c");
  EXPECT_EQ(Parser::trim(" \t "), "");
  EXPECT_EQ(Parser::trim(""), "");
  // The quote inside the text goes too, not only the pair around it.
  EXPECT_EQ(Parser::remove_quotechars("\"a\"b\"", '"'), "ab");
}

// Pins which spellings count as a number. Values out of range are still read: 1e400 becomes
// infinity and 1e-400 becomes 0, both with ok set. The exponent letter must be small, so 2e3 is
// read and 1E3 is not, whereas the infinities and the truth values are read in either case. A sign
// may stand once, so "+7" is read and "+-1" is refused.
TEST(ParserTest, ToDoubleReadsOnlyWholeNumbersAndTheInfinities) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  };
  const std::vector<Case> cases = {
      {" 1.5 ", true, 1.5},
      {"2e3", true, 2000.0},
      {"-0.25", true, -0.25},
      {"+7", true, 7.0},
      {".5", true, 0.5},
      {"True", true, 1.0},
      {"FALSE", true, 0.0},
      {"1e400", true, std::numeric_limits<double>::infinity()},
      {"1e-400", true, 0.0},
      {"", false, 0.0},
      {"1,5", false, 0.0},
      {"yes", false, 0.0},
      {"2021-01-05", false, 0.0},
      {"1-2", false, 0.0},
      {"1E3", false, 0.0},
      {"nan", false, 0.0},
      {"inf", true, std::numeric_limits<double>::infinity()},
      {"-inf", true, -std::numeric_limits<double>::infinity()},
      {"+Infinity", true, std::numeric_limits<double>::infinity()},
      {"-INFINITY", true, -std::numeric_limits<double>::infinity()},
      {" Inf ", true, std::numeric_limits<double>::infinity()},
      {"infin", false, 0.0},
      {"-+inf", false, 0.0},
      {"infinityy", false, 0.0},
      {"0x10", false, 0.0},
      {"-", false, 0.0},
      {"+", false, 0.0},
      {"+-1", false, 0.0},
      {".", false, 0.0},
      {"e", false, 0.0},
      {"1.2.3", false, 0.0},
  };
  for (const auto& c : cases) {
    const auto [value, ok] = Parser::to_double(c.text);
    EXPECT_EQ(ok, c.ok) << c.text;
    // The value is compared for refused texts as well, so a failed reading has to return 0.0 and
    // not a partly read number.
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// The fixed texts sit on rounding edges. 9007199254740993 is 2^53 + 1, halfway between two
// doubles, and goes to the even one, 9007199254740992; with ".5" added it lies above the middle
// and goes to 9007199254740994. A shorter way that rounds twice would miss such cases.
TEST(ParserTest, ToDoubleOfPlainDecimalsIsTheCorrectlyRoundedValue) {
  // Plain decimals take a shorter way than other numbers; they must still
  // give exactly what the general reading gives, to the last bit, also
  // where the digits are many, the value is tiny or the rounding is close.
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "-0.0",
                                    "+0.5",
                                    "007.250",
                                    "0.1",
                                    "0.3",
                                    "2.675",
                                    "9007199254740992",
                                    "9007199254740993",
                                    "9007199254740993.5",
                                    "1234567890123456789",
                                    "12345678901234567890",
                                    "0.0000000000000000000001",
                                    "0.00000000000000000000001",
                                    "1.7976931348623157",
                                    "4.9406564584124654",
                                    "123456.7890123456789",
                                    "1.",
                                    "-.5",
                                    "1..2"};
  // The fixed seed gives the same texts on each run, so a text named in a failure can be
  // reproduced.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 200000; ++i) {
    std::string text = rng() % 2 == 0 ? "-" : "";
    // The remainder is taken before the shift: a number below 10^16 is shifted right by 0 to 63
    // bits. This spreads the lengths from sixteen digits down to a plain 0, which an unshifted
    // random number would hardly ever give.
    text += std::to_string(rng() % 10000000000000000ull >> (rng() % 64));
    // About one text in four stays without a point.
    if (rng() % 4 != 0) {
      const auto point = rng() % 24;
      std::string fraction = std::to_string(rng());
      // Between 1 and 23 digits follow the point. The lower bound avoids an empty fraction when
      // the draw is 0, and substr cuts at the end of the string when the draw exceeds its length,
      // as a 64-bit number has at most 20 digits.
      text += "." + fraction.substr(0, std::max<std::size_t>(1, point));
    }
    texts.push_back(text);
  }
  for (const auto& text : texts) {
    const auto [value, ok] = Parser::to_double(text);
    double expected = 0.0;
    // std::from_chars takes a minus sign but no plus sign, while to_double accepts both, so the
    // plus is skipped for the reference only.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const auto res = std::from_chars(begin, text.data() + text.size(), expected,
                                     std::chars_format::general);
    // from_chars also succeeds on a mere beginning of the text. For "1..2" it stops before the
    // second point, so the end pointer has to be checked for the text to count as a number.
    const bool whole =
        res.ec == std::errc() && res.ptr == text.data() + text.size();
    ASSERT_EQ(ok, whole) << text;
    if (ok) {
      // -0.0 and 0.0 compare equal, so the sign needs its own check; otherwise "-0" read as 0.0
      // would go unnoticed.
      ASSERT_EQ(std::signbit(value), std::signbit(expected)) << text;
      ASSERT_EQ(value, expected) << text;
    }
  }
}

// An integer has to be written the way it would be printed: no plus sign, no leading zero, no
// "-0", no point or exponent. Blanks around it and the words true and false are still accepted.
// One past the largest int is refused and does not wrap.
TEST(ParserTest, ToIntReadsOnlyCanonicalIntegers) {
  struct Case {
    std::string text;
    bool ok;
    int value;
  };
  // The smallest int is written as a difference because 2147483648 does not fit an int, so a minus
  // sign before it would give a wider type.
  const std::vector<Case> cases = {
      {"-2147483648", true, -2147483647 - 1},
      {"2147483647", true, 2147483647},
      {" 7 ", true, 7},
      {"0", true, 0},
      {"true", true, 1},
      {"False", true, 0},
      {"2147483648", false, 0},
      {"007", false, 0},
      {"+5", false, 0},
      {"-0", false, 0},
      {"1.0", false, 0},
      {"1e3", false, 0},
      {"12a", false, 0},
      {"", false, 0},
      {"-", false, 0},
  };
  for (const auto& c : cases) {
    const auto [value, ok] = Parser::to_int(c.text);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// The text must be what the format itself would print, not just something a parser can make sense
// of. Results are seconds since 1970-01-01 in UTC.
TEST(ParserTest, ToTimeStampNeedsTheExactFormattedText) {
  const std::vector<std::string> formats = {"%Y-%m-%d %H:%M:%S"};

  const auto [t1, ok1] = Parser::to_time_stamp("1970-01-02 00:00:00", formats);
  EXPECT_TRUE(ok1);
  EXPECT_EQ(t1, 86400.0);

  EXPECT_FALSE(Parser::to_time_stamp("1970-01-02 00:00", formats).second);
  // Missing zero padding is enough for a refusal, though the date is clear.
  EXPECT_FALSE(Parser::to_time_stamp("1970-1-2 00:00:00", formats).second);
  EXPECT_FALSE(Parser::to_time_stamp("", formats).second);
  // With no formats there is nothing to match, so even a well-formed text is refused.
  EXPECT_FALSE(Parser::to_time_stamp("1970-01-02 00:00:00", {}).second);

  // The first matching format wins.
  const std::vector<std::string> two = {"%Y-%m-%d", "%Y-%d-%m"};
  // Both formats fit this text. The second would read it as the 1st of February, which is 31 days
  // or 2678400 seconds, so 86400 shows that the order of the list decides.
  const auto [t2, ok2] = Parser::to_time_stamp(" 1970-01-02 ", two);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(t2, 86400.0);

  const std::vector<std::string> fractions = {"%Y-%m-%d %H:%M:%S.%F"};
  const auto [t3, ok3] =
      Parser::to_time_stamp("1970-01-01 00:00:01.500000", fractions);
  EXPECT_TRUE(ok3);
  EXPECT_DOUBLE_EQ(t3, 1.5);

  // A day before 1970 gives a negative number and is no failure.
  const auto [t4, ok4] = Parser::to_time_stamp("1969-12-31", two);
  EXPECT_TRUE(ok4);
  EXPECT_EQ(t4, -86400.0);
}

// Fractions are rounded to four decimals, as 3.14159 gives 3.1416, but small numbers switch to an
// exponent: 0.0000123 gives 1.23e-05, where four decimals would leave only zeros. Large whole
// numbers are written out in full, and negative zero loses its sign.
TEST(ParserTest, ToStringIsCompact) {
  struct Case {
    double x;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.00005, "1"},
      {2.00011, "2.0001"},
      {0.5, "0.5"},
      {-0.7, "-0.7"},
      {1.99999, "2."},
      {100.0, "100"},
      {12345.6789, "12345.6789"},
      {0.3333333, "0.3333"},
      {0.00005, "5e-05"},
      {3.00005, "3"},
      {-2.00001, "-2"},
      {2.5, "2.5"},
      {3.14159, "3.1416"},
      {0.123456, "0.1235"},
      {0.0000123, "1.23e-05"},
      {1.0001, "1"},
      {2.0001, "2.0001"},
      {-1e20, "-100000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parser::to_string(c.x), c.text) << c.x;
  }
  EXPECT_EQ(Parser::to_string(std::nan("")), "nan");
  EXPECT_EQ(Parser::to_string(std::numeric_limits<double>::infinity()), "inf");
}

// The second argument is the number of decimals before the zeros at the end are dropped. The point
// stays even when no decimal is left: 10.0 gives "10.", and the zero before the point is kept.
// With 0 decimals the value 0.0 gives an empty text, so a caller must be ready for that.
TEST(ParserTest, FormatFixedWithoutZeros) {
  EXPECT_EQ(Parser::format_fixed_without_zeros(2.5000001, 4), "2.5");
  EXPECT_EQ(Parser::format_fixed_without_zeros(0.0, 4), "0.");
  EXPECT_EQ(Parser::format_fixed_without_zeros(-3.0, 4), "-3.");
  EXPECT_EQ(Parser::format_fixed_without_zeros(10.0, 4), "10.");
  EXPECT_EQ(Parser::format_fixed_without_zeros(0.12345, 4), "0.1235");
  EXPECT_EQ(Parser::format_fixed_without_zeros(0.0, 0), "");
}

// Unlike to_string, this form must lose nothing.
TEST(ParserTest, PreciseStringRoundTrips) {
  EXPECT_EQ(Parser::to_precise_string(0.1), "0.1");
  EXPECT_EQ(Parser::to_precise_string(1e21), "1e+21");
  EXPECT_EQ(Parser::to_precise_string(3.0), "3");
  EXPECT_EQ(Parser::to_precise_string(-2.5), "-2.5");
  // The list holds the smallest positive and the largest finite double as well as values that need
  // many digits.
  for (const double x : {1.0 / 3.0, 123456789.123456789, 5e-324,
                         1.7976931348623157e308, -0.0001234567890123}) {
    const auto text = Parser::to_precise_string(x);
    // The exponents must be written with a small "e", since to_double refuses a capital one.
    const auto [back, ok] = Parser::to_double(text);
    EXPECT_TRUE(ok) << text;
    // Compared exactly: a difference in the last bit would already mean that a digit is missing.
    EXPECT_EQ(back, x) << text;
  }
}

// The length of the text depends on the value. Whole days print as a date, other whole seconds add
// the time, and the rest adds six decimals. Before 1970 the fraction still counts forward from the
// second below: -0.5 lies half a second after 23:59:59. Rounding to microseconds can carry into
// the minute, as 59.9999999 prints as 00:01:00.000000 and keeps its zeros.
TEST(ParserTest, TimeStampToString) {
  struct Case {
    double t;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0.0, "1970-01-01"},
      {86400.0, "1970-01-02"},
      {3600.0, "1970-01-01 01:00:00"},
      {1.5, "1970-01-01 00:00:01.500000"},
      {-0.5, "1969-12-31 23:59:59.500000"},
      {-86400.0, "1969-12-31"},
      {59.9999999, "1970-01-01 00:01:00.000000"},
      {0.3, "1970-01-01 00:00:00.300000"},
      {-0.000001, "1969-12-31 23:59:59.999999"},
      {951782400.0, "2000-02-29"},
      {1700000000.25, "2023-11-14 22:13:20.250000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parser::ts_to_string(c.t), c.text) << c.t;
  }
  const double nan = std::nan("");
  // Numbers that are no point in time, NaN and infinity, print as the null text.
  EXPECT_EQ(Parser::ts_to_string(nan), "NULL");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Parser::ts_to_string(inf), "NULL");

  // The missing time stamp reads back as null.
  EXPECT_TRUE(strings::String::parse_null(Parser::ts_to_string(nan)).is_null());
}

TEST(ParserTest, TimeStampTextReadsBack) {
  // One format for each shape that ts_to_string can write. A text has to match its format
  // completely, so if one were missing, the values printed in that shape could not be read back.
  const std::vector<std::string> formats = {"%Y-%m-%d %H:%M:%S.%F",
                                            "%Y-%m-%d %H:%M:%S", "%Y-%m-%d"};
  // 0.0 and 86400.0 print as dates, 3600.0 with a time, and the others with a fraction.
  for (const double t : {0.0, 86400.0, 3600.0, 1.5, -0.5, 1700000000.25}) {
    const auto [back, ok] =
        Parser::to_time_stamp(Parser::ts_to_string(t), formats);
    EXPECT_TRUE(ok) << t;
    EXPECT_DOUBLE_EQ(back, t);
  }
}

}  // namespace

namespace {

/// What the general rule gives: parse with the date-time parser, format back
/// and compare.
std::pair<double, bool> reference_time_stamp(const std::string& _str,
                                             const std::string& _fmt) {
  Poco::DateTime dt;
  // The parser wants a place for a time zone; the formats tested against this reference contain
  // none, so the value is not used.
  int tzd = 0;
  bool parsed = false;
  try {
    parsed = Poco::DateTimeParser::tryParse(_fmt, _str, dt, tzd);
  } catch (...) {
    // A text the reference parser throws on counts as not parsed.
  }
  if (!parsed) {
    return {0.0, false};
  }
  // Formatting back rejects what the parser reads too generously. "5.1.2021" under "%d.%m.%Y"
  // would come back as "05.01.2021", which differs from the text and so counts as no match.
  if (Poco::DateTimeFormatter::format(dt, _fmt, Poco::DateTimeFormatter::UTC) !=
      _str) {
    return {0.0, false};
  }
  // The microseconds are divided as a double by 1e6. The caller compares with EXPECT_EQ, so
  // another order of arithmetic here could differ in the last bit.
  return {static_cast<double>(dt.timestamp().epochMicroseconds()) / 1e6, true};
}

// Each format meets each text, so most pairs test a refusal. The texts include days and months
// that do not exist, leap years by the century rule (1900-02-29 against 2000-02-29), hours,
// minutes and seconds just past their range, and stray characters at either end. Whatever the
// reference says is expected, so the table needs no expected values.
TEST(ParserTest, TimeStampFastPathAgreesWithTheGeneralRule) {
  const std::vector<std::string> formats = {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d",
                                            "%Y/%m/%d %H:%M", "%d.%m.%Y",
                                            "%Y%m%d%%"};
  const std::vector<std::string> texts = {"2021-01-05 10:20:30",
                                          "2021-01-05",
                                          "2020-02-29",
                                          "2021-02-29",
                                          "2021-13-01",
                                          "2021-00-10",
                                          "2021-04-31",
                                          "2021-01-05 24:00:00",
                                          "2021-01-05 23:60:00",
                                          "2021-01-05 23:59:60",
                                          "1900-02-29",
                                          "2000-02-29",
                                          "0001-01-01",
                                          "9999-12-31 23:59:59",
                                          "2021/01/05 10:20",
                                          "05.01.2021",
                                          "5.1.2021",
                                          "20210105%",
                                          "2021-1-5",
                                          "2021-01-05 ",
                                          "x2021-01-05",
                                          "2021-01-05T10:20:30",
                                          "1969-07-20 20:17:40",
                                          "2021-01-0a"};
  for (const auto& fmt : formats) {
    for (const auto& text : texts) {
      // The reference does not trim, but to_time_stamp does, so the blank at the end of
      // "2021-01-05 " is removed here to compare like with like.
      const auto expected = reference_time_stamp(Parser::trim(text), fmt);
      const auto got = Parser::to_time_stamp(text, {fmt});
      EXPECT_EQ(got.second, expected.second) << fmt << " | " << text;
      // For a refused text only the flags have to agree.
      if (expected.second) {
        EXPECT_EQ(got.first, expected.first) << fmt << " | " << text;
      }
    }
  }
}

}  // namespace

namespace {

// A fraction of a second: %i, %F and %c read exactly three, six and one
// digits; %f reads any number of digits, rounded to the nearest
// microsecond, and gives the same bits as %F where both read a text.
TEST(ParserTest, FractionsOfASecond) {
  const auto read = [](const std::string& _text, const std::string& _fmt) {
    return Parser::to_time_stamp(_text, {_fmt});
  };
  const std::string base = "%Y-%m-%d %H:%M:%S.";
  const std::string day = "1996-07-04 00:00:00.";
  // 836438400 is midnight UTC of 1996-07-04, 9681 days after 1970-01-01; the results below add
  // their fraction to it.
  EXPECT_EQ(read(day + "000", base + "%i"), std::make_pair(836438400.0, true));
  EXPECT_FALSE(read(day + "000", base + "%F").second);
  EXPECT_FALSE(read(day + "000", base + "%c").second);
  // Digits in a format stand for themselves: "000" fits only three zeros, so the next line's "001"
  // is refused.
  EXPECT_EQ(read(day + "000", base + "000"), std::make_pair(836438400.0, true));
  EXPECT_FALSE(read(day + "001", base + "000").second);

  // The seventh digit decides the rounding: 1234564 stays at .123456 and 1234565 goes up to
  // .123457. 9999995 rounds to a full million microseconds and must carry into the next second,
  // 836438401.
  const std::vector<std::pair<std::string, double>> f = {
      {"0", 836438400.0},
      {"5", 836438400.5},
      {"000", 836438400.0},
      {"250", 836438400.25},
      {"123456", 836438400.123456},
      {"1234564", 836438400.123456},
      {"1234565", 836438400.123457},
      {"123456789", 836438400.123457},
      {"9999995", 836438401.0}};
  for (const auto& [digits, seconds] : f) {
    const auto [t, ok] = read(day + digits, base + "%f");
    EXPECT_TRUE(ok) << digits;
    EXPECT_EQ(t, seconds) << digits;
  }
  // %f needs at least one digit, and a point alone is not a fraction of zero.
  EXPECT_FALSE(read("1996-07-04 00:00:00.", base + "%f").second);
  EXPECT_FALSE(read("1996-07-04 00:00:00.5x", base + "%f").second);
  EXPECT_FALSE(read("1996-07-04 00:00:00", base + "%f").second);
  // Reading the digits has to stop at the first other character, so that the rest of the format,
  // here the "Z", can still be matched.
  EXPECT_EQ(read("1996-07-04 00:00:00.5Z", base + "%fZ"),
            std::make_pair(836438400.5, true));
  // The fraction is added forward also before 1970: -1 for 23:59:59 plus 0.75 gives -0.25.
  EXPECT_EQ(read("1969-12-31 23:59:59.75", base + "%f"),
            std::make_pair(-0.25, true));

  for (const auto& text :
       {"2024-03-01 10:17:00.123456", "1971-07-20 20:17:00.000001",
        "1969-07-20 20:17:40.999999", "2024-02-29 23:59:59.500000"}) {
    const auto [with_f, ok_f] = read(text, base + "%f");
    const auto [with_big_f, ok_big_f] = read(text, base + "%F");
    EXPECT_TRUE(ok_f && ok_big_f) << text;
    // Six digits are the one length that both formats read. The comparison is exact, so both have
    // to turn microseconds into seconds in the same way.
    EXPECT_EQ(with_f, with_big_f) << text;
  }
}

}  // namespace
