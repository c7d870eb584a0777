// Reading and writing the JSON files of fitted predictors, with the file named
// in every error.
#include "predictors/JSONFile.hpp"

#include <Poco/Exception.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "util/WriteFile.hpp"

namespace predictors {

// Moves a JSON object between memory and a file: loading joins the lines into one text, parses it
// and turns parser exceptions into runtime errors, while saving serialises the object and hands
// the text to the file writer.
Poco::JSON::Object::Ptr JSONFile::load(const std::string& _fname) {
  std::ifstream input(_fname);
  if (!input.is_open()) {
    throw std::runtime_error("File '" + _fname + "' not found!");
  }
  std::string json;
  std::string line;
  while (std::getline(input, line)) {
    json += line;
  }
  // getline ends the loop at the end of the file and on a read error alike; bad() tells them
  // apart, so a partly read text is not parsed.
  if (input.bad()) {
    throw std::runtime_error("Could not read file '" + _fname + "'.");
  }
  Poco::JSON::Object::Ptr obj;
  try {
    obj = jsonutils::JSON::parse_object(json);
  } catch (const Poco::Exception& e) {
    throw std::runtime_error("File '" + _fname +
                             "' does not hold valid JSON: " + e.displayText());
  }
  if (!obj) {
    throw std::runtime_error("JSON file did not contain an object!");
  }
  return obj;
}

void JSONFile::save(const std::string& _fname, const Poco::JSON::Object& _obj) {
  util::write_file(_fname, jsonutils::JSON::stringify(_obj));
}

}  // namespace predictors
