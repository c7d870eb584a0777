// Cuts a fixed range of characters out of the values of the categorical and
// text columns marked for it and adds the pieces as a categorical column.

#include "engine/preprocessors/Substring.hpp"

#include <stdexcept>

#include "engine/communication/Warner.hpp"
#include "engine/preprocessors/ColumnChecks.hpp"
#include "schema/Macros.hpp"
#include "jsonutils/JSON.hpp"

namespace engine {
namespace preprocessors {
namespace {

/// Whether the byte starts a UTF-8 character (is no continuation byte).
bool starts_char(const char _c) {
  // Continuation bytes have the form 10xxxxxx, so the top two bits decide: 0xB1 gives 0x80 and is
  // one, 0xC3 gives 0xC0 and starts a character.
  return (static_cast<unsigned char>(_c) & 0xC0) != 0x80;
}

/// The byte position at which character _n begins; the text's size when it
/// has no more characters.
std::size_t byte_of_char(const std::string& _text, const std::size_t _from,
                         std::uint64_t _n) {
  // Each round steps over one lead byte and the continuation bytes behind it. In "añb" (bytes 61
  // C3 B1 62), two characters from 0 lead to byte 3. _from should itself be the start of a
  // character, or the rest of that character counts as one.
  std::size_t pos = _from;
  while (pos < _text.size() && _n > 0) {
    ++pos;
    while (pos < _text.size() && !starts_char(_text[pos])) {
      ++pos;
    }
    --_n;
  }
  return pos;
}

}  // namespace

Substring::Substring(const Poco::JSON::Object& _obj,
                     const Dependencies& _dependencies) {
  *this = from_json_obj(_obj);
  // Comes after the assignment above, which replaces the whole object; from_json_obj leaves the
  // dependencies empty.
  dependencies_ = _dependencies;
}

std::shared_ptr<Preprocessor> Substring::clone(
    const std::optional<Dependencies>& _dependencies) const {
  // Settings, recorded columns and codes are copied; the column descriptions themselves are shared
  // by pointer.
  auto copy = std::make_shared<Substring>(*this);
  if (_dependencies) {
    copy->dependencies_ = *_dependencies;
  }
  return copy;
}

// Holds the settings but neither cols_ nor categories_made_, so fitting does not change it.
Poco::JSON::Object::Ptr Substring::fingerprint() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  SubstringRecord::write_fingerprint(obj.get());
  obj->set("dependencies_",
           PreprocessorImpl::dependencies_to_array(dependencies_));
  return obj;
}

Poco::JSON::Object::Ptr Substring::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", type());
  obj->set("cols_", PreprocessorImpl::to_array(cols_));
  // Written only when there are codes; from_json_obj reads a missing key as an empty list.
  if (!categories_made_.empty()) {
    obj->set("categories_made_",
             jsonutils::JSON::vector_to_array_ptr(categories_made_));
  }
  obj->set("begin_", begin_);
  obj->set("length_", length_);
  obj->set("unit_", unit_);
  return obj;
}

// Reads settings and fitted state into a new object and takes nothing from this one. Both fitted
// lists are optional, so the same code reads a description with settings only.
Substring Substring::from_json_obj(const Poco::JSON::Object& _obj) const {
  Substring that;
  static_cast<SubstringRecord&>(that) = SubstringRecord::read(_obj);
  that.cols_ = PreprocessorImpl::read_optional(_obj, "cols_");
  if (_obj.has("categories_made_")) {
    that.categories_made_ = jsonutils::JSON::array_to_vector<std::int32_t>(
        jsonutils::JSON::get_array(_obj, "categories_made_"));
  }
  return that;
}

// begin_ counts from 0, and both settings count characters, not bytes: begin_ 1 and length_ 2 turn
// "añbc" into "ñb". A text that ends early gives a shorter piece, and one that ends before begin_
// an empty piece, which is not null.
std::string Substring::cut(const std::string& _text) const {
  const auto begin = byte_of_char(_text, 0, begin_);
  const auto end = byte_of_char(_text, begin, length_);
  return _text.substr(begin, end - begin);
}

// The start is written counting from 1, so begin_ 0 and length_ 3 appear as 1 and 3. Fit,
// transform and derived_columns all take the name from here, which keeps them in agreement.
std::string Substring::make_name(const std::string& _colname) const {
  return std::string(schema::Macros::substring()) + _colname +
         schema::Macros::begin() + std::to_string(begin_ + 1) +
         "$KELTO_LENGTH" + std::to_string(length_) + "$KELTO_CLOSE_BRACKET";
}

std::vector<std::pair<schema::ColumnDescription, std::string>>
Substring::derived_columns() const {
  std::vector<std::pair<schema::ColumnDescription, std::string>> columns;
  for (const auto& desc : cols_) {
    columns.emplace_back(*desc, make_name(desc->name_));
  }
  return columns;
}

// Adds the range to the source's unit, so pieces cut at different places get different units.
// Unlike in the name, the start counts from 0 here.
std::string Substring::make_unit(const std::string& _unit) const {
  return _unit + ", " + std::to_string(begin_) + ", " + std::to_string(length_);
}

// Gives one entry per row, with nullopt for a null value, so that null stays distinct from an
// empty piece.
std::vector<std::optional<std::string>> Substring::extract_substring_string(
    const containers::Column<strings::String>& _col) const {
  std::vector<std::optional<std::string>> pieces;
  pieces.reserve(_col.nrows());
  for (std::size_t i = 0; i < _col.nrows(); ++i) {
    const auto value = _col[i];
    if (value.is_null()) {
      pieces.emplace_back(std::nullopt);
    } else {
      pieces.emplace_back(cut(value.str()));
    }
  }
  return pieces;
}

// Turns codes back into their texts, so that categorical and text columns go through the same
// cutting code.
containers::Column<strings::String> Substring::make_str_col(
    const containers::Encoding& _categories,
    const containers::Column<std::int32_t>& _col) {
  containers::Column<strings::String> col(_col.pool());
  for (std::size_t i = 0; i < _col.nrows(); ++i) {
    const auto code = _col[i];
    // A negative code is a null and must not be used as an index into the encoding.
    col.push_back(code < 0 ? strings::String() : _categories[code]);
  }
  // The name and unit are needed later for the unit filter, the record and the new column. The
  // subroles are not carried over, which is why the fit passes them separately.
  col.set_name(_col.name());
  col.set_unit(_col.unit());
  return col;
}

// Cuts every value and encodes the pieces. Equal pieces share a code, so "10115" and "10117" fall
// into one category when the first three characters are cut.
template <class EncodingType>
containers::Column<std::int32_t> Substring::extract_substring(
    const containers::Column<strings::String>& _col,
    EncodingType* _categories) const {
  const auto pieces = extract_substring_string(_col);
  containers::Column<std::int32_t> col(_col.pool(), pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    col[i] = pieces[i] ? (*_categories)[*pieces[i]]
                       : containers::Encoding::null_code;
  }
  col.set_name(make_name(_col.name()));
  col.set_unit(make_unit(_col.unit()));
  return col;
}

Frames Substring::fit_transform(const FitParams& _params) {
  // Both lists are only appended to during the fit, so they have to be emptied before a refit.
  cols_.clear();
  categories_made_.clear();
  return PreprocessorImpl::in_encoding(
      PreprocessorImpl::each_frame(
          _params.population_df, _params.peripheral_dfs,
          [&](const containers::DataFrame& _df, const std::string& _marker,
              const std::size_t _table) {
            return fit_transform_df(_df, _marker, _table,
                                    _params.categories.get());
          }),
      _params.categories);
}

// Pieces may get new codes in the encoding passed in, but categories_made_ stays as the fit left
// it.
Frames Substring::transform(const TransformParams& _params) const {
  return PreprocessorImpl::in_encoding(
      PreprocessorImpl::each_frame(
          _params.population_df, _params.peripheral_dfs,
          [&](const containers::DataFrame& _df, const std::string& _marker,
              const std::size_t _table) {
            return transform_df(_params.categories.get(), _df, _marker, _table);
          }),
      _params.categories);
}

containers::DataFrame Substring::fit_transform_df(
    const containers::DataFrame& _df, const std::string& _marker,
    const std::size_t _table, containers::Encoding* _categories) {
  const std::vector<schema::Subrole> included = {
      schema::Subrole::substring, schema::Subrole::substring_only};
  const std::vector<schema::Subrole> excluded = {
      schema::Subrole::exclude_preprocessors, schema::Subrole::email_only};

  auto result = _df;

  const auto extract_and_add =
      [&](const containers::Column<strings::String>& _col,
          const std::vector<std::string>& _subroles) {
        // A column must be marked for this preprocessor, and an excluding subrole wins over the
        // mark.
        if (!PreprocessorImpl::has_any(_subroles, included) ||
            PreprocessorImpl::has_any(_subroles, excluded)) {
          return;
        }
        // An empty unit_ switches the filter off; otherwise the units must be equal as strings.
        if (!unit_.empty() && _col.unit() != unit_) {
          return;
        }
        const auto col = extract_substring(_col, _categories);
        communication::Warner warner;
        ColumnChecks::check_categorical_column(col, "DUMMY", &warner);
        // A rejected column is neither recorded nor added, so the transform will not derive it
        // either.
        if (!warner.warnings().empty()) {
          return;
        }
        PreprocessorImpl::add(_marker, _table, _col.name(), &cols_);
        // Collects codes over all frames of the fit, and only from the columns kept.
        PreprocessorImpl::add_codes(col, &categories_made_);
        result.add_int_column(col, "categorical");
      };

  // The texts of a column are read out in full before its pieces are added to the same encoding.
  for (const auto& col : _df.categoricals()) {
    extract_and_add(make_str_col(*_categories, col), col.subroles());
  }
  for (const auto& col : _df.text()) {
    extract_and_add(col, col.subroles());
  }

  return result;
}

containers::DataFrame Substring::transform_df(containers::Encoding* _categories,
                                              const containers::DataFrame& _df,
                                              const std::string& _marker,
                                              const std::size_t _table) const {
  auto result = _df;
  // Only recorded names are visited; subroles, unit and warnings were settled by the fit and are
  // not tested again.
  for (const auto& name :
       PreprocessorImpl::retrieve_names(_marker, _table, cols_)) {
    std::optional<containers::Column<strings::String>> source;
    for (const auto& col : _df.categoricals()) {
      if (col.name() == name) {
        source = make_str_col(*_categories, col);
        break;
      }
    }
    // The record does not say which kind of column the source was, so text columns are searched
    // when no categorical one has the name.
    if (!source) {
      for (const auto& col : _df.text()) {
        if (col.name() == name) {
          source = col;
          break;
        }
      }
    }
    // A source used by the fit must be present, so its absence fails the transform instead of
    // leaving out a column.
    if (!source) {
      throw std::runtime_error("'" + _df.name() +
                               "' has no categorical or text column named '" +
                               name + "'!");
    }
    // A piece new to the project gets a code in the transform's local
    // encoding: looked up only, it would be a category or null depending on
    // which texts the project had met (and kept in its files) before.
    result.add_int_column(extract_substring(*source, _categories),
                          "categorical");
  }
  return result;
}

}  // namespace preprocessors
}  // namespace engine
