#ifndef ENGINE_HANDLERS_DATAFRAMEMANAGER_HPP_
#define ENGINE_HANDLERS_DATAFRAMEMANAGER_HPP_

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <string>

#include "engine/handlers/DataFrameManagerParams.hpp"

namespace engine {
namespace handlers {

/// Handles the commands whose names begin with "DataFrame.", "FloatColumn.",
/// "StringColumn.", "BooleanColumn." and "View." and the uploads
/// "FloatColumn" and "StringColumn". Each operation writes its own replies.
class DataFrameManager {
 public:
  explicit DataFrameManager(const DataFrameManagerParams& _params)
      : params_(_params) {}

  ~DataFrameManager() = default;

  // Commands of the dispatch table.
  void add_float_column(const std::string& _name,
                        const Poco::JSON::Object& _cmd,
                        Poco::Net::StreamSocket* _socket);
  void add_float_column(const Poco::JSON::Object& _cmd,
                        Poco::Net::StreamSocket* _socket);
  void add_string_column(const std::string& _name,
                         const Poco::JSON::Object& _cmd,
                         Poco::Net::StreamSocket* _socket);
  void add_string_column(const Poco::JSON::Object& _cmd,
                         Poco::Net::StreamSocket* _socket);
  void aggregate(const std::string& _name, const Poco::JSON::Object& _cmd,
                 Poco::Net::StreamSocket* _socket);
  void append_to_data_frame(const std::string& _name,
                            Poco::Net::StreamSocket* _socket);
  void calc_categorical_column_plots(const std::string& _name,
                                     const Poco::JSON::Object& _cmd,
                                     Poco::Net::StreamSocket* _socket);
  void calc_column_plots(const std::string& _name,
                         const Poco::JSON::Object& _cmd,
                         Poco::Net::StreamSocket* _socket);
  void concat(const std::string& _name, const Poco::JSON::Object& _cmd,
              Poco::Net::StreamSocket* _socket);
  void freeze(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void get_boolean_column(const std::string& _name,
                          const Poco::JSON::Object& _cmd,
                          Poco::Net::StreamSocket* _socket);
  void get_boolean_column_content(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket);
  void get_boolean_column_nrows(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket);
  void get_categorical_column(const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket);
  void get_categorical_column_content(const std::string& _name,
                                      const Poco::JSON::Object& _cmd,
                                      Poco::Net::StreamSocket* _socket);
  void get_categorical_column_nrows(const std::string& _name,
                                    const Poco::JSON::Object& _cmd,
                                    Poco::Net::StreamSocket* _socket);
  void get_categorical_column_unique(const std::string& _name,
                                     const Poco::JSON::Object& _cmd,
                                     Poco::Net::StreamSocket* _socket);
  void get_column(const std::string& _name, const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void get_column_nrows(const std::string& _name,
                        const Poco::JSON::Object& _cmd,
                        Poco::Net::StreamSocket* _socket);
  void get_column_unique(const std::string& _name,
                         const Poco::JSON::Object& _cmd,
                         Poco::Net::StreamSocket* _socket);
  void get_data_frame(Poco::Net::StreamSocket* _socket);
  void get_data_frame_content(const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket);
  void get_data_frame_html(const std::string& _name,
                           const Poco::JSON::Object& _cmd,
                           Poco::Net::StreamSocket* _socket);
  void get_data_frame_string(const std::string& _name,
                             Poco::Net::StreamSocket* _socket);
  void get_float_column_content(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket);
  void get_nbytes(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void get_nrows(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void get_subroles(const std::string& _name, const Poco::JSON::Object& _cmd,
                    Poco::Net::StreamSocket* _socket);
  void get_subroles_categorical(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket);
  void get_unit(const std::string& _name, const Poco::JSON::Object& _cmd,
                Poco::Net::StreamSocket* _socket);
  void get_unit_categorical(const std::string& _name,
                            const Poco::JSON::Object& _cmd,
                            Poco::Net::StreamSocket* _socket);
  void get_view_content(const std::string& _name,
                        const Poco::JSON::Object& _cmd,
                        Poco::Net::StreamSocket* _socket);
  void get_view_nrows(const std::string& _name, const Poco::JSON::Object& _cmd,
                      Poco::Net::StreamSocket* _socket);
  void last_change(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void refresh(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void remove_column(const std::string& _name, const Poco::JSON::Object& _cmd,
                     Poco::Net::StreamSocket* _socket);
  void set_subroles(const std::string& _name, const Poco::JSON::Object& _cmd,
                    Poco::Net::StreamSocket* _socket);
  void set_subroles_categorical(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket);
  void set_unit(const std::string& _name, const Poco::JSON::Object& _cmd,
                Poco::Net::StreamSocket* _socket);
  void set_unit_categorical(const std::string& _name,
                            const Poco::JSON::Object& _cmd,
                            Poco::Net::StreamSocket* _socket);
  void summarize(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void to_arrow(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void to_csv(const std::string& _name, const Poco::JSON::Object& _cmd,
              Poco::Net::StreamSocket* _socket);
  void to_db(const std::string& _name, const Poco::JSON::Object& _cmd,
             Poco::Net::StreamSocket* _socket);
  void to_parquet(const std::string& _name, const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void to_s3(const std::string& _name, const Poco::JSON::Object& _cmd,
             Poco::Net::StreamSocket* _socket);
  void view_to_arrow(const std::string& _name, const Poco::JSON::Object& _cmd,
                     Poco::Net::StreamSocket* _socket);
  void view_to_csv(const std::string& _name, const Poco::JSON::Object& _cmd,
                   Poco::Net::StreamSocket* _socket);
  void view_to_db(const std::string& _name, const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void view_to_parquet(const std::string& _name,
                       const Poco::JSON::Object& _cmd,
                       Poco::Net::StreamSocket* _socket);
  void view_to_s3(const std::string& _name, const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);

 private:
  DataFrameManagerParams params_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_DATAFRAMEMANAGER_HPP_
