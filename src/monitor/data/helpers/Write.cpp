// The JSON answers of the HTTP handlers.
#include "monitor/data/helpers/Write.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "monitor/api/communication/ProcessLog.hpp"

namespace monitor::data::helpers {

namespace {

void dump_string(const std::string& _s, std::string* _out) {
  static const char* hex = "0123456789abcdef";
  _out->push_back('"');
  for (const char ch : _s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        *_out += "\\\"";
        break;
      case '\\':
        *_out += "\\\\";
        break;
      case '\n':
        *_out += "\\n";
        break;
      case '\r':
        *_out += "\\r";
        break;
      case '\t':
        *_out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        *_out += "\\u00";
        _out->push_back(hex[c >> 4]);
        _out->push_back(hex[c & 0xf]);
        break;
      default:
        if (c < 0x20) {
          *_out += "\\u00";
          _out->push_back(hex[c >> 4]);
          _out->push_back(hex[c & 0xf]);
        } else {
          _out->push_back(ch);
        }
    }
  }
  _out->push_back('"');
}

void dump_double(double _d, std::string* _out) {
  if (!std::isfinite(_d)) {
    throw std::runtime_error("json: unsupported value: " + std::to_string(_d));
  }
  char buf[64];
  // The shortest text that reads back as the same number; plain decimal
  // notation inside the usual range, exponent notation outside it.
  const double a = std::fabs(_d);
  const auto fmt = (a != 0 && (a < 1e-6 || a >= 1e21))
                       ? std::chars_format::scientific
                       : std::chars_format::fixed;
  const auto r = std::to_chars(buf, buf + sizeof(buf), _d, fmt);
  _out->append(buf, r.ptr);
}

}  // namespace

JsonValue JsonValue::strings(const std::vector<std::string>& _texts) {
  Array a;
  a.reserve(_texts.size());
  for (const auto& t : _texts) a.emplace_back(t);
  return JsonValue(std::move(a));
}

std::string JsonValue::dump() const {
  std::string out;
  dump(&out);
  return out;
}

void JsonValue::dump(std::string* _out) const {
  if (std::holds_alternative<std::nullptr_t>(value_)) {
    *_out += "null";
  } else if (const auto* b = std::get_if<bool>(&value_)) {
    *_out += *b ? "true" : "false";
  } else if (const auto* i = std::get_if<std::int64_t>(&value_)) {
    *_out += std::to_string(*i);
  } else if (const auto* d = std::get_if<double>(&value_)) {
    dump_double(*d, _out);
  } else if (const auto* s = std::get_if<std::string>(&value_)) {
    dump_string(*s, _out);
  } else if (const auto* a = std::get_if<Array>(&value_)) {
    _out->push_back('[');
    for (std::size_t k = 0; k < a->size(); ++k) {
      if (k > 0) _out->push_back(',');
      (*a)[k].dump(_out);
    }
    _out->push_back(']');
  } else {
    const auto& o = std::get<Object>(value_);
    _out->push_back('{');
    for (std::size_t k = 0; k < o.size(); ++k) {
      if (k > 0) _out->push_back(',');
      dump_string(o[k].first, _out);
      _out->push_back(':');
      o[k].second.dump(_out);
    }
    _out->push_back('}');
  }
}

void send_text(Poco::Net::HTTPServerResponse& _response,
               Poco::Net::HTTPResponse::HTTPStatus _status,
               const std::string& _body, const std::string& _content_type) {
  // The reason phrase follows the status ("500 Internal Server Error").
  _response.setStatusAndReason(_status);
  if (!_content_type.empty()) _response.setContentType(_content_type);
  _response.setContentLength(static_cast<std::streamsize>(_body.size()));
  auto& out = _response.send();
  out.write(_body.data(), static_cast<std::streamsize>(_body.size()));
}

void write(Poco::Net::HTTPServerResponse& _response, const JsonValue& _value) {
  std::string text;
  try {
    text = _value.dump();
  } catch (const std::exception& ex) {
    api::communication::log_line("Unable to encode an answer as JSON: " +
                                 std::string(ex.what()));
  }
  send_text(_response, Poco::Net::HTTPResponse::HTTP_OK, text,
            text.empty() ? "" : "application/json");
}

}  // namespace monitor::data::helpers
