// Tests of src/engine/containers/DataFrame.hpp: empty frame accepts any length
// then checks; adding under existing name replaces; time stamp unit defaults
// without touching caller.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/TestUtils.hpp"

namespace {

using engine::containers::DataFrame;
using kelto::test::error_of;
using kelto::test::make_column;
using kelto::test::make_strings;
using kelto::test::new_frame;

// Compared in full, so a refusal for another reason, such as an unknown role, cannot pass for this
// one.
const char* const frozen_message =
    "The DataFrame has been frozen, so in-place operations are no longer "
    "possible.";

TEST(DataFrame, EmptyFrameAcceptsAnyLengthThenChecks) {
  auto df = new_frame("df");
  EXPECT_EQ(df.nrows(), 0u);
  df.add_float_column(make_column<double>({1, 2, 3}, "a"), "numerical");
  EXPECT_EQ(df.nrows(), 3u);
  EXPECT_EQ(
      error_of([&] {
        df.add_float_column(make_column<double>({1, 2}, "b"), "numerical");
      }),
      "Column 'b' is of length 2, expected 3.");
  // The refused column left nothing behind; only "a" is in the frame.
  EXPECT_EQ(df.num_numericals(), 1u);
}

TEST(DataFrame, AddingUnderExistingNameReplaces) {
  auto df = new_frame("df");
  df.add_int_column(make_column<std::int32_t>({0, 1}, "x"), "categorical");
  df.add_float_column(make_column<double>({1, 2}, "y"), "numerical");
  // The new "x" differs from the old one in both type and role, so the old one must be looked for
  // among all columns and not just among the numericals.
  df.add_float_column(make_column<double>({3, 4}, "x"), "numerical");
  EXPECT_EQ(df.num_categoricals(), 0u);
  EXPECT_EQ(df.role("x"), "numerical");
  // The replacement goes to the end of its role: "y" was there first, "x" follows.
  EXPECT_EQ(df.numericals().back().name(), "x");
}

TEST(DataFrame, TimeStampUnitDefaultsWithoutTouchingCaller) {
  auto df = new_frame("df");
  const auto ts = make_column<double>({1}, "t");
  df.add_float_column(ts, "time_stamp");
  EXPECT_EQ(df.time_stamps()[0].unit(), "time stamp");
  // The frame sets the default unit on its own copy of the column; the caller's object keeps its
  // empty unit.
  EXPECT_EQ(ts.unit(), "");
  df.add_float_column(make_column<double>({1}, "s", "s"), "time_stamp");
  // A unit that the column already has is not overwritten by the default.
  EXPECT_EQ(df.float_column("s", "time_stamp").unit(), "s");
}

TEST(DataFrame, RoleNames) {
  auto df = new_frame("df");
  df.add_float_column(make_column<double>({1}, "u"), "unused");
  // For float columns "unused" is accepted as a short form and stored under its full role name.
  // String columns, below, refuse the short form.
  EXPECT_EQ(df.role("u"), "unused_float");
  EXPECT_EQ(error_of([&] {
              df.add_string_column(make_strings({"a"}, "s"), "unused");
            }),
            "Role 'unused' for string column not known!");
  EXPECT_EQ(error_of([&] {
              df.add_int_column(make_column<std::int32_t>({1}, "i"), "text");
            }),
            "Role 'text' for int column not known!");
  EXPECT_EQ(error_of([&] {
              df.add_float_column(make_column<double>({1}, "f"), "x");
            }),
            "Role 'x' for float column not known!");
  // This overload takes the role first and then a position, while the lookup by name takes the
  // name first and then the role.
  EXPECT_EQ(error_of([&] { df.float_column("bad", 0); }),
            "Role 'bad' not known!");
  EXPECT_EQ(df.float_column("unused", 0).name(), "u");
}

TEST(DataFrame, TargetsRefuseNullAndInfinity) {
  // NaN is how a float column holds NULL, so it is refused along with both infinities.
  for (const double bad :
       {std::nan(""), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    auto df = new_frame("df");
    const auto before = df.last_change();
    EXPECT_EQ(
        error_of([&] {
          df.add_float_column(make_column<double>({1, bad}, "y"), "target");
        }),
        "Values in the target column cannot be NULL or infinite!");
    // The values are checked before the frame changes, so no half-added column remains.
    EXPECT_EQ(df.ncols(), 0u);
    // The same values are fine in any role without that check, such as numerical.
    df.add_float_column(make_column<double>({1, bad}, "y"), "numerical");
    EXPECT_EQ(df.num_numericals(), 1u);
  }
}

TEST(DataFrame, RemoveColumn) {
  auto df = new_frame("df");
  // Three join keys, so that removing the middle one shows whether the indices move up together
  // with their columns.
  df.add_int_column(make_column<std::int32_t>({5, 6}, "j1"), "join_key");
  df.add_int_column(make_column<std::int32_t>({7, 7}, "j2"), "join_key");
  df.add_int_column(make_column<std::int32_t>({8, 9}, "j3"), "join_key");
  ASSERT_EQ(df.indices().size(), 3u);

  Poco::JSON::Object::Ptr history(new Poco::JSON::Object());
  df.set_build_history(history);
  const auto before = df.last_change();
  // Removing an unknown name is not an error: it returns false and leaves both the time stamp and
  // the build history alone.
  EXPECT_FALSE(df.remove_column("nope"));
  EXPECT_EQ(df.last_change(), before);
  EXPECT_EQ(df.build_history(), history);

  EXPECT_TRUE(df.remove_column("j2"));
  ASSERT_EQ(df.indices().size(), 2u);
  EXPECT_EQ(df.join_keys()[1].name(), "j3");
  // Position 1 must now hold the index of "j3", where 9 stands in row 1. Had only the column been
  // removed, this would still be the index of "j2", which knows 7 and not 9.
  EXPECT_EQ(df.indices()[1].find(9).size(), 1u);
  EXPECT_EQ(df.indices()[1].find(9)[0], 1u);
  EXPECT_TRUE(df.indices()[1].find(7).empty());
  // A real removal drops the build history, as it no longer describes the frame's contents.
  EXPECT_EQ(df.build_history(), nullptr);
}

TEST(DataFrame, FrozenRefusesEveryChange) {
  auto df = new_frame("df");
  df.add_float_column(make_column<double>({1}, "a"), "numerical");
  df.freeze();
  const auto last_change = df.last_change();
  EXPECT_EQ(error_of([&] {
              // The role is invalid as well, so getting the frozen message proves that the freeze
              // is checked before the arguments.
              df.add_float_column(make_column<double>({1}, "b"), "nonsense");
            }),
            frozen_message);
  EXPECT_EQ(error_of([&] {
              df.add_int_column(make_column<std::int32_t>({1}, "b"), "x");
            }),
            frozen_message);
  EXPECT_EQ(
      error_of([&] { df.add_string_column(make_strings({"a"}, "b"), "x"); }),
      frozen_message);
  // On a frame that is not frozen an unknown name just returns false; here even that call throws.
  EXPECT_EQ(error_of([&] { df.remove_column("unknown"); }), frozen_message);
  EXPECT_EQ(error_of([&] { df.append(df); }), frozen_message);
  EXPECT_EQ(df.last_change(), last_change);
  // Copying is no way around the freeze: the flag is copied too.
  EXPECT_TRUE(DataFrame(df).frozen());
}

TEST(DataFrame, IndicesAreIncrementalAndSeparate) {
  auto df = new_frame("df");
  // The -1 stands for a missing key. It gets no entry in the index, so missing keys never match
  // each other.
  df.add_int_column(make_column<std::int32_t>({5, -1, 5, 7}, "a"), "join_key");
  df.add_int_column(make_column<std::int32_t>({7, 7, 1, 1}, "b"), "join_key");
  const auto& ia = df.indices()[0];
  const auto r5 = ia.find(5);
  ASSERT_EQ(r5.size(), 2u);
  EXPECT_EQ(r5[0], 0u);
  EXPECT_EQ(r5[1], 2u);
  EXPECT_TRUE(ia.find(-1).empty());
  EXPECT_EQ(ia.find(7).size(), 1u);
  EXPECT_EQ(df.indices()[1].find(7).size(), 2u);
  EXPECT_TRUE(df.indices()[1].find(5).empty());

  // A copy shares the index: updating through either is not repeated.
  auto copy = df;
  // Built over the encodings of df, so that equal codes mean equal texts in both frames when the
  // rows are appended.
  auto other = new_frame("o", df.categories(), df.join_keys_encoding());
  other.add_int_column(make_column<std::int32_t>({7}, "a"), "join_key");
  other.add_int_column(make_column<std::int32_t>({1}, "b"), "join_key");
  df.append(other);
  copy.create_indices();
  // Code 7 was in row 3 and the appended row is row 4. If the copy had indexed the new row a
  // second time, there would be three entries.
  EXPECT_EQ(df.indices()[0].find(7).size(), 2u);
  EXPECT_EQ(df.indices()[0].find(7)[1], 4u);
}

TEST(DataFrame, Fingerprint) {
  auto df = new_frame("pop");
  auto fp = df.fingerprint();
  EXPECT_EQ(fp->getValue<std::string>("name_"), "pop");
  EXPECT_EQ(fp->getValue<std::string>("last_change_"), df.last_change());

  Poco::JSON::Object::Ptr history(new Poco::JSON::Object());
  history->set("x", 1);
  df.set_build_history(history);
  // With a build history set, the fingerprint is that very object, not a copy and not the name
  // with the time stamp.
  EXPECT_EQ(df.fingerprint(), history);

  const auto before = df.last_change();
  // Makes sure that the clock has moved on, as the check below needs a strictly later time stamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  df.add_float_column(make_column<double>({1}, "a"), "numerical");
  fp = df.fingerprint();
  // Adding a column has dropped the history, so the fingerprint is built from name and time stamp
  // again.
  EXPECT_TRUE(fp->has("name_"));
  // Comparing as text works because the time stamps have a fixed width and run from year to
  // microsecond.
  EXPECT_GT(fp->getValue<std::string>("last_change_"), before);
}

TEST(DataFrame, LastChangeIsIso8601WithMicroseconds) {
  const auto df = new_frame("df");
  const auto& t = df.last_change();
  // Date 10, "T" 1, time 8, point 1, microseconds 6 and "Z" 1 make 27 characters.
  ASSERT_EQ(t.size(), 27u) << t;
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], 'T');
  EXPECT_EQ(t[19], '.');
  EXPECT_EQ(t.back(), 'Z');
}

TEST(DataFrame, NrowsOrderAndPlausibility) {
  auto df = new_frame("df");
  df.add_float_column(make_column<double>({1, 2, 3, 4, 5}, "n"), "numerical");
  // Bypass the length check by sharing storage and growing it afterwards.
  auto uf = make_column<double>({1, 2, 3, 4, 5}, "u");
  df.add_float_column(uf, "unused_float");
  auto shared = uf;
  // The copy shares its storage with the frame's column, so resizing through this reference takes
  // "u" in the frame from 5 rows to 3.
  auto& values = *std::get<0>(shared.data_ptr());
  values.resize(3);
  // "n" still has 5 rows, so the answer 3 shows that nrows looks at the unused floats before the
  // numericals.
  EXPECT_EQ(df.nrows(), 3u);
  EXPECT_EQ(error_of([&] { df.check_plausibility(); }),
            "Something went very wrong during data loading: The number of "
            "rows in different elements of df do not match!");
}

TEST(DataFrame, Nbytes) {
  auto df = new_frame("df");
  df.add_int_column(make_column<std::int32_t>({0, 1, 2}, "c"), "categorical");
  df.add_string_column(make_strings({"ab", nullptr, "c"}, "t"), "text");
  // The three 32-bit codes take 12 bytes, which leaves 30 for the text column and its null.
  EXPECT_EQ(df.nbytes(), 42u);
}

TEST(DataFrame, LookupFailures) {
  auto df = new_frame("population");
  // Names are reported in lower case, whatever case the caller used.
  EXPECT_EQ(error_of([&] { df.float_column("Age", "numerical"); }),
            "Data frame 'population' contains no numerical column named "
            "'age'!");
  EXPECT_EQ(error_of([&] { df.role("X"); }),
            "Data frame 'population' contains no column named 'x'!");
  EXPECT_EQ(error_of([&] { df.int_column("k", "join_key"); }),
            "Data frame 'population' contains no join key named 'k'!");
  // The role is checked before the name, so the message does not mention "k".
  EXPECT_EQ(error_of([&] { df.string_column("k", "unused"); }),
            "Role 'unused' not known!");
  // Marked names read as the human-readable dialect writes them.
  EXPECT_EQ(error_of([&] {
              // The markers nest, a dummy around a year around the column, and are translated from
              // the inside out into readable SQL.
              df.role(
                  "$KELTO_DUMMY_BEGIN$KELTO_YEAR_BEGINDate$KELTO_YEAR_END"
                  "$KELTO_DUMMY_END");
            }),
            "Data frame 'population' contains no column named '( CASE WHEN "
            "year( date ) IS NULL THEN 1 ELSE 0 END )'!");
}

TEST(DataFrame, VectorFormsShareValues) {
  auto df = new_frame("df");
  auto v = std::make_shared<std::vector<double>>(std::vector<double>{1, 2});
  df.add_float_vectors({"a"}, {v}, "numerical");
  (*v)[0] = 9;
  // The frame holds the caller's vector itself, so a write after adding shows up in the column.
  EXPECT_EQ(df.numericals()[0][0], 9.0);
}

TEST(DataFrame, CopiesShareValuesNotVectors) {
  auto df = new_frame("df");
  df.add_float_column(make_column<double>({1, 2}, "a"), "numerical");
  auto copy = df;
  copy.add_float_column(make_column<double>({1, 2}, "b"), "numerical");
  EXPECT_EQ(df.num_numericals(), 1u);
  // Equal addresses prove that the values were not copied, while the added column "b" stayed out
  // of the original frame.
  EXPECT_EQ(copy.numericals()[0].data(), df.numericals()[0].data());
}

TEST(DataFrame, TextFiles) {
  kelto::test::TempDir dir;
  const auto df = new_frame("df");
  kelto::test::write_file(dir.str() + "a", "true\n");
  kelto::test::write_file(dir.str() + "b", "a\nb");
  EXPECT_EQ(*df.load_textfile(dir.str(), "a"), "true");
  // Lines are joined without anything between them, so line breaks do not survive loading.
  EXPECT_EQ(*df.load_textfile(dir.str(), "b"), "ab");
  // A missing file gives an empty optional and no exception, unlike a failed save below.
  EXPECT_FALSE(df.load_textfile(dir.str(), "missing").has_value());
  df.save_text(dir.str(), "c", "x");
  // Saving again replaces the old content and does not append to it.
  df.save_text(dir.str(), "c", "yz");
  EXPECT_EQ(*df.load_textfile(dir.str(), "c"), "yz");
  EXPECT_THROW(df.save_text(dir.str() + "no/such/", "c", "x"),
               std::runtime_error);
}

}  // namespace
