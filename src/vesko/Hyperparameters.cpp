#include "vesko/Hyperparameters.hpp"

#include "jsonutils/JSON.hpp"

namespace vesko {

Hyperparameters::Hyperparameters()
    : TreeHyperparameters(Defaults{.delta_t = 0.3,
                                   .gamma = 1.0,
                                   .loss_function = "SquareLoss",
                                   .max_depth = 1,
                                   .min_df = 30,
                                   .min_num_samples = 200,
                                   .num_features = 10,
                                   .num_subfeatures = 10,
                                   .num_threads = 0,
                                   .reg_lambda = 0.0,
                                   .sampling_factor = 1.0,
                                   .seed = 5843,
                                   .shrinkage = 0.3,
                                   .silent = true,
                                   .vocab_size = 500}),
      allow_avg_(true) {}

Hyperparameters::Hyperparameters(const Poco::JSON::Object& _obj)
    : TreeHyperparameters(_obj, "Vesko"),
      allow_avg_(jsonutils::JSON::get_value<bool>(_obj, "allow_avg_")) {}

Poco::JSON::Object::Ptr Hyperparameters::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  write(obj.get());
  obj->set("allow_avg_", allow_avg_);
  return obj;
}

}  // namespace vesko
