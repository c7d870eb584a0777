#include "engine/srv/RequestHandler.hpp"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <functional>
#include <stdexcept>
#include <unordered_map>

#include "engine/communication/Receiver.hpp"
#include "engine/communication/Sender.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace srv {

namespace {

using Handler =
    std::function<void(RequestHandler&, const std::string&,
                       const Poco::JSON::Object&, Poco::Net::StreamSocket*)>;

}  // namespace

void RequestHandler::dispatch(const std::string& _type,
                              const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket) {
  if (_type == "is_alive") {
    return;
  }
  if (_type == "shutdown") {
    shutdown_->store(true);
    return;
  }
  if (_type == "monitor_url") {
    communication::Sender::send_string(options_.monitor_options_.url(),
                                       _socket);
    return;
  }
  // The commands served by the five command handlers, by "type_".
  static const std::unordered_map<std::string, Handler> handlers = {
      {"BooleanColumn.get",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_boolean_column(_n, _c, _s);
       }},
      {"BooleanColumn.get_content",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_boolean_column_content(_n, _c, _s);
       }},
      {"BooleanColumn.get_nrows",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_boolean_column_nrows(_n, _c, _s);
       }},
      {"DataContainer.load",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->load_data_container(_n, _s);
       }},
      {"DataContainer.save",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->save_data_container(_n, _c, _s);
       }},
      {"DataFrame.add_categorical_column",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->add_string_column(_n, _c, _s);
       }},
      {"DataFrame.add_column",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->add_float_column(_n, _c, _s);
       }},
      {"DataFrame.append",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->append_to_data_frame(_n, _s);
       }},
      {"DataFrame.calc_categorical_column_plots",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->calc_categorical_column_plots(_n, _c, _s);
       }},
      {"DataFrame.calc_column_plots",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->calc_column_plots(_n, _c, _s);
       }},
      {"DataFrame.concat",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->concat(_n, _c, _s);
       }},
      {"DataFrame.delete",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->delete_data_frame(_n, _c, _s);
       }},
      {"DataFrame.freeze",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->freeze(_n, _s);
       }},
      {"DataFrame.from_arrow",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_data_frame_from_arrow(_n, _c, _s);
       }},
      {"DataFrame.from_db",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_data_frame_from_db(_n, _c, _s);
       }},
      {"DataFrame.from_json",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_data_frame_from_json(_n, _c, _s);
       }},
      {"DataFrame.from_query",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_data_frame_from_query(_n, _c, _s);
       }},
      {"DataFrame.from_view",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_data_frame_from_view(_n, _c, _s);
       }},
      {"DataFrame.get",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_data_frame(_s);
       }},
      {"DataFrame.get_content",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_data_frame_content(_n, _c, _s);
       }},
      {"DataFrame.get_html",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_data_frame_html(_n, _c, _s);
       }},
      {"DataFrame.get_string",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_data_frame_string(_n, _s);
       }},
      {"DataFrame.last_change",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->last_change(_n, _s);
       }},
      {"DataFrame.load",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->load_data_frame(_n, _s);
       }},
      {"DataFrame.nbytes",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_nbytes(_n, _s);
       }},
      {"DataFrame.nrows",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_nrows(_n, _s);
       }},
      {"DataFrame.read_csv",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_data_frame_from_csv(_n, _c, _s);
       }},
      {"DataFrame.read_parquet",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_data_frame_from_parquet(_n, _c, _s);
       }},
      {"DataFrame.read_s3",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_data_frame_from_s3(_n, _c, _s);
       }},
      {"DataFrame.refresh",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->refresh(_n, _s);
       }},
      {"DataFrame.remove_column",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->remove_column(_n, _c, _s);
       }},
      {"DataFrame.save",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->save_data_frame(_n, _s);
       }},
      {"DataFrame.summarize",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->summarize(_n, _s);
       }},
      {"DataFrame.to_arrow",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->to_arrow(_n, _s);
       }},
      {"DataFrame.to_csv",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->to_csv(_n, _c, _s);
       }},
      {"DataFrame.to_db",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->to_db(_n, _c, _s);
       }},
      {"DataFrame.to_parquet",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->to_parquet(_n, _c, _s);
       }},
      {"DataFrame.to_s3",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->to_s3(_n, _c, _s);
       }},
      {"Database.copy_table",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->copy_table(_c, _s);
       }},
      {"Database.describe_connection",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->describe_connection(_n, _s);
       }},
      {"Database.drop_table",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->drop_table(_n, _c, _s);
       }},
      {"Database.execute",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->execute(_n, _s);
       }},
      {"Database.get",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c,
          Poco::Net::StreamSocket* _s) { h.database_manager_->get(_n, _s); }},
      {"Database.get_colnames",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->get_colnames(_n, _c, _s);
       }},
      {"Database.get_content",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->get_content(_n, _c, _s);
       }},
      {"Database.get_nrows",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->get_nrows(_n, _c, _s);
       }},
      {"Database.list_connections",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->list_connections(_s);
       }},
      {"Database.list_tables",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->list_tables(_n, _s);
       }},
      {"Database.new",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->new_db(_c, _s);
       }},
      {"Database.read_csv",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->read_csv(_n, _c, _s);
       }},
      {"Database.read_s3",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->read_s3(_n, _c, _s);
       }},
      {"Database.refresh",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c,
          Poco::Net::StreamSocket* _s) { h.database_manager_->refresh(_s); }},
      {"Database.sniff_csv",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->sniff_csv(_n, _c, _s);
       }},
      {"Database.sniff_s3",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->sniff_s3(_n, _c, _s);
       }},
      {"Database.sniff_table",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->sniff_table(_n, _c, _s);
       }},
      {"FloatColumn",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->add_float_column(_c, _s);
       }},
      {"FloatColumn.aggregate",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->aggregate(_n, _c, _s);
       }},
      {"FloatColumn.get",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_column(_n, _c, _s);
       }},
      {"FloatColumn.get_content",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_float_column_content(_n, _c, _s);
       }},
      {"FloatColumn.get_nrows",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_column_nrows(_n, _c, _s);
       }},
      {"FloatColumn.get_subroles",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_subroles(_n, _c, _s);
       }},
      {"FloatColumn.get_unit",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_unit(_n, _c, _s);
       }},
      {"FloatColumn.set_subroles",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->set_subroles(_n, _c, _s);
       }},
      {"FloatColumn.set_unit",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->set_unit(_n, _c, _s);
       }},
      {"FloatColumn.unique",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_column_unique(_n, _c, _s);
       }},
      {"GaussianHyperparameterSearch",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_hyperopt(_n, _c, _s);
       }},
      {"Hyperopt.launch",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.hyperopt_manager_->launch(_n, _c, _s);
       }},
      {"Hyperopt.load",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->load_hyperopt(_n, _s);
       }},
      {"Hyperopt.refresh",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.hyperopt_manager_->refresh(_n, _s);
       }},
      {"Hyperopt.save",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->save_hyperopt(_n, _s);
       }},
      {"Hyperopt.tune",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.hyperopt_manager_->tune(_n, _c, _s);
       }},
      {"LatinHypercubeSearch",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_hyperopt(_n, _c, _s);
       }},
      {"Pipeline",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_pipeline(_n, _c, _s);
       }},
      {"Pipeline.check",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->check(_n, _c, _s);
       }},
      {"Pipeline.column_importances",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->column_importances(_n, _c, _s);
       }},
      {"Pipeline.copy",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->copy_pipeline(_n, _c, _s);
       }},
      {"Pipeline.delete",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->delete_pipeline(_n, _c, _s);
       }},
      {"Pipeline.deploy",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->deploy(_n, _c, _s);
       }},
      {"Pipeline.feature_correlations",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->feature_correlations(_n, _c, _s);
       }},
      {"Pipeline.feature_importances",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->feature_importances(_n, _c, _s);
       }},
      {"Pipeline.fit",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->fit(_n, _c, _s);
       }},
      {"Pipeline.lift_curve",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->lift_curve(_n, _c, _s);
       }},
      {"Pipeline.load",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->load_pipeline(_n, _s);
       }},
      {"Pipeline.precision_recall_curve",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->precision_recall_curve(_n, _c, _s);
       }},
      {"Pipeline.refresh",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->refresh(_n, _s);
       }},
      {"Pipeline.refresh_all",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->refresh_all(_s);
       }},
      {"Pipeline.roc_curve",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->roc_curve(_n, _c, _s);
       }},
      {"Pipeline.save",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->save_pipeline(_n, _s);
       }},
      {"Pipeline.to_sql",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->to_sql(_n, _c, _s);
       }},
      {"Pipeline.transform",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.pipeline_manager_->transform(_n, _c, _s);
       }},
      {"RandomSearch",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->add_hyperopt(_n, _c, _s);
       }},
      {"StringColumn",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->add_string_column(_c, _s);
       }},
      {"StringColumn.get",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_categorical_column(_n, _c, _s);
       }},
      {"StringColumn.get_content",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_categorical_column_content(_n, _c, _s);
       }},
      {"StringColumn.get_nrows",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_categorical_column_nrows(_n, _c, _s);
       }},
      {"StringColumn.get_subroles",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_subroles_categorical(_n, _c, _s);
       }},
      {"StringColumn.get_unit",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_unit_categorical(_n, _c, _s);
       }},
      {"StringColumn.set_subroles",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->set_subroles_categorical(_n, _c, _s);
       }},
      {"StringColumn.set_unit",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->set_unit_categorical(_n, _c, _s);
       }},
      {"StringColumn.unique",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_categorical_column_unique(_n, _c, _s);
       }},
      {"View.get_content",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_view_content(_n, _c, _s);
       }},
      {"View.get_nrows",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->get_view_nrows(_n, _c, _s);
       }},
      {"View.to_arrow",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->view_to_arrow(_n, _c, _s);
       }},
      {"View.to_csv",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->view_to_csv(_n, _c, _s);
       }},
      {"View.to_db",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->view_to_db(_n, _c, _s);
       }},
      {"View.to_parquet",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->view_to_parquet(_n, _c, _s);
       }},
      {"View.to_s3",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.data_frame_manager_->view_to_s3(_n, _c, _s);
       }},
      {"delete_project",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->delete_project(_n, _s);
       }},
      {"list_data_frames",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->list_data_frames(_s);
       }},
      {"list_hyperopts",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->list_hyperopts(_s);
       }},
      {"list_pipelines",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->list_pipelines(_s);
       }},
      {"list_projects",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->list_projects(_s);
       }},
      {"project_name",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.project_manager_->project_name(_s);
       }},
      {"set_s3_access_key_id",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->set_s3_access_key_id(_s);
       }},
      {"set_s3_secret_access_key",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c, Poco::Net::StreamSocket* _s) {
         h.database_manager_->set_s3_secret_access_key(_s);
       }},
      {"temp_dir",
       [](RequestHandler& h, const std::string& _n,
          const Poco::JSON::Object& _c,
          Poco::Net::StreamSocket* _s) { h.project_manager_->temp_dir(_s); }},
  };
  const auto it = handlers.find(_type);
  if (it == handlers.end()) {
    throw std::runtime_error("Unknown command: '" + _type + "'");
  }
  it->second(*this, _name, _cmd, _socket);
}

std::size_t RequestHandler::num_commands() { return 116 + 3; }

void RequestHandler::run() {
  auto* socket = &this->socket();
  try {
    // The accepted socket inherits these from the listening one on Linux;
    // setting them again makes it independent of that.
    socket->setReceiveTimeout(Poco::Timespan(600, 0));
    socket->setSendTimeout(Poco::Timespan(10, 0));

    const auto peer = socket->peerAddress();
    if (peer.host().toString() != "127.0.0.1") {
      throw std::runtime_error(
          "Illegal connection attempt from " + peer.toString() +
          "! Only connections from localhost (127.0.0.1) are allowed!");
    }

    const auto cmd = communication::Receiver::recv_cmd(logger_, socket);
    const auto type = jsonutils::JSON::get_value<std::string>(cmd, "type_");
    const auto name = jsonutils::JSON::get_value<std::string>(cmd, "name_");
    dispatch(type, name, cmd, socket);
  } catch (std::exception& e) {
    logger_->log(std::string("Error: ") + e.what());
    try {
      communication::Sender::send_string(e.what(), socket);
    } catch (std::exception&) {
      // The client has gone; the engine goes on serving.
    }
  }
}

}  // namespace srv
}  // namespace engine
