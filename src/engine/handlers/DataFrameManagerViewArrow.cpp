// Column and view commands that answer with Arrow data: whole columns and
// their distinct values as Arrow streams, views as Arrow streams and
// Parquet files.

#include <Poco/JSON/Object.h>

#include <stdexcept>
#include <string>

#include "columnar/Type.hpp"
#include "engine/communication/Sender.hpp"
#include "engine/containers/ColumnView.hpp"
#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/handlers/ArrowHandler.hpp"
#include "engine/handlers/BoolOpParser.hpp"
#include "engine/handlers/CatOpParser.hpp"
#include "engine/handlers/DataFrameManager.hpp"
#include "engine/handlers/NumOpParser.hpp"
#include "engine/handlers/ViewParser.hpp"
#include "engine/json/JSON.hpp"
#include "multithreading/ReadLock.hpp"

namespace engine {
namespace handlers {

namespace {

using communication::Sender;

/// The one-column table of an array: a nullable field named "column".
columnar::FieldPtr column_field(
    const containers::ArrayMaker::ChunkedArrayPtr& _array) {
  return columnar::field("column", _array->type(), true);
}

}  // namespace

// ----------------------------------------------------------------------------

void DataFrameManager::get_boolean_column(const std::string& _name,
                                          const Poco::JSON::Object& _cmd,
                                          Poco::Net::StreamSocket* _socket) {
  const auto col = JSON::get_object(_cmd, "col_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const auto array = BoolOpParser(params_.categories_,
                                  params_.join_keys_encoding_,
                                  params_.data_frames_)
                         .parse(*col)
                         .to_array();

  read_lock.unlock();

  const ArrowHandler handler(params_.categories_.ptr(),
                             params_.join_keys_encoding_.ptr(),
                             params_.options_);

  handler.send_array(array, column_field(array), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_categorical_column(const std::string& _name,
                                              const Poco::JSON::Object& _cmd,
                                              Poco::Net::StreamSocket* _socket) {
  const auto col = JSON::get_object(_cmd, "col_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const auto array = CatOpParser(params_.categories_,
                                 params_.join_keys_encoding_,
                                 params_.data_frames_)
                         .parse(*col)
                         .to_array();

  read_lock.unlock();

  const ArrowHandler handler(params_.categories_.ptr(),
                             params_.join_keys_encoding_.ptr(),
                             params_.options_);

  handler.send_array(array, column_field(array), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_categorical_column_unique(
    const std::string& _name, const Poco::JSON::Object& _cmd,
    Poco::Net::StreamSocket* _socket) {
  const auto col = JSON::get_object(_cmd, "col_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const auto array = CatOpParser(params_.categories_,
                                 params_.join_keys_encoding_,
                                 params_.data_frames_)
                         .parse(*col)
                         .unique();

  read_lock.unlock();

  const ArrowHandler handler(params_.categories_.ptr(),
                             params_.join_keys_encoding_.ptr(),
                             params_.options_);

  handler.send_array(array, column_field(array), _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_column(const std::string& _name,
                                  const Poco::JSON::Object& _cmd,
                                  Poco::Net::StreamSocket* _socket) {
  const auto col = JSON::get_object(_cmd, "col_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const auto array = NumOpParser(params_.categories_,
                                 params_.join_keys_encoding_,
                                 params_.data_frames_)
                         .parse(*col)
                         .to_array();

  read_lock.unlock();

  const ArrowHandler handler(params_.categories_.ptr(),
                             params_.join_keys_encoding_.ptr(),
                             params_.options_);

  handler.send_array(array, column_field(array), _socket);

  Sender::send_string("Success!", _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::get_column_unique(const std::string& _name,
                                         const Poco::JSON::Object& _cmd,
                                         Poco::Net::StreamSocket* _socket) {
  const auto col = JSON::get_object(_cmd, "col_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const auto array = NumOpParser(params_.categories_,
                                 params_.join_keys_encoding_,
                                 params_.data_frames_)
                         .parse(*col)
                         .unique();

  read_lock.unlock();

  const ArrowHandler handler(params_.categories_.ptr(),
                             params_.join_keys_encoding_.ptr(),
                             params_.options_);

  handler.send_array(array, column_field(array), _socket);

  Sender::send_string("Success!", _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::view_to_arrow(const std::string& _name,
                                     const Poco::JSON::Object& _cmd,
                                     Poco::Net::StreamSocket* _socket) {
  const auto view = JSON::get_object(_cmd, "view_");

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const auto pool = params_.options_.make_pool();

  const auto local_categories =
      fct::Ref<containers::Encoding>::make(pool, params_.categories_.ptr());

  const auto local_join_keys_encoding = fct::Ref<containers::Encoding>::make(
      pool, params_.join_keys_encoding_.ptr());

  ViewParser parser(local_categories, local_join_keys_encoding,
                    params_.data_frames_, params_.options_);

  const auto df = parser.parse(*view);

  const ArrowHandler local_handler(local_categories.ptr(),
                                   local_join_keys_encoding.ptr(),
                                   params_.options_);

  const auto table = local_handler.df_to_table(df);

  read_lock.unlock();

  const ArrowHandler handler(params_.categories_.ptr(),
                             params_.join_keys_encoding_.ptr(),
                             params_.options_);

  handler.send_table(table, _socket);
}

// ----------------------------------------------------------------------------

void DataFrameManager::view_to_parquet(const std::string& _name,
                                       const Poco::JSON::Object& _cmd,
                                       Poco::Net::StreamSocket* _socket) {
  const auto fname = JSON::get_value<std::string>(_cmd, "fname_");
  const auto compression = JSON::get_value<std::string>(_cmd, "compression_");
  const auto view = JSON::get_object(_cmd, "view_");

  const ArrowHandler handler(params_.categories_.ptr(),
                             params_.join_keys_encoding_.ptr(),
                             params_.options_);

  // The codec name is checked before any file is touched.
  handler.parse_compression(compression);

  multithreading::ReadLock read_lock(params_.read_write_lock_);

  const auto pool = params_.options_.make_pool();

  const auto local_categories =
      fct::Ref<containers::Encoding>::make(pool, params_.categories_.ptr());

  const auto local_join_keys_encoding = fct::Ref<containers::Encoding>::make(
      pool, params_.join_keys_encoding_.ptr());

  ViewParser parser(local_categories, local_join_keys_encoding,
                    params_.data_frames_, params_.options_);

  const auto df = parser.parse(*view);

  const ArrowHandler local_handler(local_categories.ptr(),
                                   local_join_keys_encoding.ptr(),
                                   params_.options_);

  const auto table = local_handler.df_to_table(df);

  read_lock.unlock();

  handler.to_parquet(table, fname, compression);

  Sender::send_string("Success!", _socket);
}

// ----------------------------------------------------------------------------

}  // namespace handlers
}  // namespace engine
