// Column commands: row counts, units, subroles, pages, aggregations and the
// computed columns that "DataFrame.add_column" and
// "DataFrame.add_categorical_column" add to data frames.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/commands/AggOpParser.hpp"
#include "engine/commands/BoolOpParser.hpp"
#include "engine/commands/CatOpParser.hpp"
#include "engine/commands/FrameAccess.hpp"
#include "util/Names.hpp"
#include "engine/commands/NumOpParser.hpp"
#include "engine/containers/Column.hpp"
#include "engine/containers/ColumnView.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/DataFrameManagerViewEncodings.hpp"
#include "engine/handlers/Reply.hpp"
#include "jsonutils/JSON.hpp"
#include "util/Getter.hpp"
#include "schema/SubroleParser.hpp"
#include "util/Parser.hpp"
#include "util/Roles.hpp"

namespace engine {
namespace handlers {

namespace roles = util::roles;

using commands::AggOpParser;
using commands::BoolOpParser;
using commands::CatOpParser;
using commands::NumOpParser;

namespace {

using containers::ColumnView;
using containers::DataFrame;

/// The content page of a column: "draw", "recordsTotal", "recordsFiltered"
/// and one single-text array per value.
std::string make_page(const int _draw, const std::uint64_t _nrows,
                      const std::vector<std::string>& _texts) {
  Poco::JSON::Array data;
  if (_nrows > 0) {
    for (const auto& text : _texts) {
      Poco::JSON::Array row;
      row.add(text);
      data.add(row);
    }
  }
  Poco::JSON::Object page;
  page.set("draw", _draw);
  page.set("recordsTotal", _nrows);
  page.set("recordsFiltered", _nrows);
  page.set("data", data);
  return jsonutils::JSON::stringify(page);
}

/// The rows a page reports: the view's count, or the requested length.
template <class T>
std::uint64_t page_nrows(const ColumnView<T>& _view,
                         const std::uint64_t _length) {
  const auto count = _view.count();
  return count ? *count : _length;
}

/// Parses the column expression "col_" under the read lock.
template <class Parser>
auto parse_col(const DataFrameManagerParams& _params,
               const Poco::JSON::Object& _cmd) {
  const auto col = jsonutils::JSON::get_object(_cmd, "col_");

  return commands::read_frames(_params.frames(), [&] {
    return Parser(_params.categories_, _params.join_keys_encoding_,
                  _params.data_frames_)
        .parse(*col);
  });
}

/// Sends the page "start_", "length_" of the column expression "col_": the
/// values become texts through _to_texts(view, start, length).
template <class Parser, class ToTexts>
void send_content(const DataFrameManagerParams& _params,
                  const Poco::JSON::Object& _cmd,
                  Poco::Net::StreamSocket* _socket, const ToTexts& _to_texts) {
  const auto draw = jsonutils::JSON::get_value<int>(_cmd, "draw_");
  const auto length =
      jsonutils::JSON::get_value<std::uint64_t>(_cmd, "length_");
  const auto start = jsonutils::JSON::get_value<std::uint64_t>(_cmd, "start_");
  const auto col = jsonutils::JSON::get_object(_cmd, "col_");

  const auto page = commands::read_frames(_params.frames(), [&] {
    const auto view = Parser(_params.categories_, _params.join_keys_encoding_,
                             _params.data_frames_)
                          .parse(*col);
    return make_page(draw, page_nrows(view, length),
                     _to_texts(view, start, length));
  });

  reply::text(page, _socket);
}

/// Answers "Found!" and the length of the view.
template <class T>
void send_nrows(const ColumnView<T>& _view, Poco::Net::StreamSocket* _socket) {
  reply::found(_view.length_to_string(), _socket);
}

/// Answers "Success!" and the subroles of the view.
template <class T>
void send_subroles(const ColumnView<T>& _view,
                   Poco::Net::StreamSocket* _socket) {
  reply::success(_view.subroles(), _socket);
}

/// Answers "Success!" and the unit of the view.
template <class T>
void send_unit(const ColumnView<T>& _view, Poco::Net::StreamSocket* _socket) {
  reply::success(_view.unit(), _socket);
}

/// The computed column that a view adds to the frame _df (nullptr when
/// there is no frame of that name yet), named and with its unit.
template <class T>
containers::Column<T> to_new_column(const ColumnView<T>& _view,
                                    const DataFrame* _df,
                                    const std::string& _name,
                                    const std::string& _unit) {
  // A frame that holds columns takes exactly its row count: a view of
  // another length is refused rather than cut to size.
  const bool has_rows = _df && _df->ncols() > 0;

  if (!has_rows && _view.is_infinite()) {
    throw std::runtime_error(
        "Column length could not be inferred! This is because you have tried "
        "to add an infinite length ColumnView to a data frame that does not "
        "contain any columns yet.");
  }

  auto column =
      has_rows
          ? _view.to_column(0, static_cast<std::uint64_t>(_df->nrows()), true)
          : _view.to_column(0, std::nullopt, false);

  column.set_name(_name);
  column.set_unit(_unit);

  return column;
}

/// The fields of an add-column command ("DataFrame.add_column",
/// "DataFrame.add_categorical_column"): the column made of "col_" goes into
/// the frame "df_name_", which is created when there is none yet.
struct NewColumn {
  std::string role;
  std::string name;
  std::string unit;
  Poco::JSON::Object::Ptr col;
  std::string df_name;
};

/// Reads the fields of an add-column command and checks the frame's name.
NewColumn read_new_column(const Poco::JSON::Object& _cmd) {
  NewColumn fields;
  fields.role = jsonutils::JSON::get_value<std::string>(_cmd, "role_");
  fields.name = jsonutils::JSON::get_value<std::string>(_cmd, "name_");
  fields.unit = jsonutils::JSON::get_value<std::string>(_cmd, "unit_");
  fields.col = jsonutils::JSON::get_object(_cmd, "col_");
  fields.df_name = jsonutils::JSON::get_value<std::string>(_cmd, "df_name_");
  util::check_name(fields.df_name, "Data frame");
  util::check_user_name(fields.df_name, "Data frame");
  util::check_user_name(fields.name, "Column");
  return fields;
}

/// Changes the stored column _name of role "role_" in the frame "df_name_"
/// through _change(column) under the write lock and posts the frame.
/// Float columns are looked up by their role; with _categorical, the roles
/// "unused", "unused_string" and "text" name string columns and every
/// other role a column of codes.
template <class Change>
void change_column(const DataFrameManagerParams& _params,
                   const std::string& _name, const std::string& _role,
                   const std::string& _df_name, const bool _categorical,
                   const Change& _change, Poco::Net::StreamSocket* _socket) {
  const auto summary =
      commands::change_frame(_params.frames(), _df_name, [&](DataFrame* _df) {
        if (!_categorical) {
          auto col = _df->float_column(_name, _role);
          _change(col);
          _df->add_float_column(col, _role);
        } else if (_role == roles::unused || _role == roles::unused_string ||
                   _role == roles::text) {
          const auto filed = _role == roles::text
                                 ? std::string(roles::text)
                                 : std::string(roles::unused_string);
          auto col = _df->string_column(_name, filed);
          _change(col);
          _df->add_string_column(col, filed);
        } else {
          auto col = _df->int_column(_name, _role);
          _change(col);
          _df->add_int_column(col, _role);
        }
      });

  reply::success(_socket);

  _params.post_frame(summary);
}

/// "FloatColumn.set_subroles" and, with _categorical,
/// "StringColumn.set_subroles": "role_", "df_name_" and "subroles_" of the
/// column _name.
void set_subroles_of(const DataFrameManagerParams& _params,
                     const std::string& _name, const Poco::JSON::Object& _cmd,
                     const bool _categorical,
                     Poco::Net::StreamSocket* _socket) {
  const auto role = jsonutils::JSON::get_value<std::string>(_cmd, "role_");
  const auto df_name =
      jsonutils::JSON::get_value<std::string>(_cmd, "df_name_");
  const auto subroles = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(_cmd, "subroles_"));

  change_column(
      _params, _name, role, df_name, _categorical,
      [&subroles](auto& _col) {
        schema::SubroleParser::parse(subroles);
        _col.set_subroles(subroles);
      },
      _socket);
}

/// "FloatColumn.set_unit" and, with _categorical, "StringColumn.set_unit":
/// "role_", "df_name_" and "unit_" of the column _name.
void set_unit_of(const DataFrameManagerParams& _params,
                 const std::string& _name, const Poco::JSON::Object& _cmd,
                 const bool _categorical, Poco::Net::StreamSocket* _socket) {
  const auto role = jsonutils::JSON::get_value<std::string>(_cmd, "role_");
  const auto df_name =
      jsonutils::JSON::get_value<std::string>(_cmd, "df_name_");
  const auto unit = jsonutils::JSON::get_value<std::string>(_cmd, "unit_");

  change_column(
      _params, _name, role, df_name, _categorical,
      [&unit](auto& _col) { _col.set_unit(unit); }, _socket);
}

}  // namespace

// ----------------------------------------------------------------------------

void DataFrameManager::add_float_column(const Poco::JSON::Object& _cmd,
                                        Poco::Net::StreamSocket* _socket) {
  const auto fields = read_new_column(_cmd);

  const auto summary = commands::prepare_and_store(
      frames(), fields.df_name,
      [&](const LocalEncodings&, const DataFrame& _df) -> commands::Change {
        const NumOpParser parser(params_.categories_,
                                 params_.join_keys_encoding_,
                                 params_.data_frames_);
        auto column = to_new_column(parser.parse(*fields.col), &_df,
                                    fields.name, fields.unit);
        reply::warnings(parser.check(column, *params_.logger_), _socket);
        return [column = std::move(column), &fields](DataFrame* _target) {
          _target->add_float_column(column, fields.role);
        };
      });

  reply::success(_socket);

  params_.post_frame(summary);
}

// ----------------------------------------------------------------------------

void DataFrameManager::add_string_column(const Poco::JSON::Object& _cmd,
                                         Poco::Net::StreamSocket* _socket) {
  const auto fields = read_new_column(_cmd);

  const auto& role = fields.role;

  const auto summary = commands::prepare_and_store(
      frames(), fields.df_name,
      [&](const LocalEncodings& _local,
          const DataFrame& _df) -> commands::Change {
        const CatOpParser parser(params_.categories_,
                                 params_.join_keys_encoding_,
                                 params_.data_frames_);
        auto column = to_new_column(parser.parse(*fields.col), &_df,
                                    fields.name, fields.unit);
        reply::warnings(parser.check(column, column.name(), *params_.logger_),
                        _socket);

        if (role == roles::unused || role == roles::unused_string ||
            role == roles::text) {
          return [column = std::move(column), &role](DataFrame* _target) {
            _target->add_string_column(
                column, role == roles::unused ? roles::unused_string : role);
          };
        }

        // Codes come from the local encodings over the global ones; the
        // global encodings learn the new strings only once the frame took
        // the column.
        auto& encoding = role == roles::categorical
                             ? *_local.categories_
                             : *_local.join_keys_encoding_;

        containers::Column<std::int32_t> codes(_df.pool(), column.nrows());
        for (std::size_t i = 0; i < column.nrows(); ++i) {
          codes[i] = encoding[column[i]];
        }
        codes.set_name(fields.name);
        codes.set_unit(fields.unit);

        return [codes = std::move(codes), &role](DataFrame* _target) {
          _target->add_int_column(codes, role);
        };
      });

  reply::success(_socket);

  params_.post_frame(summary);
}

// ----------------------------------------------------------------------------

void DataFrameManager::aggregate(const Poco::JSON::Object& _cmd,
                                 Poco::Net::StreamSocket* _socket) {
  const auto aggregation = jsonutils::JSON::get_object(_cmd, "aggregation_");

  const double result = commands::read_frames(frames(), [&] {
    return AggOpParser(params_.categories_, params_.join_keys_encoding_,
                       params_.data_frames_)
        .aggregate(*aggregation);
  });

  reply::success(result, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_boolean_column_content(
    const Poco::JSON::Object& _cmd, Poco::Net::StreamSocket* _socket) {
  send_content<BoolOpParser>(params_, _cmd, _socket,
                             [](const auto& _view, const std::uint64_t _start,
                                const std::uint64_t _length) {
                               const auto values = _view.make_sequential(
                                   _start, _length, false);
                               std::vector<std::string> texts;
                               for (const bool v : *values) {
                                 texts.push_back(v ? "true" : "false");
                               }
                               return texts;
                             });
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_boolean_column_nrows(
    const Poco::JSON::Object& _cmd, Poco::Net::StreamSocket* _socket) {
  send_nrows(parse_col<BoolOpParser>(params_, _cmd), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_categorical_column_content(
    const Poco::JSON::Object& _cmd, Poco::Net::StreamSocket* _socket) {
  send_content<CatOpParser>(
      params_, _cmd, _socket,
      [](const auto& _view, const std::uint64_t _start,
         const std::uint64_t _length) {
        const auto values = _view.to_vector(_start, _length, false);
        std::vector<std::string> texts;
        for (const auto& v : *values) {
          texts.push_back(v.is_null() ? std::string("NULL") : v.str());
        }
        return texts;
      });
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_categorical_column_nrows(
    const Poco::JSON::Object& _cmd, Poco::Net::StreamSocket* _socket) {
  send_nrows(parse_col<CatOpParser>(params_, _cmd), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_column_nrows(const Poco::JSON::Object& _cmd,
                                        Poco::Net::StreamSocket* _socket) {
  send_nrows(parse_col<NumOpParser>(params_, _cmd), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_float_column_content(
    const Poco::JSON::Object& _cmd, Poco::Net::StreamSocket* _socket) {
  send_content<NumOpParser>(params_, _cmd, _socket,
                            [](const auto& _view, const std::uint64_t _start,
                               const std::uint64_t _length) {
                              const auto values =
                                  _view.to_vector(_start, _length, false);
                              std::vector<std::string> texts;
                              for (const double v : *values) {
                                texts.push_back(util::Parser::to_string(v));
                              }
                              return texts;
                            });
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_subroles(const Poco::JSON::Object& _cmd,
                                    Poco::Net::StreamSocket* _socket) {
  send_subroles(parse_col<NumOpParser>(params_, _cmd), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_subroles_categorical(
    const Poco::JSON::Object& _cmd, Poco::Net::StreamSocket* _socket) {
  send_subroles(parse_col<CatOpParser>(params_, _cmd), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_unit(const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket) {
  send_unit(parse_col<NumOpParser>(params_, _cmd), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_unit_categorical(const Poco::JSON::Object& _cmd,
                                            Poco::Net::StreamSocket* _socket) {
  send_unit(parse_col<CatOpParser>(params_, _cmd), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::set_subroles(const std::string& _name,
                                    const Poco::JSON::Object& _cmd,
                                    Poco::Net::StreamSocket* _socket) {
  set_subroles_of(params_, _name, _cmd, false, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::set_subroles_categorical(
    const std::string& _name, const Poco::JSON::Object& _cmd,
    Poco::Net::StreamSocket* _socket) {
  set_subroles_of(params_, _name, _cmd, true, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::set_unit(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket) {
  set_unit_of(params_, _name, _cmd, false, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::set_unit_categorical(const std::string& _name,
                                            const Poco::JSON::Object& _cmd,
                                            Poco::Net::StreamSocket* _socket) {
  set_unit_of(params_, _name, _cmd, true, _socket);
}

// ----------------------------------------------------------------------------

}  // namespace handlers
}  // namespace engine
