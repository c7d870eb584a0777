// Reading a pipeline's data model from its JSON into the typed tree that
// the staging of the data frames reads.

#include "engine/pipelines/DataModel.hpp"

#include <Poco/JSON/Array.h>

#include <stdexcept>

#include "engine/pipelines/PlaceholderMaker.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace pipelines {

// Goes down through "joined_tables_" table by table. Each value is read at once, but inside
// Deferred::of, so an error in reading a key is stored with its member and thrown when get() is
// called on it. The pointer is to const, so the finished tree is read-only for its users.
std::shared_ptr<const DataModel> DataModel::parse(
    const Poco::JSON::Object& _obj) {
  auto model = std::make_shared<DataModel>();
  const auto joined = _obj.getArray("joined_tables_");
  model->num_joined_ = Deferred<std::size_t>::of([&joined]() -> std::size_t {
    if (!joined) {
      throw std::runtime_error(
          "The placeholder has no array named 'joined_tables_'!");
    }
    return joined->size();
  });
  model->name_ = Deferred<std::string>::of([&_obj] {
    return jsonutils::JSON::get_value<std::string>(_obj, "name_");
  });

  // A missing array counts as zero joins here, so the loop below is skipped, while num_joined_
  // holds the error.
  const std::size_t n = joined ? joined->size() : 0;
  const auto strings = [&_obj, n](const char* _key) {
    return Deferred<std::vector<std::string>>::of(
        [&] { return PlaceholderMaker::extract_strings(_obj, _key, n); });
  };
  const auto numbers = [&_obj, n](const char* _key) {
    return Deferred<std::vector<double>>::of(
        [&] { return PlaceholderMaker::extract_numbers(_obj, _key, n); });
  };
  model->horizon_ = numbers("horizon_");
  model->join_keys_used_ = strings("join_keys_used_");
  model->memory_ = numbers("memory_");
  model->other_join_keys_used_ = strings("other_join_keys_used_");
  model->other_time_stamps_used_ = strings("other_time_stamps_used_");
  model->time_stamps_used_ = strings("time_stamps_used_");
  model->upper_time_stamps_used_ = strings("upper_time_stamps_used_");

  for (std::size_t i = 0; i < n; ++i) {
    const auto obj = joined->getObject(static_cast<unsigned int>(i));
    // Pushing null for an element that is no object keeps joined_tables_[i] in line with the i-th
    // join.
    model->joined_tables_.push_back(obj ? parse(*obj) : nullptr);
  }
  return model;
}

}  // namespace pipelines
}  // namespace engine
