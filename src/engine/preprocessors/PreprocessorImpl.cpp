// What the preprocessors share: recording the columns they derive, the subrole
// tests, JSON helpers.

#include "engine/preprocessors/PreprocessorImpl.hpp"

#include <algorithm>

#include <stdexcept>

#include "engine/communication/Warner.hpp"
#include "engine/preprocessors/ColumnChecks.hpp"
#include "schema/SubroleParser.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace preprocessors {

// Keeps the record of source columns that links a preprocessor's fit to its later transforms. The
// fit appends a description with add for a column it keeps, the transform gets the names back
// through retrieve_names under the same marker and table number, and to_array and read_optional
// carry the list through the saved JSON form. The functions hold no state of their own: the lists
// belong to the caller and are changed through the pointers passed in.
void PreprocessorImpl::add(const std::string& _marker, const std::size_t _table,
                           const std::string& _name, Descriptions* _desc) {
  _desc->push_back(std::make_shared<schema::ColumnDescription>(
      _marker, std::to_string(_table), _name));
}

void PreprocessorImpl::add_codes(const containers::Column<std::int32_t>& _col,
                                 std::vector<std::int32_t>* _codes) {
  for (std::size_t i = 0; i < _col.nrows(); ++i) {
    if (_col[i] >= 0) {
      _codes->push_back(_col[i]);
    }
  }
  // std::unique removes only equal neighbours, so the sort has to come first. With {2, 5} already
  // held and a column 5, -1, 3, the list becomes 2, 5, 5, 3 and ends as {2, 3, 5}.
  std::sort(_codes->begin(), _codes->end());
  _codes->erase(std::unique(_codes->begin(), _codes->end()), _codes->end());
}

std::vector<std::string> PreprocessorImpl::retrieve_names(
    const std::string& _marker, const std::size_t _table,
    const Descriptions& _desc) {
  const auto table = std::to_string(_table);
  std::vector<std::string> names;
  for (const auto& d : _desc) {
    // The marker is needed beside the number, since each_frame gives table 0 both to the
    // population and to the first peripheral frame.
    if (d->marker_ == _marker && d->table_ == table) {
      names.push_back(d->name_);
    }
  }
  return names;
}

Poco::JSON::Array::Ptr PreprocessorImpl::to_array(const Descriptions& _desc) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& d : _desc) {
    arr->add(d->to_json_obj());
  }
  return arr;
}

PreprocessorImpl::Descriptions PreprocessorImpl::from_array(
    const Poco::JSON::Array::Ptr& _arr) {
  Descriptions desc;
  for (const auto& obj : jsonutils::JSON::array_to_obj_vector(_arr)) {
    desc.push_back(std::make_shared<schema::ColumnDescription>(*obj));
  }
  return desc;
}

bool PreprocessorImpl::has_warnings(
    const containers::Column<std::int32_t>& _col) {
  communication::Warner warner;
  // The texts of the warnings are dropped; only whether there are any counts.
  ColumnChecks::check_categorical_column(_col, "DUMMY", &warner);
  return !warner.warnings().empty();
}

bool PreprocessorImpl::has_any(const std::vector<std::string>& _subroles,
                               const std::vector<schema::Subrole>& _any) {
  return schema::SubroleParser::contains_any(_subroles, _any);
}

Poco::JSON::Array::Ptr PreprocessorImpl::dependencies_to_array(
    const Dependencies& _dependencies) {
  return jsonutils::JSON::vector_to_array_ptr_as_is(_dependencies);
}

PreprocessorImpl::Descriptions PreprocessorImpl::read_optional(
    const Poco::JSON::Object& _obj, const std::string& _key) {
  // A description with settings only has no recorded columns, so a missing key means an empty
  // list, not an error.
  if (!_obj.has(_key)) {
    return {};
  }
  return from_array(jsonutils::JSON::get_object_array(_obj, _key));
}

}  // namespace preprocessors
}  // namespace engine
