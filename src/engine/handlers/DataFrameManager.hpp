#ifndef ENGINE_HANDLERS_DATAFRAMEMANAGER_HPP_
#define ENGINE_HANDLERS_DATAFRAMEMANAGER_HPP_

// Handles the commands whose names begin with "DataFrame.", "FloatColumn.",
// "StringColumn.", "BooleanColumn." and "View." and the uploads "FloatColumn"
// and "StringColumn".

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <string>
#include <utility>

#include "engine/commands/Frames.hpp"
#include "engine/handlers/DataFrameManagerParams.hpp"

namespace engine {
namespace handlers {

/// Handles the commands whose names begin with "DataFrame.", "FloatColumn.",
/// "StringColumn.", "BooleanColumn." and "View." and the uploads
/// "FloatColumn" and "StringColumn".
///
/// Every command handler has one shape: parse, call, reply. It first reads
/// every field of the command and checks the names of the objects it
/// creates (util::check_name), so that a missing key or a bad name fails
/// before any work and changes nothing. It then calls ONE function of the
/// data layer (engine/commands: no sockets; progress goes to a
/// logging::AbstractLogger, the outcome is the return value; each lock is
/// taken once there). Last it replies through handlers/Reply.hpp and sends
/// any notice through communication::Monitor::notify. A member takes only
/// what it uses: the name ("name_"), the whole command, the connection.
/// Commands that transfer data over the connection (Arrow streams, the
/// column uploads) keep the connection while they receive and hand what
/// they received to the data layer.
class DataFrameManager {
 public:
  explicit DataFrameManager(const DataFrameManagerParams& _params)
      : params_(_params) {}

  ~DataFrameManager() = default;

  // Commands that create or extend a data frame.
  /// "DataFrame": "Success!", then the transfer loop of
  /// append_to_data_frame; the frame replaces one of that name.
  void add_data_frame(const std::string& _name,
                      Poco::Net::StreamSocket* _socket);
  void append_to_data_frame(const std::string& _name,
                            Poco::Net::StreamSocket* _socket);
  void concat(const std::string& _name, const Poco::JSON::Object& _cmd,
              Poco::Net::StreamSocket* _socket);
  void from_arrow(const std::string& _name, const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void from_db(const std::string& _name, const Poco::JSON::Object& _cmd,
               Poco::Net::StreamSocket* _socket);
  void from_json(const std::string& _name, const Poco::JSON::Object& _cmd,
                 Poco::Net::StreamSocket* _socket);
  void from_query(const std::string& _name, const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void from_view(const std::string& _name, const Poco::JSON::Object& _cmd,
                 Poco::Net::StreamSocket* _socket);
  void read_csv(const std::string& _name, const Poco::JSON::Object& _cmd,
                Poco::Net::StreamSocket* _socket);
  void read_s3(const std::string& _name, const Poco::JSON::Object& _cmd,
               Poco::Net::StreamSocket* _socket);
  void read_parquet(const std::string& _name, const Poco::JSON::Object& _cmd,
                    Poco::Net::StreamSocket* _socket);

  // Commands that add or change columns ("df_name_" names the frame).
  void add_float_column(const Poco::JSON::Object& _cmd,
                        Poco::Net::StreamSocket* _socket);
  void add_string_column(const Poco::JSON::Object& _cmd,
                         Poco::Net::StreamSocket* _socket);
  void recv_float_column(const Poco::JSON::Object& _cmd,
                         Poco::Net::StreamSocket* _socket);
  void recv_string_column(const Poco::JSON::Object& _cmd,
                          Poco::Net::StreamSocket* _socket);
  void remove_column(const Poco::JSON::Object& _cmd,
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

  // Commands that read a data frame.
  void calc_categorical_column_plots(const std::string& _name,
                                     const Poco::JSON::Object& _cmd,
                                     Poco::Net::StreamSocket* _socket);
  void calc_column_plots(const std::string& _name,
                         const Poco::JSON::Object& _cmd,
                         Poco::Net::StreamSocket* _socket);
  void freeze(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void get_data_frame(Poco::Net::StreamSocket* _socket);
  void get_data_frame_content(const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket);
  void get_data_frame_html(const std::string& _name,
                           const Poco::JSON::Object& _cmd,
                           Poco::Net::StreamSocket* _socket);
  void get_data_frame_string(const std::string& _name,
                             Poco::Net::StreamSocket* _socket);
  void get_nbytes(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void get_nrows(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void last_change(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void refresh(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void summarize(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void to_arrow(const std::string& _name, Poco::Net::StreamSocket* _socket);
  void to_csv(const std::string& _name, const Poco::JSON::Object& _cmd,
              Poco::Net::StreamSocket* _socket);
  void to_db(const std::string& _name, const Poco::JSON::Object& _cmd,
             Poco::Net::StreamSocket* _socket);
  void to_s3(const std::string& _name, const Poco::JSON::Object& _cmd,
             Poco::Net::StreamSocket* _socket);
  void to_parquet(const std::string& _name, const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);

  // Commands that read column expressions and views ("col_", "cols_",
  // "view_").
  void aggregate(const Poco::JSON::Object& _cmd,
                 Poco::Net::StreamSocket* _socket);
  void get_boolean_column(const Poco::JSON::Object& _cmd,
                          Poco::Net::StreamSocket* _socket);
  void get_boolean_column_content(const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket);
  void get_boolean_column_nrows(const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket);
  void get_categorical_column(const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket);
  void get_categorical_column_content(const Poco::JSON::Object& _cmd,
                                      Poco::Net::StreamSocket* _socket);
  void get_categorical_column_nrows(const Poco::JSON::Object& _cmd,
                                    Poco::Net::StreamSocket* _socket);
  void get_categorical_column_unique(const Poco::JSON::Object& _cmd,
                                     Poco::Net::StreamSocket* _socket);
  void get_column(const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void get_column_nrows(const Poco::JSON::Object& _cmd,
                        Poco::Net::StreamSocket* _socket);
  void get_column_unique(const Poco::JSON::Object& _cmd,
                         Poco::Net::StreamSocket* _socket);
  void get_float_column_content(const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket);
  void get_subroles(const Poco::JSON::Object& _cmd,
                    Poco::Net::StreamSocket* _socket);
  void get_subroles_categorical(const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket);
  void get_unit(const Poco::JSON::Object& _cmd,
                Poco::Net::StreamSocket* _socket);
  void get_unit_categorical(const Poco::JSON::Object& _cmd,
                            Poco::Net::StreamSocket* _socket);
  void get_view_content(const Poco::JSON::Object& _cmd,
                        Poco::Net::StreamSocket* _socket);
  void get_view_nrows(const Poco::JSON::Object& _cmd,
                      Poco::Net::StreamSocket* _socket);
  void view_to_arrow(const Poco::JSON::Object& _cmd,
                     Poco::Net::StreamSocket* _socket);
  void view_to_csv(const Poco::JSON::Object& _cmd,
                   Poco::Net::StreamSocket* _socket);
  void view_to_db(const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void view_to_s3(const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);
  void view_to_parquet(const Poco::JSON::Object& _cmd,
                       Poco::Net::StreamSocket* _socket);

  /// Walks a column expression and compares the row counts of the data
  /// frames it names: (the row count, whether a data frame was seen).
  std::pair<std::uint64_t, bool> check_nrows(const Poco::JSON::Object& _obj,
                                             const std::string& _name,
                                             const std::uint64_t _nrows) const;

 private:
  /// What the data layer works on.
  commands::Frames frames() const { return params_.frames(); }

  /// DataFrame.from_db and DataFrame.from_query: the table or query under
  /// _source_key of the command, read into the frame _name.
  void from_database(const std::string& _name, const Poco::JSON::Object& _cmd,
                     const std::string& _source_key, const bool _is_query,
                     Poco::Net::StreamSocket* _socket);

  /// The transfer loop: "FloatColumn" and "StringColumn" uploads until
  /// "DataFrame.close"; then the frame is stored (appended with _append).
  void receive_data_frame(const std::string& _name, const bool _append,
                          Poco::Net::StreamSocket* _socket);

  /// Builds and stores a frame through commands::build_and_store, then
  /// answers "Success!" and posts the stored frame to the monitor: the
  /// ending every loader shares.
  void load(const std::string& _name, const bool _append,
            const commands::Build& _build, Poco::Net::StreamSocket* _socket);

 private:
  DataFrameManagerParams params_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_DATAFRAMEMANAGER_HPP_
