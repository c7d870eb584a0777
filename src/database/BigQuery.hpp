#ifndef DATABASE_BIGQUERY_HPP_
#define DATABASE_BIGQUERY_HPP_

// The connector to one BigQuery dataset through the connector library.

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <vector>

#include "database/Connector.hpp"

namespace database {

/// The connector to one BigQuery dataset through the connector library. It
/// keeps no connection: every operation runs its own jobs. Tables are named
/// with their dataset in every statement (`dataset`.`table`).
class BigQuery final : public Connector {
 public:
  BigQuery(const Poco::JSON::Object& description,
           const std::vector<std::string>& time_formats);
  ~BigQuery() override = default;

  Poco::JSON::Object describe() const override;
  std::string dialect() const override { return "bigquery"; }
  void drop_table(const std::string& table) override;
  void execute(const std::string& sql) override;
  Poco::JSON::Object get_content(const std::string& table, std::int32_t draw,
                                 std::int32_t start,
                                 std::int32_t length) override;
  std::vector<std::string> get_colnames(
      const std::string& table) const override;
  std::vector<transpilation::Datatype> get_coltypes(
      const std::string& table,
      const std::vector<std::string>& colnames) const override;
  std::int32_t get_nrows(const std::string& table) override;
  std::vector<std::string> list_tables() override;
  void read(const std::string& table, std::uint64_t skip,
            io::Reader* reader) override;
  std::shared_ptr<Iterator> select(const std::vector<std::string>& colnames,
                                   const std::string& table,
                                   const std::string& where) override;
  std::shared_ptr<Iterator> select(const std::string& sql) override;

  /// The name as a quoted identifier: in backticks, a backtick or backslash
  /// inside escaped by a backslash.
  static std::string quote(const std::string& name);

  /// `dataset`.`table`.
  std::string qualified(const std::string& table) const;

  /// Lines of one load job.
  static constexpr std::size_t kBatchSize = 100000;

 private:
  std::string credentials_;
  std::string dataset_;
  std::string project_;
};

}  // namespace database

#endif  // DATABASE_BIGQUERY_HPP_
