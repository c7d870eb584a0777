#ifndef MONITOR_API_PIPELINE_PIPELINE_HPP_
#define MONITOR_API_PIPELINE_PIPELINE_HPP_

// A client-side handle on one pipeline of an engine.

#include <Poco/Net/StreamSocket.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor/api/commands/Records.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/pipeline/Placeholder.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/api/Preprocessors.hpp"

/// A client-side handle on one pipeline of an engine. Every operation is
/// one conversation on a connection of its own; failures are thrown with
/// the engine's reply as the text.
namespace monitor::api::pipeline {

using Table = std::shared_ptr<const data::ViewOrDataFrame>;

/// The arguments of `to_sql`.
struct SQLParams {
  std::string dialect;
  std::int64_t nchar_categorical = 0;
  std::int64_t nchar_join_key = 0;
  std::int64_t nchar_text = 0;
  std::string schema;
  bool targets = false;
};

class Pipeline {
 public:
  const std::string& name() const { return cmd_.name_; }
  const commands::Pipeline& cmd() const { return cmd_; }
  int port() const { return port_; }
  void port(int _port) { port_ = _port; }

  void include_categorical(bool _value) { cmd_.include_categorical_ = _value; }
  void share_selected_features(double _value) {
    cmd_.share_selected_features_ = _value;
  }
  void tags(const std::vector<std::string>& _tags) { cmd_.tags_ = _tags; }
  std::vector<std::string> get_tags() const { return cmd_.tags_; }

  void add_feature_learner(const featurelearning::FeatureLearner& _r);
  void add_feature_selector(const predictors::Predictor& _r);
  void add_predictor(const predictors::Predictor& _r);
  void add_preprocessor(const preprocessors::Preprocessor& _r);

  Pipeline deep_copy() const;

  void fit(const communication::Logger* _logger, const Table& _population,
           const std::vector<Table>& _peripheral);
  void fit_with_early_stopping(const communication::Logger* _logger,
                               const Table& _population,
                               const Table& _validation,
                               const std::vector<Table>& _peripheral);

  std::map<std::string, std::vector<double>> score(
      const communication::Logger* _logger, const Table& _population,
      const std::vector<Table>& _peripheral) const;

  data::DataFrame transform_df(const communication::Logger* _logger,
                               const std::string& _df_name,
                               const Table& _population,
                               const std::vector<Table>& _peripheral) const;

  communication::Array transform_http(
      const communication::Logger* _logger, const commands::Var& _population,
      const std::vector<commands::Var>& _peripheral,
      const commands::Schema& _population_schema,
      const std::vector<commands::Schema>& _peripheral_schema,
      const std::vector<std::string>& _time_formats, bool _predict) const;

  /// The same for tables given as JSON texts of columns (slices of a
  /// request body), which go to the engine as they are.
  communication::Array transform_http_text(
      std::string_view _population,
      const std::vector<std::string_view>& _peripheral,
      const commands::Schema& _population_schema,
      const std::vector<commands::Schema>& _peripheral_schema,
      const std::vector<std::string>& _time_formats, bool _predict) const;

  std::string to_sql(const SQLParams& _params) const;

  void deploy(bool _deploy) const;

  Pipeline refresh() const;

  bool equals(const Pipeline& _other) const;

  /// Indented JSON of the definition.
  std::string to_string() const;

  friend Pipeline new_pipeline(const Placeholder& _population,
                               const std::vector<Placeholder>& _peripheral);
  friend Pipeline from_command(const commands::Pipeline& _cmd);
  friend Pipeline load(const std::string& _name, const std::vector<int>& _port);

 private:
  /// A name the engine does not hold.
  std::string fresh_name() const;
  void do_fit(const communication::Logger* _logger, const Table& _population,
              const Table& _validation, const std::vector<Table>& _peripheral);
  void save() const;
  communication::Array transform(Poco::Net::StreamSocket& _socket,
                                 const communication::Logger* _logger,
                                 const std::vector<commands::Var>& _peripheral,
                                 const commands::Var& _population,
                                 bool _predict, bool _score,
                                 const std::string& _table_name,
                                 const std::string& _df_name) const;

  commands::Pipeline cmd_;
  int port_ = 0;
};

Pipeline new_pipeline(const Placeholder& _population,
                      const std::vector<Placeholder>& _peripheral);

Pipeline from_command(const commands::Pipeline& _cmd);

std::vector<std::string> list(const std::vector<int>& _port = {});
bool exists(const std::string& _name, const std::vector<int>& _port = {});

/// Asks the engine to load the saved pipeline folder of that name
/// (`Pipeline.load`); throws the engine's reply unless it is "Success!".
void load_from_disc(const std::string& _name,
                    const std::vector<int>& _port = {});

Pipeline load(const std::string& _name, const std::vector<int>& _port = {});

/// Deletes the pipeline when the engine holds it; nothing is sent otherwise.
void remove(const std::string& _name, const std::vector<int>& _port = {});

}  // namespace monitor::api::pipeline

#endif  // MONITOR_API_PIPELINE_PIPELINE_HPP_
