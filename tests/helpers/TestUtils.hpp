#ifndef TESTS_HELPERS_TESTUTILS_HPP_
#define TESTS_HELPERS_TESTUTILS_HPP_

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <exception>
#include <string>

namespace kelto::test {

/// The JSON object a text holds.
inline Poco::JSON::Object::Ptr parse(const std::string& _json) {
  return Poco::JSON::Parser().parse(_json).extract<Poco::JSON::Object::Ptr>();
}

/// The message of what _f throws; "(no exception)" when it throws nothing.
template <class F>
std::string message_of(F _f) {
  try {
    _f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace kelto::test

#endif  // TESTS_HELPERS_TESTUTILS_HPP_
