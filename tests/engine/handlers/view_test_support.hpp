#ifndef TESTS_ENGINE_HANDLERS_VIEW_TEST_SUPPORT_HPP_
#define TESTS_ENGINE_HANDLERS_VIEW_TEST_SUPPORT_HPP_

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <exception>
#include <functional>
#include <string>

namespace kelto {
namespace test {

/// The JSON object a text holds.
inline Poco::JSON::Object::Ptr json(const std::string& text) {
  return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

/// The message of what f throws; empty when it throws nothing.
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "";
}

}  // namespace test
}  // namespace kelto

#endif  // TESTS_ENGINE_HANDLERS_VIEW_TEST_SUPPORT_HPP_
