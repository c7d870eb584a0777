// Commands of pipelines, hyperparameter searches, S3 and data containers that
// this build does not offer yet. Each answers "Command '<type_>' is not
// available in this build."; nothing pretends to succeed. A definition leaves
// this file when its command is built.

#include <stdexcept>
#include <string>

#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/HyperoptManager.hpp"
#include "engine/handlers/PipelineManager.hpp"
#include "engine/handlers/ProjectManager.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace handlers {

namespace {

[[noreturn]] void unavailable(const std::string& _type) {
  throw std::runtime_error("Command '" + _type +
                           "' is not available in this build.");
}

}  // namespace

void DataFrameManager::to_s3(const std::string&, const Poco::JSON::Object&,
                             Poco::Net::StreamSocket*) {
  unavailable("DataFrame.to_s3");
}

void DataFrameManager::view_to_s3(const std::string&, const Poco::JSON::Object&,
                                  Poco::Net::StreamSocket*) {
  unavailable("View.to_s3");
}

void ProjectManager::add_data_frame_from_s3(const std::string&,
                                            const Poco::JSON::Object&,
                                            Poco::Net::StreamSocket*) {
  unavailable("DataFrame.read_s3");
}

void ProjectManager::add_hyperopt(const std::string&,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket*) {
  unavailable(jsonutils::JSON::get_value<std::string>(_cmd, "type_"));
}

void ProjectManager::add_pipeline(const std::string&, const Poco::JSON::Object&,
                                  Poco::Net::StreamSocket*) {
  unavailable("Pipeline");
}

void ProjectManager::copy_pipeline(const std::string&,
                                   const Poco::JSON::Object&,
                                   Poco::Net::StreamSocket*) {
  unavailable("Pipeline.copy");
}

void ProjectManager::delete_pipeline(const std::string&,
                                     const Poco::JSON::Object&,
                                     Poco::Net::StreamSocket*) {
  unavailable("Pipeline.delete");
}

void ProjectManager::load_data_container(const std::string&,
                                         Poco::Net::StreamSocket*) {
  unavailable("DataContainer.load");
}

void ProjectManager::load_hyperopt(const std::string&,
                                   Poco::Net::StreamSocket*) {
  unavailable("Hyperopt.load");
}

void ProjectManager::load_pipeline(const std::string&,
                                   Poco::Net::StreamSocket*) {
  unavailable("Pipeline.load");
}

void ProjectManager::save_data_container(const std::string&,
                                         const Poco::JSON::Object&,
                                         Poco::Net::StreamSocket*) {
  unavailable("DataContainer.save");
}

void ProjectManager::save_hyperopt(const std::string&,
                                   Poco::Net::StreamSocket*) {
  unavailable("Hyperopt.save");
}

void ProjectManager::save_pipeline(const std::string&,
                                   Poco::Net::StreamSocket*) {
  unavailable("Pipeline.save");
}

void PipelineManager::check(const std::string&, const Poco::JSON::Object&,
                            Poco::Net::StreamSocket*) {
  unavailable("Pipeline.check");
}

void PipelineManager::column_importances(const std::string&,
                                         const Poco::JSON::Object&,
                                         Poco::Net::StreamSocket*) {
  unavailable("Pipeline.column_importances");
}

void PipelineManager::deploy(const std::string&, const Poco::JSON::Object&,
                             Poco::Net::StreamSocket*) {
  unavailable("Pipeline.deploy");
}

void PipelineManager::feature_correlations(const std::string&,
                                           const Poco::JSON::Object&,
                                           Poco::Net::StreamSocket*) {
  unavailable("Pipeline.feature_correlations");
}

void PipelineManager::feature_importances(const std::string&,
                                          const Poco::JSON::Object&,
                                          Poco::Net::StreamSocket*) {
  unavailable("Pipeline.feature_importances");
}

void PipelineManager::fit(const std::string&, const Poco::JSON::Object&,
                          Poco::Net::StreamSocket*) {
  unavailable("Pipeline.fit");
}

void PipelineManager::lift_curve(const std::string&, const Poco::JSON::Object&,
                                 Poco::Net::StreamSocket*) {
  unavailable("Pipeline.lift_curve");
}

void PipelineManager::precision_recall_curve(const std::string&,
                                             const Poco::JSON::Object&,
                                             Poco::Net::StreamSocket*) {
  unavailable("Pipeline.precision_recall_curve");
}

void PipelineManager::refresh(const std::string&, Poco::Net::StreamSocket*) {
  unavailable("Pipeline.refresh");
}

void PipelineManager::refresh_all(Poco::Net::StreamSocket*) {
  unavailable("Pipeline.refresh_all");
}

void PipelineManager::roc_curve(const std::string&, const Poco::JSON::Object&,
                                Poco::Net::StreamSocket*) {
  unavailable("Pipeline.roc_curve");
}

void PipelineManager::to_sql(const std::string&, const Poco::JSON::Object&,
                             Poco::Net::StreamSocket*) {
  unavailable("Pipeline.to_sql");
}

void PipelineManager::transform(const std::string&, const Poco::JSON::Object&,
                                Poco::Net::StreamSocket*) {
  unavailable("Pipeline.transform");
}

void HyperoptManager::launch(const std::string&, const Poco::JSON::Object&,
                             Poco::Net::StreamSocket*) {
  unavailable("Hyperopt.launch");
}

void HyperoptManager::refresh(const std::string&, Poco::Net::StreamSocket*) {
  unavailable("Hyperopt.refresh");
}

void HyperoptManager::tune(const std::string&, const Poco::JSON::Object&,
                           Poco::Net::StreamSocket*) {
  unavailable("Hyperopt.tune");
}

}  // namespace handlers
}  // namespace engine
