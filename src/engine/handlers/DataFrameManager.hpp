#ifndef ENGINE_HANDLERS_DATAFRAMEMANAGER_HPP_
#define ENGINE_HANDLERS_DATAFRAMEMANAGER_HPP_

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <functional>
#include <utility>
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
  void view_to_parquet(const std::string& _name, const Poco::JSON::Object& _cmd,
                       Poco::Net::StreamSocket* _socket);
  void view_to_s3(const std::string& _name, const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket);

  // Loading from CSV files and JSON (also called by the project handler,
  // which posts the stored frame afterwards).
  void from_csv(const std::string& _name, const Poco::JSON::Object& _cmd,
                const bool _append, Poco::Net::StreamSocket* _socket);
  void from_json(const std::string& _name, const Poco::JSON::Object& _cmd,
                 const bool _append, Poco::Net::StreamSocket* _socket);

  /// Loads a data frame from an Arrow stream that the client sends, or
  /// from the Parquet file "fname_" (called by the project handler, which
  /// posts the stored frame afterwards).
  void from_arrow(const std::string& _name, const Poco::JSON::Object& _cmd,
                  const bool _append, Poco::Net::StreamSocket* _socket);
  void from_parquet(const std::string& _name, const Poco::JSON::Object& _cmd,
                    const bool _append, Poco::Net::StreamSocket* _socket);

  /// Walks a column expression and compares the row counts of the data
  /// frames it names: (the row count, whether a data frame was seen).
  std::pair<std::uint64_t, bool> check_nrows(const Poco::JSON::Object& _obj,
                                             const std::string& _name,
                                             const std::uint64_t _nrows) const;

  /// Loads the data frame that the view "view_" describes (called by the
  /// project handler, which posts the stored frame afterwards).
  void from_view(const std::string& _name, const Poco::JSON::Object& _cmd,
                 const bool _append, Poco::Net::StreamSocket* _socket);

  /// Writes the frame into CSV files: _fname + ".csv", or numbered batch
  /// files of at most _batch_size rows, each with the header line.
  void df_to_csv(
      const std::string& _fname, const unsigned long _batch_size,
      const std::string& _quotechar, const std::string& _sep,
      const containers::DataFrame& _df,
      const fct::Ref<containers::Encoding>& _categories,
      const fct::Ref<containers::Encoding>& _join_keys_encoding) const;

 private:
  /// The load sequence: builds a new frame with local encodings under the
  /// weak write lock, then commits it (encodings merged, frame stored or
  /// appended) under the write lock and answers "Success!".
  void build_and_store(
      const std::string& _name, const bool _append,
      Poco::Net::StreamSocket* _socket,
      const std::function<void(containers::DataFrame*)>& _build);

 private:
  DataFrameManagerParams params_;
};

}  // namespace handlers
}  // namespace engine

#endif  // ENGINE_HANDLERS_DATAFRAMEMANAGER_HPP_
