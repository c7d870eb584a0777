// Whole-frame commands of the data-frame handler: inspection, freezing,
// removing columns, loading from CSV files and JSON, and CSV export.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/commands/Exports.hpp"
#include "engine/commands/FrameAccess.hpp"
#include "engine/commands/Loaders.hpp"
#include "util/Names.hpp"
#include "engine/communication/Receiver.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/Reply.hpp"
#include "jsonutils/JSON.hpp"
#include "records/Records.hpp"
#include "schema/Schema.hpp"

namespace engine {
namespace handlers {

using containers::DataFrame;

// ----------------------------------------------------------------------------

void DataFrameManager::freeze(const std::string& _name,
                              Poco::Net::StreamSocket* _socket) {
  // The summary that change_frame returns is dropped here, so freezing a frame, unlike removing a
  // column, posts nothing to the monitor.
  commands::change_frame(frames(), _name,
                         [](DataFrame* _df) { _df->freeze(); });
  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_data_frame_content(
    const std::string& _name, const Poco::JSON::Object& _cmd,
    Poco::Net::StreamSocket* _socket) {
  const auto draw = jsonutils::JSON::get_value<std::int32_t>(_cmd, "draw_");
  const auto length = jsonutils::JSON::get_value<std::int32_t>(_cmd, "length_");
  const auto start = jsonutils::JSON::get_value<std::int32_t>(_cmd, "start_");

  // The callback only computes the result. The reply is written after read_frame has returned, so
  // a client that reads slowly is not waited for inside the frame access. The other getters here
  // follow the same pattern.
  const auto content =
      commands::read_frame(frames(), _name, [&](const DataFrame& _df) {
        return _df.get_content(draw, start, length);
      });

  reply::json(content, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_data_frame_html(const std::string& _name,
                                           const Poco::JSON::Object& _cmd,
                                           Poco::Net::StreamSocket* _socket) {
  const auto max_rows =
      jsonutils::JSON::get_value<std::int32_t>(_cmd, "max_rows_");
  const auto border = jsonutils::JSON::get_value<std::int32_t>(_cmd, "border_");

  const auto html = commands::read_frame(
      frames(), _name,
      [&](const DataFrame& _df) { return _df.get_html(max_rows, border); });

  reply::success(html, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_data_frame_string(const std::string& _name,
                                             Poco::Net::StreamSocket* _socket) {
  // The argument of get_string is fixed here, whereas get_data_frame_html takes its limits from
  // the command.
  const auto str = commands::read_frame(
      frames(), _name, [](const DataFrame& _df) { return _df.get_string(20); });

  reply::text(str, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_nbytes(const std::string& _name,
                                  Poco::Net::StreamSocket* _socket) {
  const auto nbytes = commands::read_frame(
      frames(), _name, [](const DataFrame& _df) { return _df.nbytes(); });

  reply::found(std::to_string(nbytes), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_nrows(const std::string& _name,
                                 Poco::Net::StreamSocket* _socket) {
  const auto nrows = commands::read_frame(
      frames(), _name, [](const DataFrame& _df) { return _df.nrows(); });

  // The count travels as decimal text, so a frame of 1500 rows is answered with the string "1500".
  // get_nbytes does the same.
  reply::found(std::to_string(nrows), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::last_change(const std::string& _name,
                                   Poco::Net::StreamSocket* _socket) {
  const auto change = commands::read_frame(
      frames(), _name, [](const DataFrame& _df) { return _df.last_change(); });

  reply::success(change, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::refresh(const std::string& _name,
                               Poco::Net::StreamSocket* _socket) {
  const auto obj = commands::read_frame(
      frames(), _name, [](const DataFrame& _df) { return _df.refresh(); });

  reply::json(obj, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::remove_column(const Poco::JSON::Object& _cmd,
                                     Poco::Net::StreamSocket* _socket) {
  const auto df_name =
      jsonutils::JSON::get_value<std::string>(_cmd, "df_name_");
  const auto name = jsonutils::JSON::get_value<std::string>(_cmd, "name_");

  const auto summary =
      commands::change_frame(frames(), df_name, [&](DataFrame* _df) {
        // DataFrame::remove_column reports an unknown name by returning false, which is turned
        // into an exception here. The throw leaves the whole handler, so neither the success reply
        // nor the monitor post below happens. For a missing column age the message reads: Could
        // not remove column. Column named 'age' not found.
        if (!_df->remove_column(name)) {
          throw std::runtime_error("Could not remove column. Column named '" +
                                   name + "' not found.");
        }
      });

  // The client is answered before the monitor is told, so it does not wait for the notification.
  reply::success(_socket);

  params_.post_frame(summary);
}

// ----------------------------------------------------------------------------

void DataFrameManager::summarize(const std::string& _name,
                                 Poco::Net::StreamSocket* _socket) {
  // Takes the to_monitor() form of the frame, but sends it to the client that asked and not to the
  // monitor.
  const auto summary = commands::read_frame(
      frames(), _name, [](const DataFrame& _df) { return _df.to_monitor(); });

  reply::json(summary, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::to_csv(const std::string& _name,
                              const Poco::JSON::Object& _cmd,
                              Poco::Net::StreamSocket* _socket) {
  const auto checked = records::check_record("DataFrame.to_csv", _cmd);
  const auto fname = jsonutils::JSON::get_value<std::string>(_cmd, "fname_");
  const auto batch_size =
      jsonutils::JSON::get_value<std::uint64_t>(_cmd, "batch_size_");
  const auto quotechar =
      jsonutils::JSON::get_value<std::string>(_cmd, "quotechar_");
  const auto sep = jsonutils::JSON::get_value<std::string>(_cmd, "sep_");

  // The file is written inside the callback because _df is only a reference lent for that call.
  // Stored frames are exported with the global encodings from params_, in contrast to the loaders,
  // which work with the local ones they are given.
  commands::read_frame(frames(), _name, [&](const DataFrame& _df) {
    commands::write_csv(fname, batch_size, quotechar, sep, _df,
                        params_.categories_.ptr(),
                        params_.join_keys_encoding_.ptr());
  });

  // Reached only when the export has succeeded: if write_csv throws, these warnings are not
  // logged. The loaders below log theirs before they start.
  reply::to_log(checked.warnings_, *params_.logger_);
  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::to_s3(const std::string& _name,
                             const Poco::JSON::Object& _cmd,
                             Poco::Net::StreamSocket* _socket) {
  const auto batch_size =
      jsonutils::JSON::get_value<std::uint64_t>(_cmd, "batch_size_");
  const auto bucket = jsonutils::JSON::get_value<std::string>(_cmd, "bucket_");
  const auto key = jsonutils::JSON::get_value<std::string>(_cmd, "key_");
  const auto region = jsonutils::JSON::get_value<std::string>(_cmd, "region_");
  const auto sep = jsonutils::JSON::get_value<std::string>(_cmd, "sep_");

  // As in to_csv, the whole export runs while the frame is being read, and the client gets its
  // success only after write_s3 has returned. The configured temp_dir() is passed along with the
  // target.
  commands::read_frame(frames(), _name, [&](const DataFrame& _df) {
    commands::write_s3(
        batch_size, bucket, key, region, sep, params_.options_.temp_dir(), _df,
        params_.categories_.ptr(), params_.join_keys_encoding_.ptr());
  });

  reply::success(_socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::read_s3(const std::string& _name,
                               const Poco::JSON::Object& _cmd,
                               Poco::Net::StreamSocket* _socket) {
  // The loaders check the name first, since they may create a frame under it. The commands above
  // work on frames that already exist and skip this check.
  util::check_name(_name, "Data frame");

  const auto checked = records::check_record("DataFrame.read_s3", _cmd);

  const auto append = jsonutils::JSON::get_value<bool>(_cmd, "append_");

  // Keeps "not given" apart from "given but empty": without the key "colnames_" this stays
  // nullopt, while an empty JSON array yields an optional that holds an empty vector.
  std::optional<std::vector<std::string>> colnames;
  if (_cmd.has("colnames_")) {
    colnames = jsonutils::JSON::array_to_vector<std::string>(
        jsonutils::JSON::get_array(_cmd, "colnames_"));
  }

  // Designated initializers have to follow the order in which S3Source declares its members, so a
  // new field must be inserted at its declared position. The same holds for CsvSource in read_csv.
  const commands::S3Source source{
      .bucket_ = jsonutils::JSON::get_value<std::string>(_cmd, "bucket_"),
      .colnames_ = colnames,
      .keys_ = jsonutils::JSON::array_to_vector<std::string>(
          jsonutils::JSON::get_array(_cmd, "keys_")),
      .num_lines_read_ =
          jsonutils::JSON::get_value<std::uint64_t>(_cmd, "num_lines_read_"),
      .region_ = jsonutils::JSON::get_value<std::string>(_cmd, "region_"),
      .sep_ = jsonutils::JSON::get_value<std::string>(_cmd, "sep_"),
      .skip_ = jsonutils::JSON::get_value<std::uint64_t>(_cmd, "skip_"),
      .time_formats_ = jsonutils::JSON::array_to_vector<std::string>(
          jsonutils::JSON::get_array(_cmd, "time_formats_")),
      .schema_ = schema::Schema::from_json(_cmd)};

  // No result is looked at, so check() can stop the command only by throwing. It runs before
  // load(), when no frame has been built or replaced yet.
  source.check();

  reply::to_log(checked.warnings_, *params_.logger_);
  // The callback captures the locals by reference, which works because load() calls
  // build_and_store and finishes before this method returns. It must not be kept for later use.
  load(
      _name, append,
      [&](const commands::LocalEncodings& _local) {
        return commands::read_s3(source, _name, _local);
      },
      _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::read_csv(const std::string& _name,
                                const Poco::JSON::Object& _cmd,
                                Poco::Net::StreamSocket* _socket) {
  util::check_name(_name, "Data frame");

  const auto checked = records::check_record("DataFrame.read_csv", _cmd);

  const auto append = jsonutils::JSON::get_value<bool>(_cmd, "append_");

  std::optional<std::vector<std::string>> colnames;
  // Same rule as in read_s3: a missing key leaves nullopt, an empty array does not.
  if (_cmd.has("colnames_")) {
    colnames = jsonutils::JSON::array_to_vector<std::string>(
        jsonutils::JSON::get_array(_cmd, "colnames_"));
  }

  const commands::CsvSource source{
      .colnames_ = colnames,
      .fnames_ = jsonutils::JSON::array_to_vector<std::string>(
          jsonutils::JSON::get_array(_cmd, "fnames_")),
      .num_lines_read_ =
          jsonutils::JSON::get_value<std::uint64_t>(_cmd, "num_lines_read_"),
      .quotechar_ = jsonutils::JSON::get_value<std::string>(_cmd, "quotechar_"),
      .sep_ = jsonutils::JSON::get_value<std::string>(_cmd, "sep_"),
      .skip_ = jsonutils::JSON::get_value<std::uint64_t>(_cmd, "skip_"),
      .time_formats_ = jsonutils::JSON::array_to_vector<std::string>(
          jsonutils::JSON::get_array(_cmd, "time_formats_")),
      .schema_ = schema::Schema::from_json(_cmd)};

  source.check();

  // The warnings on fields that did not parse come once the load is
  // committed, before its "Success!".
  reply::to_log(checked.warnings_, *params_.logger_);
  // Filled by read_csv through the pointer while the frame is built. This is why the method
  // repeats the steps of load() instead of calling it: load() replies with success straight after
  // storing, which leaves no point at which to send these warnings first.
  std::vector<std::string> warnings;
  const auto summary = commands::build_and_store(
      frames(), _name, append, [&](const commands::LocalEncodings& _local) {
        return commands::read_csv(source, _name, _local, &warnings);
      });
  // These go to the client over the socket, while checked.warnings_ went to the engine's logger.
  // If build_and_store throws, the collected warnings are dropped along with the success reply.
  reply::logs(warnings, _socket);
  reply::success(_socket);
  params_.post_frame(summary);
}

// ----------------------------------------------------------------------------

void DataFrameManager::from_json(const std::string& _name,
                                 const Poco::JSON::Object& _cmd,
                                 Poco::Net::StreamSocket* _socket) {
  util::check_name(_name, "Data frame");

  const auto checked = records::check_record("DataFrame.from_json", _cmd);

  const auto append = jsonutils::JSON::get_value<bool>(_cmd, "append_");

  const auto time_formats = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(_cmd, "time_formats_"));

  const auto schema = schema::Schema::from_json(_cmd);

  // The JSON text is not part of _cmd but arrives as a second string on the same socket. It is
  // received before load() is called, so waiting for the client never happens inside
  // build_and_store.
  const auto text =
      communication::Receiver::recv_second_string(_socket, "the JSON text");

  reply::to_log(checked.warnings_, *params_.logger_);

  load(
      _name, append,
      [&](const commands::LocalEncodings& _local) {
        return commands::read_json(text, time_formats, schema, _name, _local);
      },
      _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::load(const std::string& _name, const bool _append,
                            const commands::Build& _build,
                            Poco::Net::StreamSocket* _socket) {
  // Shared last step of the loaders that have no warnings for the client. _build produces the
  // frame and _append is passed on to build_and_store. An exception from either skips the reply
  // and the post, so success is sent only for a frame that has been stored.
  const auto summary =
      commands::build_and_store(frames(), _name, _append, _build);
  reply::success(_socket);
  // Does nothing when notices_ is false in params_, as for frames that only one command sees.
  params_.post_frame(summary);
}

}  // namespace handlers
}  // namespace engine
