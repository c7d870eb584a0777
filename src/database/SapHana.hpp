#ifndef DATABASE_SAPHANA_HPP_
#define DATABASE_SAPHANA_HPP_

// The connector to SAP HANA through the connector library, which gets the
// connection settings with every call.

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>
#include <vector>

#include "database/Connector.hpp"
#include "extconn/SapHana.hpp"

namespace database {

/// The connector to SAP HANA through the connector library, which gets the
/// connection settings with every call. It is made only when the library
/// reaches the server with them.
class SapHana final : public Connector {
 public:
  SapHana(const Poco::JSON::Object& description, const std::string& password,
          const std::vector<std::string>& time_formats);
  ~SapHana() override = default;

  Poco::JSON::Object describe() const override;
  std::string dialect() const override { return "sap_hana"; }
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

  /// The script's statements, each ended by ";", cut where the splitter
  /// cuts (never inside literals or comments); the statements of a
  /// procedure body are joined again into one.
  static std::vector<std::string> split(const std::string& script);

  /// Lines of one load call.
  static constexpr std::size_t kBatchSize = 100000;

 private:
  extconn::HanaSettings settings_;
};

}  // namespace database

#endif  // DATABASE_SAPHANA_HPP_
