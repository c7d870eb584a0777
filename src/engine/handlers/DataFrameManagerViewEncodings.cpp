#include "engine/handlers/DataFrameManagerViewEncodings.hpp"

namespace engine {
namespace handlers {

LocalEncodings::LocalEncodings(const DataFrameManagerParams& _params)
    : pool_(_params.options_.make_pool()),
      categories_(fct::Ref<containers::Encoding>::make(
          pool_, _params.categories_.ptr())),
      join_keys_encoding_(fct::Ref<containers::Encoding>::make(
          pool_, _params.join_keys_encoding_.ptr())) {}

// ----------------------------------------------------------------------------

ViewParser LocalEncodings::view_parser(
    const DataFrameManagerParams& _params) const {
  return ViewParser(categories_, join_keys_encoding_, _params.data_frames_,
                    _params.options_);
}

// ----------------------------------------------------------------------------

void LocalEncodings::commit(const DataFrameManagerParams& _params,
                            containers::DataFrame* _df) const {
  _params.categories_->append(*categories_, false);

  _params.join_keys_encoding_->append(*join_keys_encoding_, false);

  // The stored frame decodes through the global encodings, which now hold
  // every new string under the code the frame uses.
  _df->set_categories(_params.categories_.ptr());

  _df->set_join_keys_encoding(_params.join_keys_encoding_.ptr());
}

// ----------------------------------------------------------------------------

void store_frame(const DataFrameManagerParams& _params,
                 const std::string& _name, const bool _append,
                 const containers::DataFrame& _df) {
  auto& data_frames = *_params.data_frames_;

  const auto it = data_frames.find(_name);

  if (_append && it != data_frames.end()) {
    it->second.append(_df);
    it->second.create_indices();
  } else {
    data_frames[_name] = _df;
    data_frames[_name].create_indices();
  }
}

}  // namespace handlers
}  // namespace engine
