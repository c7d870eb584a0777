#ifndef KELTO_TEST_SUPPORT_EXPORTCOMMANDS_HPP_
#define KELTO_TEST_SUPPORT_EXPORTCOMMANDS_HPP_

// The engine's exports into files the user names, one table: CSV (one file
// and in batches), Parquet, each of a stored frame and of a view of it.

#include <Poco/JSON/Object.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/EngineClient.hpp"

namespace kelto::test {

/// An export command that writes the frame _frame (or a view of it) into
/// files whose names begin with _base.
struct Export {
  std::string case_name;
  std::function<Poco::JSON::Object::Ptr(const std::string& _frame,
                                        const std::string& _base)>
      command;
  /// The rows of one CSV file (0: one file holds them all).
  int batch_size = 0;
  bool parquet = false;

  /// The files the export of _nrows rows writes.
  std::vector<std::string> files(const std::string& _base,
                                 const int _nrows) const {
    if (parquet) return {_base + ".parquet"};
    if (batch_size == 0) return {_base + ".csv"};
    std::vector<std::string> out;
    for (int i = 1; (i - 1) * batch_size < _nrows; ++i) {
      char number[16];
      std::snprintf(number, sizeof(number), "%05d", i);
      out.push_back(_base + "-" + number + ".csv");
    }
    return out;
  }
};

inline void PrintTo(const Export& _export, std::ostream* _os) {
  *_os << _export.case_name;
}

/// A view of _frame that keeps every row.
inline Poco::JSON::Object::Ptr whole_view(const std::string& _frame) {
  auto base = make_cmd("DataFrame", _frame);
  auto view = new Poco::JSON::Object();
  view->set("type_", "View");
  view->set("base_", base);
  view->set("dropped_", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
  return view;
}

inline Poco::JSON::Object::Ptr csv_command(const std::string& _type,
                                           const std::string& _frame,
                                           const std::string& _base,
                                           const int _batch_size) {
  const bool view = _type == "View.to_csv";
  auto cmd = make_cmd(_type, view ? "" : _frame);
  cmd->set("fname_", _base);
  cmd->set("batch_size_", _batch_size);
  cmd->set("quotechar_", "\"");
  cmd->set("sep_", ",");
  if (view) cmd->set("view_", whole_view(_frame));
  return cmd;
}

inline Poco::JSON::Object::Ptr parquet_command(const std::string& _type,
                                               const std::string& _frame,
                                               const std::string& _base) {
  const bool view = _type == "View.to_parquet";
  auto cmd = make_cmd(_type, view ? "" : _frame);
  cmd->set("fname_", _base + ".parquet");
  cmd->set("compression_", "snappy");
  if (view) cmd->set("view_", whole_view(_frame));
  return cmd;
}

/// Every export, CSV in batches of _batch_size rows.
inline std::vector<Export> exports(const int _batch_size) {
  const auto csv = [](const std::string& _type, const int _batch) {
    return [=](const std::string& _f, const std::string& _b) {
      return csv_command(_type, _f, _b, _batch);
    };
  };
  const auto parquet = [](const std::string& _type) {
    return [=](const std::string& _f, const std::string& _b) {
      return parquet_command(_type, _f, _b);
    };
  };
  return {
      {"DataFrameToCsv", csv("DataFrame.to_csv", 0)},
      {"DataFrameToCsvInBatches", csv("DataFrame.to_csv", _batch_size),
       _batch_size},
      {"ViewToCsv", csv("View.to_csv", 0)},
      {"DataFrameToParquet", parquet("DataFrame.to_parquet"), 0, true},
      {"ViewToParquet", parquet("View.to_parquet"), 0, true},
  };
}

}  // namespace kelto::test

#endif  // KELTO_TEST_SUPPORT_EXPORTCOMMANDS_HPP_
