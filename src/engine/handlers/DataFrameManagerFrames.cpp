// Whole-frame commands of the data-frame handler: inspection, freezing,
// removing columns, loading from CSV files and JSON, and CSV export.

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/communication/Receiver.hpp"
#include "engine/communication/Sender.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/DataFrameReader.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/DataFrameManagerViewEncodings.hpp"
#include "engine/json/JSON.hpp"
#include "engine/utils/Getter.hpp"
#include "helpers/Schema.hpp"
#include "io/CSVReader.hpp"
#include "io/CSVWriter.hpp"
#include "io/Reader.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WeakWriteLock.hpp"
#include "multithreading/WriteLock.hpp"

namespace engine {
namespace handlers {

namespace {

using communication::Sender;
using utils::Getter;

/// The quote character of the reader that feeds the CSV writer: the bell
/// character, which never ends up in a file.
constexpr char READER_QUOTECHAR = '\a';

/// The separator of that reader.
constexpr char READER_SEP = '|';

/// The name of batch file _num (counted from 1) of an export.
std::string batch_name(const std::string& _base, std::size_t _batch_size,
                       std::size_t _num) {
  if (_batch_size == 0) {
    return _base + ".csv";
  }
  std::ostringstream stream;
  stream << _base << "-" << std::setw(5) << std::setfill('0') << _num << ".csv";
  return stream.str();
}

/// The only character of _value; any other length fails with _message.
char one_char(const std::string& _value, const std::string& _message) {
  if (_value.size() != 1) {
    throw std::runtime_error(_message);
  }
  return _value[0];
}

/// A CSV file reader that refuses a record of the wrong width: a load never
/// drops a line silently. The first _skip records, which the loader passes
/// over, are not checked. A line is named by the number an editor shows
/// for it (io::Reader::line_number).
class StrictCSVReader : public io::Reader {
 public:
  StrictCSVReader(const std::optional<std::vector<std::string>>& _colnames,
                  const std::string& _fname, const std::size_t _limit,
                  const char _quotechar, const char _sep,
                  const std::size_t _skip)
      : reader_(_colnames, _fname, _limit, _quotechar, _sep), skip_(_skip) {}

  std::vector<std::string> colnames() override {
    auto names = reader_.colnames();
    num_fields_ = names.size();
    return names;
  }

  bool eof() const override { return reader_.eof(); }

  std::vector<std::string> next_line() override {
    auto line = reader_.next_line();
    if (skip_ > 0) {
      --skip_;
      return line;
    }
    if (!line.empty() && line.size() != num_fields_) {
      throw std::runtime_error(
          "Corrupted line: " + std::to_string(reader_.line_number()) +
          ". Expected " + std::to_string(num_fields_) + " fields, saw " +
          std::to_string(line.size()) + ".");
    }
    return line;
  }

  char quotechar() const override { return reader_.quotechar(); }

  char sep() const override { return reader_.sep(); }

  std::size_t line_number() const override { return reader_.line_number(); }

 private:
  io::CSVReader reader_;
  std::size_t skip_;
  std::size_t num_fields_ = 0;
};

}  // namespace

// ----------------------------------------------------------------------------

void DataFrameManager::freeze(const std::string& _name,
                              Poco::Net::StreamSocket* _socket) {
  multithreading::WriteLock write_lock(params_.read_write_lock_);
  auto& df = Getter::get(_name, params_.data_frames_.get());
  df.freeze();
  write_lock.unlock();
  Sender::send_string("Success!", _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_data_frame_content(
    const std::string& _name, const Poco::JSON::Object& _cmd,
    Poco::Net::StreamSocket* _socket) {
  const auto draw = JSON::get_value<std::int32_t>(_cmd, "draw_");
  const auto length = JSON::get_value<std::int32_t>(_cmd, "length_");
  const auto start = JSON::get_value<std::int32_t>(_cmd, "start_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);
  const auto& df = Getter::get(_name, params_.data_frames_.get());
  const auto content = df.get_content(draw, start, length);
  read_lock.unlock();

  Sender::send_string(JSON::stringify(content), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_data_frame_html(const std::string& _name,
                                           const Poco::JSON::Object& _cmd,
                                           Poco::Net::StreamSocket* _socket) {
  const auto max_rows = JSON::get_value<std::int32_t>(_cmd, "max_rows_");
  const auto border = JSON::get_value<std::int32_t>(_cmd, "border_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);
  const auto& df = Getter::get(_name, params_.data_frames_.get());
  const auto html = df.get_html(max_rows, border);
  read_lock.unlock();

  Sender::send_string("Success!", _socket);
  Sender::send_string(html, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_data_frame_string(const std::string& _name,
                                             Poco::Net::StreamSocket* _socket) {
  multithreading::ReadLock read_lock(params_.read_write_lock_);
  const auto& df = Getter::get(_name, params_.data_frames_.get());
  const auto str = df.get_string(20);
  read_lock.unlock();

  Sender::send_string(str, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_nbytes(const std::string& _name,
                                  Poco::Net::StreamSocket* _socket) {
  multithreading::ReadLock read_lock(params_.read_write_lock_);
  const auto& df = Getter::get(_name, params_.data_frames_.get());
  const auto nbytes = df.nbytes();
  Sender::send_string("Found!", _socket);
  Sender::send_string(std::to_string(nbytes), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_nrows(const std::string& _name,
                                 Poco::Net::StreamSocket* _socket) {
  multithreading::ReadLock read_lock(params_.read_write_lock_);
  const auto& df = Getter::get(_name, params_.data_frames_.get());
  const auto nrows = df.nrows();
  Sender::send_string("Found!", _socket);
  Sender::send_string(std::to_string(nrows), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::last_change(const std::string& _name,
                                   Poco::Net::StreamSocket* _socket) {
  multithreading::ReadLock read_lock(params_.read_write_lock_);
  const auto df = Getter::get(_name, *params_.data_frames_);
  Sender::send_string("Success!", _socket);
  Sender::send_string(df.last_change(), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::refresh(const std::string& _name,
                               Poco::Net::StreamSocket* _socket) {
  multithreading::ReadLock read_lock(params_.read_write_lock_);
  const auto df = Getter::get(_name, *params_.data_frames_);
  const auto obj = df.refresh();
  read_lock.unlock();

  Sender::send_string(JSON::stringify(obj), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::remove_column(const std::string& /*_name*/,
                                     const Poco::JSON::Object& _cmd,
                                     Poco::Net::StreamSocket* _socket) {
  const auto df_name = JSON::get_value<std::string>(_cmd, "df_name_");
  const auto name = JSON::get_value<std::string>(_cmd, "name_");

  multithreading::WriteLock write_lock(params_.read_write_lock_);

  auto& df = Getter::get(df_name, params_.data_frames_.get());

  if (!df.remove_column(name)) {
    throw std::runtime_error("Could not remove column. Column named '" + name +
                             "' not found.");
  }

  // send_tcp never throws: an unreachable monitor does not fail the command.
  params_.monitor_->send_tcp("postdataframe", df.to_monitor(), true);

  Sender::send_string("Success!", _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::summarize(const std::string& _name,
                                 Poco::Net::StreamSocket* _socket) {
  multithreading::ReadLock read_lock(params_.read_write_lock_);
  const auto& df = Getter::get(_name, params_.data_frames_.get());
  const auto summary = df.to_monitor();
  read_lock.unlock();

  Sender::send_string(JSON::stringify(summary), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::to_csv(const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket) {
  const auto fname = JSON::get_value<std::string>(_cmd, "fname_");
  const auto batch_size = JSON::get_value<std::uint64_t>(_cmd, "batch_size_");
  const auto quotechar = JSON::get_value<std::string>(_cmd, "quotechar_");
  const auto sep = JSON::get_value<std::string>(_cmd, "sep_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const auto df = Getter::get(_name, *params_.data_frames_);

  df_to_csv(fname, batch_size, quotechar, sep, df, params_.categories_,
            params_.join_keys_encoding_);

  read_lock.unlock();

  Sender::send_string("Success!", _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::df_to_csv(
    const std::string& _fname, const unsigned long _batch_size,
    const std::string& _quotechar, const std::string& _sep,
    const containers::DataFrame& _df,
    const fct::Ref<containers::Encoding>& _categories,
    const fct::Ref<containers::Encoding>& _join_keys_encoding) const {
  // Checked before any file is made, so that a bad setting leaves nothing
  // behind.
  one_char(_quotechar, "The quotechar must consist of exactly one character!");
  one_char(_sep, "The separator must consist of exactly one character!");

  containers::DataFrameReader reader(_df, _categories.ptr(),
                                     _join_keys_encoding.ptr(),
                                     READER_QUOTECHAR, READER_SEP);

  const auto colnames = reader.colnames();

  for (std::size_t i = 1; !reader.eof(); ++i) {
    io::CSVWriter writer(batch_name(_fname, _batch_size, i), _batch_size,
                         colnames, _quotechar, _sep);
    writer.write(&reader);
  }
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_csv(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                const bool _append,
                                Poco::Net::StreamSocket* _socket) {
  std::optional<std::vector<std::string>> colnames;
  if (_cmd.has("colnames_")) {
    colnames =
        JSON::array_to_vector<std::string>(JSON::get_array(_cmd, "colnames_"));
  }

  const auto fnames =
      JSON::array_to_vector<std::string>(JSON::get_array(_cmd, "fnames_"));

  const auto num_lines_read =
      JSON::get_value<std::uint64_t>(_cmd, "num_lines_read_");

  const auto quotechar = JSON::get_value<std::string>(_cmd, "quotechar_");

  const auto sep = JSON::get_value<std::string>(_cmd, "sep_");

  const auto skip = JSON::get_value<std::uint64_t>(_cmd, "skip_");

  const auto time_formats = JSON::array_to_vector<std::string>(
      JSON::get_array(_cmd, "time_formats_"));

  const auto schema = helpers::Schema::from_json(_cmd);

  if (quotechar.size() != 1) {
    throw std::runtime_error(
        "The quotechar must contain exactly one character!");
  }

  if (sep.size() != 1) {
    throw std::runtime_error(
        "The separator must contain exactly one character!");
  }

  // The limit counts physical lines: the lines to read, the lines to skip
  // and the header; 0 reads to the end.
  const std::size_t limit =
      num_lines_read == 0 ? 0 : num_lines_read + skip + (colnames ? 0 : 1);

  build_and_store(_name, _append, _socket, [&](containers::DataFrame* _df) {
    std::optional<containers::DataFrame> result;

    for (const auto& fname : fnames) {
      containers::DataFrame df(_name, _df->categories(),
                               _df->join_keys_encoding(), _df->pool());

      const auto reader = std::make_shared<StrictCSVReader>(
          colnames, fname, limit, quotechar[0], sep[0], skip);

      df.from_reader(reader, fname, skip, time_formats, schema);

      if (!result) {
        result = std::move(df);
      } else {
        result->append(df);
      }
    }

    if (result) {
      *_df = std::move(*result);
    }
  });
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_json(const std::string& _name,
                                 const Poco::JSON::Object& _cmd,
                                 const bool _append,
                                 Poco::Net::StreamSocket* _socket) {
  const auto json_str = communication::Receiver::recv_string(_socket);

  Poco::Dynamic::Var parsed;

  try {
    parsed = Poco::JSON::Parser().parse(json_str);
  } catch (const Poco::Exception& e) {
    throw std::runtime_error("The data frame sent is no valid JSON: " +
                             e.displayText());
  }

  if (parsed.type() != typeid(Poco::JSON::Object::Ptr) ||
      !parsed.extract<Poco::JSON::Object::Ptr>()) {
    throw std::runtime_error("The data frame must be sent as a JSON object.");
  }

  const auto obj = parsed.extract<Poco::JSON::Object::Ptr>();

  const auto time_formats = JSON::array_to_vector<std::string>(
      JSON::get_array(_cmd, "time_formats_"));

  const auto schema = helpers::Schema::from_json(_cmd);

  build_and_store(_name, _append, _socket, [&](containers::DataFrame* _df) {
    _df->from_json(*obj, time_formats, schema);
  });
}

// ----------------------------------------------------------------------------

void DataFrameManager::build_and_store(
    const std::string& _name, const bool _append,
    Poco::Net::StreamSocket* _socket,
    const std::function<void(containers::DataFrame*)>& _build) {
  multithreading::WeakWriteLock weak_write_lock(params_.read_write_lock_);

  const LocalEncodings local(params_);

  containers::DataFrame df(_name, local.categories_.ptr(),
                           local.join_keys_encoding_.ptr(), local.pool_);

  _build(&df);

  weak_write_lock.upgrade();

  local.commit(params_, &df);

  store_frame(params_, _name, _append, df);

  Sender::send_string("Success!", _socket);
}

}  // namespace handlers
}  // namespace engine
