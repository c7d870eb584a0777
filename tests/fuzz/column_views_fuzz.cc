// libFuzzer target: the JSON of column expressions and views as the view
// commands parse and evaluate them, over two small data frames. Every input
// ends in values or an exception; nothing else (a crash, a sanitizer
// report, a hang) is allowed.
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/commands/BoolOpParser.hpp"
#include "engine/commands/CatOpParser.hpp"
#include "engine/commands/NumOpParser.hpp"
#include "engine/commands/ViewParser.hpp"
#include "engine/config/Options.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"
#include "jsonutils/JSON.hpp"

namespace {

using engine::containers::DataFrame;
using engine::containers::Encoding;
using Map = std::map<std::string, DataFrame>;

/// At most this many rows of an expression are evaluated: expressions may
/// be infinite (constants, random numbers) or very long (ranges).
constexpr std::uint64_t ROWS = 16;

/// "df": numerical x, target y, time stamp ts, categorical c, join key k,
/// text t, four rows; "other": numerical z, three rows.
struct Frames {
  Frames() {
    DataFrame df("df", categories_.ptr(), join_keys_.ptr(), nullptr);
    const auto floats = [](std::vector<double> _v) {
      return std::make_shared<std::vector<double>>(std::move(_v));
    };
    df.add_float_vectors({"x"}, {floats({1, 2, 3, 4})}, "numerical");
    df.add_float_vectors({"y"}, {floats({0, 1, 0, 1})}, "target");
    df.add_float_vectors({"ts"}, {floats({0, -1, 951782400, 1735646400})},
                         "time_stamp");
    auto codes = std::make_shared<std::vector<std::int32_t>>();
    for (const auto* s : {"a", "b", "a"}) {
      codes->push_back((*categories_)[std::string(s)]);
    }
    codes->push_back(-1);
    df.add_int_vectors({"c"}, {codes}, "categorical");
    auto keys = std::make_shared<std::vector<std::int32_t>>();
    for (const auto* s : {"1", "2", "2", "3"}) {
      keys->push_back((*join_keys_)[std::string(s)]);
    }
    df.add_int_vectors({"k"}, {keys}, "join_key");
    df.add_string_vectors({"t"},
                          {std::make_shared<std::vector<strings::String>>(
                              std::vector<strings::String>{
                                  strings::String("u"), strings::String(),
                                  strings::String("w"), strings::String("")})},
                          "text");
    data_frames_->emplace("df", df);

    DataFrame other("other", categories_.ptr(), join_keys_.ptr(), nullptr);
    other.add_float_vectors({"z"}, {floats({5, 6, 7})}, "numerical");
    data_frames_->emplace("other", other);
  }

  fct::Ref<Encoding> categories_ = fct::Ref<Encoding>::make();
  fct::Ref<Encoding> join_keys_ = fct::Ref<Encoding>::make();
  fct::Ref<Map> data_frames_ = fct::Ref<Map>::make();
};

void evaluate(const Frames& _frames, const Poco::JSON::Object& _obj) {
  const auto type = jsonutils::JSON::get_value<std::string>(_obj, "type_");
  if (type == "View") {
    // A view may add categories to the encodings, as in the engine.
    engine::config::Options options;
    engine::commands::ViewParser parser(_frames.categories_, _frames.join_keys_,
                                        _frames.data_frames_, options);
    (void)parser.parse(_obj).nrows();
  } else if (type.rfind("Float", 0) == 0) {
    const engine::commands::NumOpParser parser(
        _frames.categories_, _frames.join_keys_, _frames.data_frames_);
    (void)parser.parse(_obj).to_vector(0, ROWS, false);
  } else if (type.rfind("Boolean", 0) == 0) {
    const engine::commands::BoolOpParser parser(
        _frames.categories_, _frames.join_keys_, _frames.data_frames_);
    (void)parser.parse(_obj).to_vector(0, ROWS, false);
  } else {
    const engine::commands::CatOpParser parser(
        _frames.categories_, _frames.join_keys_, _frames.data_frames_);
    (void)parser.parse(_obj).to_vector(0, ROWS, false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size) {
  static const Frames frames;
  const std::string text(reinterpret_cast<const char*>(_data), _size);
  try {
    const auto obj = jsonutils::JSON::parse_object(text);
    if (obj) {
      evaluate(frames, *obj);
    }
  } catch (const std::exception&) {
    // Poco's exceptions are std::exceptions too.
  }
  return 0;
}
