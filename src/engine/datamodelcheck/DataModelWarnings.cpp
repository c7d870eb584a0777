// The texts of the data-model warnings and how names are shown in them.

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/datamodelcheck/DataModelChecker.hpp"
#include "schema/Macros.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"

namespace engine {
namespace datamodelcheck {
namespace {

// Turns the findings of the data-model checks into sentences for the user. Each warn_ method
// composes one text from the names and numbers it is given and hands it to _warner->add once per
// call. None of them tests whether the warning is warranted: thresholds and shares must be settled
// before the call. Names pass through the helpers below, so that join keys and tables read the
// same in the texts that use them. The tag constants end in a colon and a space, so the sentence
// follows directly.
const char* const kDataModelCanBeImproved =
    "WARNING [DATA MODEL CAN BE IMPROVED]: ";
const char* const kForeignKeysNotFound = "INFO [FOREIGN KEYS NOT FOUND]: ";

// The tail shared by both texts of warn_too_many_columns_vesko. It starts with a space because it
// is appended straight after the column count, so whatever comes before it must end in that
// number.
const char* const kVeskoColumns =
    " numerical columns and time stamps. Please note that columns created by "
    "the preprocessors are also part of this count. The vesko algorithm does "
    "not scale very well to data frames with many columns. This pipeline "
    "might take a very long time to fit. You should consider removing some "
    "columns or preprocessors. You can use a column selection to pick the "
    "right columns. You could also replace Vesko with Dravik. Dravik has been "
    "designed to scale well to data frames with many columns.";

// Shows both sides of a join, each run through modify_join_key_name. Single keys give "'id' and
// 'customer_id'"; a join over two columns gives "'a', 'b' and 'c', 'd'", where the comma separates
// columns of one side and the "and" separates the sides.
std::string join_names(const std::string& _join_key,
                       const std::string& _other_join_key) {
  return DataModelChecker::modify_join_key_name(_join_key) + " and " +
         DataModelChecker::modify_join_key_name(_other_join_key);
}

}  // namespace

// Makes a stored join key name readable. One name may stand for several columns, so it is first
// split into its parts, and each part is quoted on its own. Parts a and b come out as "'a', 'b'".
std::string DataModelChecker::modify_join_key_name(
    const std::string& _jk_name) {
  std::string result;
  for (const auto& key : schema::Macros::parse_join_key_name(_jk_name)) {
    // A part may be a plain name or carry its column name inside macro markup. Only in the second
    // case is there a parameter to extract; a plain name is shown as it is.
    const auto has_column =
        key.find(schema::Macros::column()) != std::string::npos;
    const auto name =
        has_column ? schema::Macros::get_param(key, schema::Macros::column())
                   : key;
    // True from the second part on: the first pass leaves at least the two quotes in result, even
    // for an empty name. So the separator never comes first or last.
    if (!result.empty()) {
      result += ", ";
    }
    result += "'" + name + "'";
  }
  return result;
}

// Puts the table name that SQLGenerator derives from the stored name in single quotes. The quotes
// are part of the result, so callers must not add their own.
std::string DataModelChecker::user_df_name(const std::string& _df_name) {
  return "'" + transpilation::SQLGenerator::get_table_name(_df_name) + "'";
}

namespace {

/// The opening of both own-rows warnings: the join and the share.
std::string own_rows_found(const double _share, const std::string& _join_key,
                           const std::string& _other_join_key,
                           const std::string& _population_name,
                           const std::string& _peripheral_name) {
  // Kept in a variable because the population is named twice: as one side of the join and as the
  // table whose rows the share refers to.
  const auto parent = DataModelChecker::user_df_name(_population_name);
  // The leading std::string is needed, since two character pointers cannot be joined with +. The
  // text stops after "and ", in the middle of a sentence, so each caller must go on with a
  // lower-case clause and supply the full stop.
  return std::string(kDataModelCanBeImproved) + "When joining " + parent +
         " and " + DataModelChecker::user_df_name(_peripheral_name) + " over " +
         join_names(_join_key, _other_join_key) + ", " +
         preprocessors::ColumnChecks::percent(_share) + "% of the rows of " +
         parent +
         " are among their own matches (the same key, time stamp and "
         "values): the joined table holds the rows themselves, and ";
}

}  // namespace

// For joins where a horizon can help. It completes the sentence begun by own_rows_found with the
// effect on the features and advises a horizon above 0, which keeps a row from matching itself.
// For joins marked as one-to-one or many-to-one use warn_merged_own_rows, because a horizon does
// not apply there.
void DataModelChecker::warn_own_rows(const double _share,
                                     const std::string& _join_key,
                                     const std::string& _other_join_key,
                                     const std::string& _population_name,
                                     const std::string& _peripheral_name,
                                     communication::Warner* _warner) {
  _warner->add(
      own_rows_found(_share, _join_key, _other_join_key, _population_name,
                     _peripheral_name) +
      "a row is not later than itself, so its own values, its targets' among "
      "them, go into its features. You should set a horizon above 0 in the "
      ".join(...) method of the placeholder (for example the time between "
      "two rows), so that a row's features see only earlier rows.");
}

// The counterpart of warn_own_rows for joins that add the matched columns directly to the row. As
// a horizon has no effect on such a join, the advice has two steps: mark it as many-to-many first,
// then set the horizon.
void DataModelChecker::warn_merged_own_rows(const double _share,
                                            const std::string& _join_key,
                                            const std::string& _other_join_key,
                                            const std::string& _population_name,
                                            const std::string& _peripheral_name,
                                            const bool _one_to_one,
                                            communication::Warner* _warner) {
  // The word appears twice in the text and must match the marker the user set. With _one_to_one
  // false, both places read "many-to-one".
  const std::string relationship = _one_to_one ? "one-to-one" : "many-to-one";
  _warner->add(
      own_rows_found(_share, _join_key, _other_join_key, _population_name,
                     _peripheral_name) +
      "the join, marked " + relationship +
      ", adds each row's own values to its columns, where the predictors "
      "read them. A horizon does not apply to a join marked " +
      relationship +
      ". You should mark the relationship as many-to-many and set a horizon "
      "above 0 in the .join(...) method of the placeholder (for example the "
      "time between two rows), so that a row's features see only earlier "
      "rows.");
}

// Tells the user that num_features exceeds what can be built. With _found 40 and _wanted 100 the
// text says that num_features is 100, that there are only 40 candidates, and suggests 40 or less.
// The text is only true when _found is below _wanted, which is not tested here. Both are of the
// same type, so the compiler does not notice swapped arguments.
void DataModelChecker::warn_few_candidates(const std::string& _type,
                                           const std::size_t _found,
                                           const std::size_t _wanted,
                                           communication::Warner* _warner) {
  _warner->add(std::string(kDataModelCanBeImproved) + _type +
               ": num_features is " + std::to_string(_wanted) +
               ", but the data model and the aggregations give only " +
               std::to_string(_found) +
               " candidate features, so all of them are kept and a larger "
               "num_features changes nothing. You could add aggregations, "
               "joins or time windows (delta_t and max_lag) for more "
               "candidates, or set num_features to " +
               std::to_string(_found) + " or less.");
}

// The one warning here that puts no tag in front of its text.
void DataModelChecker::warn_is_empty(const std::string& _df_name,
                                     communication::Warner* _warner) {
  _warner->add("It appears that " + modify_df_name(_df_name) + " is empty.");
}

// Concerns a single data frame, so _num_columns is the count for that frame alone, with
// categorical and numerical columns added together. The text is spelled out here rather than built
// on kVeskoColumns, which speaks of numerical columns and time stamps and of another algorithm.
void DataModelChecker::warn_too_many_columns_quillan(
    const std::uint64_t _num_columns, const std::string& _df_name,
    communication::Warner* _warner) {
  _warner->add(
      might_take_long() + modify_df_name(_df_name) + " contains " +
      std::to_string(_num_columns) +
      " categorical and numerical columns. Please note that columns created "
      "by the preprocessors are also part of this count. The quillan "
      "algorithm does not scale very well to data frames with many columns. "
      "This pipeline might take a very long time to fit. You should consider "
      "removing some columns or preprocessors. You could use a column "
      "selection to pick the right columns. You could also replace Quillan  "
      "with Dravik. Dravik has been designed to scale well to data frames "
      "with many columns.");
}

// Takes one count for both tables of a join together, unlike the quillan variant, and words the
// text by whether the two are the same table.
void DataModelChecker::warn_too_many_columns_vesko(
    const std::uint64_t _num_columns, const std::string& _population_name,
    const std::string& _peripheral_name, communication::Warner* _warner) {
  const auto population = modify_df_name(_population_name);
  const auto peripheral = modify_df_name(_peripheral_name);
  // The names are compared in the form in which they are shown, so the text never names the same
  // table on both sides of "and". With _num_columns 240, a self-join reports 120 columns for the
  // one table, while two different tables are reported with 240 between them.
  if (population == peripheral) {
    // A table joined to itself: its columns are counted twice.
    _warner->add(might_take_long() + population + " contains " +
                 std::to_string(_num_columns / 2) + kVeskoColumns);
    // Without this return a self-join would be reported a second time with the doubled count.
    return;
  }
  _warner->add(might_take_long() + population + " and " + peripheral +
               " contain " + std::to_string(_num_columns) + kVeskoColumns);
}

// Names each key next to its own table instead of using join_names, so the user can see which
// column to look at where. _join_key belongs to _population and _other_join_key to _peripheral.
void DataModelChecker::warn_no_matches(const std::string& _join_key,
                                       const std::string& _other_join_key,
                                       const containers::DataFrame& _population,
                                       const containers::DataFrame& _peripheral,
                                       communication::Warner* _warner) {
  _warner->add(std::string(kDataModelCanBeImproved) +
               "There are no matches between " +
               modify_join_key_name(_join_key) + " in " +
               user_df_name(_population.name()) + " and " +
               modify_join_key_name(_other_join_key) + " in " +
               user_df_name(_peripheral.name()) +
               ". You should consider removing this join from your data "
               "model or re-examine your join keys.");
}

// The wording covers many-to-one and one-to-one alike, since no argument says which of the two was
// found. It leaves the choice to the user: mark the relationship if it always holds, or change the
// training set if it is a coincidence.
void DataModelChecker::warn_many_to_one(
    const std::string& _join_key, const std::string& _other_join_key,
    const containers::DataFrame& _population,
    const containers::DataFrame& _peripheral, communication::Warner* _warner) {
  _warner->add(
      std::string(kDataModelCanBeImproved) + "It appears that " +
      user_df_name(_population.name()) + " and " +
      user_df_name(_peripheral.name()) +
      " are in a many-to-one or one-to-one relationship when joined over " +
      join_names(_join_key, _other_join_key) +
      ". If the relationship must always be many-to-one or one-to-one, you "
      "should mark the relationship as such in the .join(...) method of the "
      "placeholder. If this is just an idiosyncracy of the training set, you "
      "should consider using a different training set.");
}

// Reports the number of matches as given and lists three remedies. The list is part of a single
// warning, with line breaks inside the text, so whatever displays it has to cope with several
// lines.
void DataModelChecker::warn_too_many_matches(
    const std::uint64_t _num_matches, const std::string& _join_key,
    const std::string& _other_join_key,
    const containers::DataFrame& _population,
    const containers::DataFrame& _peripheral, communication::Warner* _warner) {
  _warner->add(
      might_take_long() + "There are " + std::to_string(_num_matches) +
      " matches between " + user_df_name(_population.name()) + " and " +
      user_df_name(_peripheral.name()) + " when joined over " +
      join_names(_join_key, _other_join_key) +
      ". This pipeline might take a very long time to fit. There are "
      "multiple ways to fix this: \n"
      "1) You could impose a narrower limit on the scope of this join by "
      "reducing the memory (the period of time until the feature learner "
      "'forgets' historical data). You can reduce the memory by setting the "
      "appropriate parameter in the .join(...)-method of the Placeholder. "
      "Please note that a memory of 0.0 means that the time series will not "
      "forget any past data.\n"
      "2) You could also set the relationship parameter to "
      "propositionalization, which would force the pipeline to use the "
      "KiteSpan algorithm for this particular join. You can also do that in "
      "the .join(...)-method of the Placeholder.\n"
      "3) You could also use KiteSpan for the entire pipeline.");
}

// Needs no count: the combination of the propositionalization marker and Vesko is itself the
// reason, because the marker is likely to produce many columns.
void DataModelChecker::warn_propositionalization_with_vesko(
    const std::string& _join_key, const std::string& _other_join_key,
    const containers::DataFrame& _population,
    const containers::DataFrame& _peripheral, communication::Warner* _warner) {
  _warner->add(
      might_take_long() +
      "You have set the 'propositionalization' marker when joining " +
      user_df_name(_population.name()) + " and " +
      user_df_name(_peripheral.name()) + " over " +
      join_names(_join_key, _other_join_key) +
      ". At the same time, you are using Vesko. The Vesko algorithm does not "
      "scale very well to with many columns, as the propositionalization is "
      "likely to produce. This pipeline might take a very long time to fit. "
      "You could replace Vesko or with Dravik. Dravik has been designed to "
      "scale well to situations like this.");
}

// Tagged as INFO rather than WARNING, as some keys without a counterpart may be normal. The share
// has a direction: it refers to the entries of _join_key in _population that find nothing in
// _peripheral, not the other way round.
void DataModelChecker::warn_not_found(const double _share,
                                      const std::string& _join_key,
                                      const std::string& _other_join_key,
                                      const containers::DataFrame& _population,
                                      const containers::DataFrame& _peripheral,
                                      communication::Warner* _warner) {
  const auto parent = user_df_name(_population.name());
  // The population's key alone, for the second half of the sentence; join_names gives both keys
  // for the first half.
  const auto key = modify_join_key_name(_join_key);
  _warner->add(std::string(kForeignKeysNotFound) + "When joining " + parent +
               " and " + user_df_name(_peripheral.name()) + " over " +
               join_names(_join_key, _other_join_key) +
               ", there are no corresponding entries for " +
               preprocessors::ColumnChecks::percent(_share) +
               "% of entries in " + key + " in " + parent +
               ". You might want to double-check your join keys.");
}

}  // namespace datamodelcheck
}  // namespace engine
