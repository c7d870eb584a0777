// The check for a newer version with the update service.
#include "monitor/data/UpdateData.hpp"

#include <mutex>
#include <vector>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/data/helpers/HttpClient.hpp"

namespace monitor::data {

namespace json = api::commands::json;

// Asks an update service for its latest version record and decides whether that version is worth
// offering. new_update_data builds the address with update_url, fetches it through http_request
// and hands the body to parse_update_data; an exception on that path ends as a null record.
// offered_update later reads the record held in Projects, under the shared lock, and lets
// is_newer_version compare it with the running version. That comparison splits both versions at
// the dots and compares part against part until one pair differs.
std::string update_url(const std::string& _base_url) {
  auto url = _base_url;
  if (url.empty() || url.back() != '/') url += "/";
  return url + "check_for_updates";
}

UpdateData parse_update_data(const std::string& _text) {
  const auto obj = json::parse_object(_text);
  UpdateData data;
  // The keys carry the trailing underscore, so they match the field names of UpdateData letter for
  // letter.
  json::get(*obj, "latest_version_", &data.latest_version_);
  json::get(*obj, "update_message_", &data.update_message_);
  json::get(*obj, "update_message_html_", &data.update_message_html_);
  return data;
}

std::shared_ptr<const UpdateData> new_update_data(
    const config::Environment& _env) {
  // Tested before the address is built, because update_url("") would give the bare path
  // "/check_for_updates".
  if (_env.monitor_.base_url_.empty()) return nullptr;
  try {
    const auto answer = helpers::http_request(
        "GET", update_url(_env.monitor_.base_url_), "", "", UPDATE_TIMEOUT);
    return std::make_shared<const UpdateData>(parse_update_data(answer.body_));
  } catch (const std::exception&) {
    // No update service, or an answer that is no record: nothing is
    // offered.
    return nullptr;
  }
}

namespace {

/// One dot-separated part: its leading number and the text after it.
struct VersionPart {
  std::vector<int> digits_;
  std::string rest_;
};

// Skips leading zeros, so "007" and "7" yield the same digits and "0" yields none. A part without
// a leading number, such as "rc1", also has no digits and keeps its whole text in rest_.
VersionPart part_of(const std::string& _text) {
  std::size_t i = 0;
  while (i < _text.size() && _text[i] == '0') ++i;
  VersionPart p;
  for (; i < _text.size() && _text[i] >= '0' && _text[i] <= '9'; ++i) {
    p.digits_.push_back(_text[i] - '0');
  }
  p.rest_ = _text.substr(i);
  return p;
}

std::vector<std::string> split_dots(const std::string& _v) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = _v.find('.', start);
    // Without a further dot, the count is npos - start, which substr cuts down to the rest of the
    // text. An empty version gives one empty part, and "1." gives "1" and "".
    parts.push_back(_v.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

/// -1, 0, 1 as the parts' numbers compare; numbers of any length.
int compare_parts(const VersionPart& _a, const VersionPart& _b) {
  // With leading zeros gone, more digits mean a larger number: "10" beats "9" by length alone.
  // Only equal lengths may go on to the digit-by-digit comparison, which would otherwise put 10
  // before 9.
  if (_a.digits_.size() != _b.digits_.size()) {
    return _a.digits_.size() < _b.digits_.size() ? -1 : 1;
  }
  if (_a.digits_ != _b.digits_) return _a.digits_ < _b.digits_ ? -1 : 1;
  if (_a.rest_ != _b.rest_) {
    // A bare number is newer than the same number with a suffix
    // ("1.3.1" after "1.3.1-rc1").
    if (_a.rest_.empty()) return 1;
    if (_b.rest_.empty()) return -1;
    return _a.rest_ < _b.rest_ ? -1 : 1;
  }
  return 0;
}

}  // namespace

bool is_newer_version(const std::string& _latest, const std::string& _current) {
  const auto a = split_dots(_latest);
  const auto b = split_dots(_current);
  const auto n = std::max(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    // The shorter version is filled up with "0", so "1.3" equals "1.3.0" and is older than
    // "1.3.1".
    const auto pa = part_of(k < a.size() ? a[k] : "0");
    const auto pb = part_of(k < b.size() ? b[k] : "0");
    const int c = compare_parts(pa, pb);
    if (c != 0) return c > 0;
  }
  return false;
}

UpdateData offered_update(const Projects& _projects) {
  // Taken here, so the calling thread must not already hold this lock. The texts are copied into
  // the result, which stays valid after the lock is released.
  const std::shared_lock<std::shared_mutex> lock(*_projects.lock_);
  UpdateData out;
  if (_projects.update_data_ &&
      is_newer_version(_projects.update_data_->latest_version_,
                       _projects.version_number_)) {
    out.latest_version_ = _projects.update_data_->latest_version_;
    out.update_message_ = _projects.update_data_->update_message_;
  }
  return out;
}

}  // namespace monitor::data
