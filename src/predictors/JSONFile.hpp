// Reading and writing the JSON files of fitted predictors.
#ifndef PREDICTORS_JSONFILE_HPP_
#define PREDICTORS_JSONFILE_HPP_

#include <Poco/JSON/Object.h>

#include <string>

namespace predictors {

/// Reading and writing the JSON files of fitted predictors and records.
struct JSONFile {
  /// The object in the file. A file that cannot be opened fails with "File
  /// '<name>' not found!"; a file that does not hold a JSON object fails too.
  static Poco::JSON::Object::Ptr load(const std::string& _fname);

  /// Writes the object as compact JSON text on one line, replacing the file.
  /// A failed open, write or close is an error that names the file.
  static void save(const std::string& _fname, const Poco::JSON::Object& _obj);
};

}  // namespace predictors

#endif  // PREDICTORS_JSONFILE_HPP_
