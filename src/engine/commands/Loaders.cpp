// Loading data frames from CSV files, S3 objects, JSON and databases.

#include "engine/commands/Loaders.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "engine/commands/DataFrameFromDatabase.hpp"
#include "engine/dataio/FrameBuilder.hpp"
#include "engine/dataio/JsonColumns.hpp"
#include "io/CSVReader.hpp"
#include "io/S3Reader.hpp"
#include "io/Reader.hpp"

namespace engine {
namespace commands {

namespace {

/// The only character of _value; any other length fails with _message.
char one_char(const std::string& _value, const std::string& _message) {
  // The length is counted in bytes, so an empty text fails, and so does a character that takes
  // several bytes in UTF-8, such as "§".
  if (_value.size() != 1) {
    throw std::runtime_error(_message);
  }
  return _value[0];
}

// The frame codes its strings through _local, and those codes mean the same in the global
// encodings only after this very _local is committed. Build and commit must therefore share one
// LocalEncodings.
containers::DataFrame empty_frame(const std::string& _name,
                                  const LocalEncodings& _local) {
  return containers::DataFrame(_name, _local.categories_.ptr(),
                               _local.join_keys_encoding_.ptr(), _local.pool_);
}

}  // namespace

// ----------------------------------------------------------------------------

void CsvSource::check() const {
  // The returned characters are dropped; the calls are made for their throw.
  one_char(quotechar_, "The quotechar must contain exactly one character!");
  one_char(sep_, "The separator must contain exactly one character!");
}

// ----------------------------------------------------------------------------

containers::DataFrame read_csv(const CsvSource& _source,
                               const std::string& _name,
                               const LocalEncodings& _local,
                               std::vector<std::string>* _warnings) {
  // Runs first, so bad settings fail before any file is read.
  _source.check();

  // Every file's rows go straight into the frame's columns; a record of
  // the wrong width fails the load.
  auto df = empty_frame(_name, _local);
  const auto report = dataio::from_csv(
      _source.colnames_, _source.fnames_, _source.quotechar_, _source.sep_,
      _source.num_lines_read_, _source.skip_, _source.time_formats_,
      _source.schema_, &df, dataio::CorruptedLines::refuse);
  // The reader hands its error back in the report, so it is turned into an exception here. Thrown
  // inside a Build, it ends build_and_store before the commit, and the partly filled frame is
  // dropped.
  if (!report.error_.empty()) {
    throw std::runtime_error(report.error_);
  }
  // A caller that passes null does without the warnings; otherwise they go after those already in
  // the vector.
  if (_warnings) {
    _warnings->insert(_warnings->end(), report.warnings_.begin(),
                      report.warnings_.end());
  }
  return df;
}

// ----------------------------------------------------------------------------

void S3Source::check() const {
  // read_s3 takes sep_[0] unconditionally and relies on this check.
  one_char(sep_, "The separator must contain exactly one character!");
  if (keys_.empty()) {
    throw std::runtime_error("You need to provide at least one input key!");
  }
}

// ----------------------------------------------------------------------------

containers::DataFrame read_s3(const S3Source& _source, const std::string& _name,
                              const LocalEncodings& _local) {
  _source.check();

  // As for files: the lines to read, the lines to skip and the header.
  const std::uint64_t limit = _source.num_lines_read_ == 0
                                  ? 0
                                  : _source.num_lines_read_ + _source.skip_ +
                                        (_source.colnames_ ? 0 : 1);
  // The sum counts lines of the object, not rows: 100 rows after 2 skipped lines, with the header
  // read from the object, give 103, while 0 stays 0 whatever is skipped. Each key gets this same
  // limit, so it is not a total over all keys. The check comes before the cast to 32 bits below,
  // which could not hold a larger value.
  if (limit >
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::runtime_error("Too many lines to read from S3.");
  }

  std::optional<containers::DataFrame> result;

  for (const auto& key : _source.keys_) {
    auto df = empty_frame(_name, _local);

    io::S3Reader s3(_source.bucket_, _source.colnames_, key,
                    static_cast<std::int32_t>(limit), _source.region_,
                    _source.sep_[0]);
    // The reader is given a plain pointer to s3, so s3 is declared before it and both last for one
    // key.
    const auto reader =
        std::make_shared<dataio::StrictReader>(&s3, _source.skip_);

    dataio::from_reader(reader, key, _source.skip_, _source.time_formats_,
                        _source.schema_, &df);

    // The first key's frame becomes the result and later ones are appended in the order of the
    // keys. All were coded through the same _local, so equal codes stand for equal strings across
    // them.
    if (!result) {
      result = std::move(df);
    } else {
      result->append(df);
    }
  }

  // The move is spelled out because *result is not a local variable by name; without it the frame
  // would be copied.
  return result ? std::move(*result) : empty_frame(_name, _local);
}

// ----------------------------------------------------------------------------

containers::DataFrame read_json(const std::string& _text,
                                const std::vector<std::string>& _time_formats,
                                const schema::Schema& _schema,
                                const std::string& _name,
                                const LocalEncodings& _local) {
  // The common form is read in one pass; anything else goes through the
  // document tree, which also words the errors.
  {
    // This frame has a scope of its own: whatever a failed first pass left in it is dropped, and
    // the document tree fills a new one.
    auto df = empty_frame(_name, _local);
    if (dataio::from_json_text(_text, _time_formats, _schema, &df)) {
      return df;
    }
  }

  Poco::Dynamic::Var parsed;

  try {
    parsed = Poco::JSON::Parser().parse(_text);
  } catch (const Poco::Exception& e) {
    // displayText adds the parser's message to the exception's name, which is all that what()
    // gives.
    throw std::runtime_error("The data frame sent is no valid JSON: " +
                             e.displayText());
  }

  // The type is tested first, since extract throws on another type. Text such as [1, 2] parses
  // well but holds an array, so it is refused here.
  if (parsed.type() != typeid(Poco::JSON::Object::Ptr) ||
      !parsed.extract<Poco::JSON::Object::Ptr>()) {
    throw std::runtime_error("The data frame must be sent as a JSON object.");
  }

  const auto obj = parsed.extract<Poco::JSON::Object::Ptr>();

  auto df = empty_frame(_name, _local);

  dataio::from_json(*obj, _time_formats, _schema, &df);

  return df;
}

// ----------------------------------------------------------------------------

containers::DataFrame read_db(const fct::Ref<database::Connector>& _conn,
                              const std::string& _table_or_query,
                              const bool _is_query,
                              const schema::Schema& _schema,
                              const std::string& _name,
                              const LocalEncodings& _local) {
  auto df = empty_frame(_name, _local);
  // The flag alone decides how _table_or_query is taken; the text itself is not examined here.
  if (_is_query) {
    DataFrameFromDatabase::from_query(_conn, _table_or_query, _schema, &df);
  } else {
    DataFrameFromDatabase::from_db(_conn, _table_or_query, _schema, &df);
  }
  return df;
}

}  // namespace commands
}  // namespace engine
