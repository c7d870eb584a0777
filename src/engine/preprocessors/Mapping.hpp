#ifndef ENGINE_PREPROCESSORS_MAPPING_HPP_
#define ENGINE_PREPROCESSORS_MAPPING_HPP_

// Encodes categories, whole numbers and words by aggregates of the population's
// targets over the population rows that each value reaches, through the joins
// of the data model (target encoding).

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/preprocessors/MappingAggregation.hpp"
#include "engine/preprocessors/MappingRecord.generated.hpp"
#include "engine/preprocessors/Preprocessor.hpp"
#include "engine/preprocessors/ProgressLogger.hpp"
#include "helpers/DataFrame.hpp"
#include "helpers/Placeholder.hpp"
#include "schema/Schema.hpp"
#include "helpers/TableHolder.hpp"
#include "helpers/VocabularyContainer.hpp"
#include "helpers/WordIndexContainer.hpp"

namespace engine {
namespace preprocessors {

/// Encodes categories, whole numbers and words by aggregates of the
/// population's targets over the population rows that each value reaches,
/// through the joins of the data model (target encoding). Tables joined to
/// the population are handled by nested submappings.
/// Its settings are the members of its record (MappingRecord, written from
/// the record table).
class Mapping : public Preprocessor, private MappingRecord {
 public:
  /// One mapped column: value -> aggregates (targets x aggregations,
  /// target-major).
  using MappingForDf = std::map<std::int32_t, std::vector<double>>;
  using MappingPtr = std::shared_ptr<const MappingForDf>;
  using Names = std::shared_ptr<const std::vector<std::string>>;
  /// The rows of a table by key, ascending keys, each key's rows ascending.
  using RownumMap =
      std::vector<std::pair<std::int32_t, std::vector<std::uint64_t>>>;
  using Chain = std::vector<helpers::DataFrame>;

  Mapping() = default;

  Mapping(const Poco::JSON::Object& _obj, const Dependencies& _dependencies);

  Mapping(const Mapping&) = default;
  Mapping& operator=(const Mapping&) = default;

  ~Mapping() override = default;

  std::shared_ptr<Preprocessor> clone(
      const std::optional<Dependencies>& _dependencies) const override;

  Poco::JSON::Object::Ptr fingerprint() const override;

  Frames fit_transform(const FitParams& _params) override;

  Frames transform(const TransformParams& _params) const override;

  Poco::JSON::Object::Ptr to_json_obj() const override;

  std::vector<std::string> to_sql(
      const schema::StringIterator& _categories,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect)
      const override;

  std::string type() const override { return "Mapping"; }

  /// The name of generated column _n of a mapped column.
  std::string make_staging_table_colname(const std::string& _colname,
                                         const std::size_t _n) const;

  /// The aggregates of the targets at the rows (repetitions count).
  std::pair<std::int32_t, std::vector<double>> calc_agg_targets(
      const helpers::DataFrame& _population,
      const std::pair<std::int32_t, std::vector<std::uint64_t>>& _rownums)
      const;

  /// The key of a discrete value: the value itself when it is whole and
  /// within 32 bits; none for fractions, NaN and infinite values.
  static std::optional<std::int32_t> discrete_key(const double _value);

  /// A value as SQL writes it: shortest text that reads back the same
  /// double, NULL for NaN.
  static std::string value_to_sql(const double _value);

  const std::vector<MappingPtr>& categorical() const { return categorical_; }
  const std::vector<MappingPtr>& text() const { return text_; }
  const std::vector<Mapping>& submappings() const { return submappings_; }
  const std::string& prefix() const { return prefix_; }
  const std::string& table_name() const { return table_name_; }

 private:
  Mapping from_json_obj(const Poco::JSON::Object& _obj) const;

  static std::vector<MappingPtr> extract_mapping(const Poco::JSON::Object& _obj,
                                                 const std::string& _key);

  static Poco::JSON::Array::Ptr transform_mapping(
      const std::vector<MappingPtr>& _mapping);

  static Names extract_names(const Poco::JSON::Object& _obj,
                             const std::string& _key);

  // ---- Learner views (shared by fit, transform and SQL) -------------------

  std::pair<std::shared_ptr<const schema::Schema>,
            std::shared_ptr<const std::vector<schema::Schema>>>
  extract_schemata(const containers::DataFrame& _population,
                   const std::vector<containers::DataFrame>& _peripheral) const;

  std::tuple<helpers::DataFrame, std::optional<helpers::TableHolder>,
             std::shared_ptr<const helpers::VocabularyContainer>>
  build_prerequisites(const containers::DataFrame& _population,
                      const std::vector<containers::DataFrame>& _peripheral,
                      const helpers::Placeholder& _placeholder,
                      const std::vector<std::string>& _peripheral_names,
                      const bool _targets) const;

  static bool is_mapped(const std::vector<schema::Subrole>& _subroles);

  static std::size_t infer_num_cols(const helpers::DataFrame& _df);

  static std::size_t infer_num_cols(const helpers::TableHolder& _holder);

  // ---- Fit ---------------------------------------------------------------

  std::vector<Mapping> fit_submappings(
      const helpers::DataFrame& _population,
      const std::optional<helpers::TableHolder>& _holder,
      const Chain& _main_chain, const Chain& _peripheral_chain,
      engine::preprocessors::ProgressLogger* _progress) const;

  Mapping fit_on_table_holder(
      const helpers::DataFrame& _population,
      const helpers::TableHolder& _holder, const Chain& _main_chain,
      const Chain& _peripheral_chain, const std::size_t _i,
      engine::preprocessors::ProgressLogger* _progress) const;

  /// The maps and names of one kind of column (0: categorical, 1: discrete,
  /// 2: text) of the last table of the chain (the population when empty).
  std::pair<std::vector<MappingPtr>, Names> fit_on_kind(
      const int _kind, const helpers::DataFrame& _population,
      const Chain& _main_chain, const Chain& _peripheral_chain,
      engine::preprocessors::ProgressLogger* _progress) const;

  MappingPtr make_mapping(
      const RownumMap& _rownum_map, const helpers::DataFrame& _population,
      const Chain& _main_chain, const Chain& _peripheral_chain,
      engine::preprocessors::ProgressLogger* _progress) const;

  /// The values of a text's words, each rounded to 32 significant bits of
  /// the largest magnitude of its column: a text's value averages its
  /// words' values, and the sum of up to 2^21 such values is exact in
  /// doubles, so that every order of summing (the engine's by word, a
  /// database's in the order it reads the words) gives the same double.
  static MappingPtr summable(const MappingForDf& _mapping);

  /// Groups (key, row) pairs given in row order by key.
  static RownumMap group_rows(
      const std::vector<std::pair<std::int32_t, std::uint64_t>>& _pairs);

  static std::vector<std::uint64_t> match_rownums(
      const Chain& _main_chain, const Chain& _peripheral_chain,
      const std::vector<std::uint64_t>& _rownums);

  static std::vector<std::uint64_t> find_output_ix(
      const std::vector<std::uint64_t>& _rownums,
      const helpers::DataFrame& _main, const helpers::DataFrame& _peripheral);

  // ---- Transform ---------------------------------------------------------

  void transform_peripherals(
      const helpers::TableHolder& _holder,
      engine::preprocessors::ProgressLogger* _progress,
      std::vector<containers::DataFrame>* _peripheral) const;

  void transform_data_frame(const helpers::DataFrame& _table,
                            engine::preprocessors::ProgressLogger* _progress,
                            containers::DataFrame* _df) const;

  /// The value of generated column _n at row _r.
  using ValueOfRow =
      std::function<double(const MappingForDf&, std::size_t, std::size_t)>;

  std::vector<containers::Column<double>> make_mapping_columns(
      const std::string& _colname, const ValueOfRow& _fill,
      const MappingForDf& _mapping, const std::size_t _nrows,
      engine::preprocessors::ProgressLogger* _progress) const;

  // ---- SQL ---------------------------------------------------------------

  /// The word list of the text column, for the keys of text mappings.
  std::optional<schema::StringIterator> find_words(
      const std::string& _colname) const;

  std::string column_to_sql(
      const std::function<std::string(std::int32_t)>& _key,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _name, const MappingForDf& _mapping,
      const std::size_t _i, const bool _key_is_num, const bool _is_text) const;

 private:
  std::vector<MappingAggregation> aggregation_enums_;
  std::vector<MappingPtr> categorical_;
  Names categorical_names_ = std::make_shared<const std::vector<std::string>>();
  Dependencies dependencies_;
  std::vector<MappingPtr> discrete_;
  Names discrete_names_ = std::make_shared<const std::vector<std::string>>();
  std::shared_ptr<const std::vector<schema::Schema>> peripheral_schema_;
  std::shared_ptr<const schema::Schema> population_schema_;
  std::string prefix_;
  std::vector<Mapping> submappings_;
  std::string table_name_;
  std::vector<MappingPtr> text_;
  Names text_names_ = std::make_shared<const std::vector<std::string>>();
  std::shared_ptr<const helpers::VocabularyContainer> vocabulary_;
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_MAPPING_HPP_
