#ifndef TRANSPILATION_GENERICMAPPINGGENERATOR_HPP_
#define TRANSPILATION_GENERICMAPPINGGENERATOR_HPP_

// The mapping SQL of the dialects whose databases understand ALTER TABLE,
// UPDATE with a second table and a table made from a SELECT; the dialects
// differ only in their MappingParams.

#include <string>

#include "transpilation/MappingGenerator.hpp"
#include "transpilation/MappingParams.hpp"

namespace transpilation {

/// The mapping SQL of the dialects whose databases understand ALTER TABLE,
/// UPDATE with a second table and a table made from a SELECT; the dialects
/// differ only in their MappingParams. Names pass through the dialect's
/// identifier quoting.
class GenericMappingGenerator final : public MappingGenerator {
 public:
  explicit GenericMappingGenerator(const MappingParams& _params);
  ~GenericMappingGenerator() final = default;

  std::string make_header(const std::string& _name,
                          const bool _key_is_num) const final;

  std::string make_insert_into(const std::string& _name) const final;

  std::string join(const std::string& _table_name,
                   const std::string& _mapping_table, const bool _is_text,
                   const std::string& _source = "") const final;

 private:
  /// The statements that copy the value of each row's key.
  std::string fill_by_key(const std::string& _staging, const std::string& _col,
                          const std::string& _mapping,
                          const std::string& _source) const;

  /// The statements that copy the average value of each row's known words.
  std::string fill_by_words(const std::string& _staging,
                            const std::string& _col,
                            const std::string& _mapping,
                            const std::string& _source) const;

  /// An identifier in the dialect's quotes.
  std::string quote(const std::string& _name) const;

  /// A table name with the table prefix, in the dialect's quotes.
  std::string table(const std::string& _name) const;

  const MappingParams params_;
};

}  // namespace transpilation

#endif  // TRANSPILATION_GENERICMAPPINGGENERATOR_HPP_
