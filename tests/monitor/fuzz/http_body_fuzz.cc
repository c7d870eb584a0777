// libFuzzer target: the deployed-pipeline request body scanner on arbitrary
// bytes. Besides not crashing, what it accepts must hold together: every
// table is a slice of the body, and a table's slice, put into a body of
// its own, is accepted again as the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "monitor/data/httpendpoint/RequestBody.hpp"

namespace he = monitor::data::httpendpoint;

namespace {

void check_inside(std::string_view _slice, std::string_view _body) {
  if (_slice.data() < _body.data() ||
      _slice.data() + _slice.size() > _body.data() + _body.size()) {
    std::abort();
  }
}

void check_again(const he::TableText& _table) {
  const std::string body = "{\"population\":" + std::string(_table.text_) + "}";
  const auto again = he::scan_request(body);
  if (!again.population_ || again.population_->text_ != _table.text_ ||
      again.population_->no_rows_ != _table.no_rows_ ||
      again.population_->refused_.has_value() != _table.refused_.has_value()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  const std::string_view body(reinterpret_cast<const char*>(_data), _size);
  he::RequestText request;
  try {
    request = he::scan_request(body);
  } catch (const he::BodyError&) {
    return 0;
  }
  if (request.population_) {
    check_inside(request.population_->text_, body);
    if (request.population_->text_ != "null") check_again(*request.population_);
  }
  for (const auto& t : request.peripheral_) {
    check_inside(t.text_, body);
  }
  return 0;
}
