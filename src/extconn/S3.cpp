// The connector library's S3 calls with owned results.

#include "extconn/S3.hpp"

#include <cstring>
#include <stdexcept>

#include "extconn/extconn.h"

namespace extconn {

// Wraps the C functions of the connector library so that callers deal in owned texts and
// exceptions. Each S3 call copies its arguments with to_vec, keeps the copies alive until the
// function returns, and then checks the failure flag. On failure throw_error turns the library's
// text into an exception; on success read_csv hands the cell array to take.
Cells Helpers::to_vec(const std::vector<std::string>& texts) {
  auto out = std::make_shared<std::vector<OwnedText>>();
  out->reserve(texts.size());
  for (const auto& t : texts) {
    auto* buf = static_cast<char*>(std::malloc(t.size() + 1));
    if (!buf) {
      throw std::bad_alloc();
    }
    std::memcpy(buf, t.c_str(), t.size() + 1);
    out->emplace_back(buf);
  }
  return out;
}

// Each cell pointer gets its own owner first; then only the outer array is freed. Null cells stay
// null in the result.
Cells Helpers::take(char** cells, std::uint64_t n) {
  auto out = std::make_shared<std::vector<OwnedText>>();
  if (!cells) {
    return out;
  }
  out->reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    out->emplace_back(cells[i]);
  }
  std::free(cells);
  return out;
}

// The text is copied before it is freed, since the exception outlives the library's buffer.
void Helpers::throw_error(char* error) {
  const std::string msg =
      error ? error : "Unknown error in the connector library.";
  std::free(error);
  throw std::runtime_error(msg);
}

std::tuple<Cells, std::int64_t, std::int64_t, std::int64_t> S3::read_csv(
    const std::string& bucket, const std::string& sep, const std::string& key,
    std::int32_t limit, const std::string& region) {
  const auto args = Helpers::to_vec({bucket, sep, key, region});
  const auto res =
      ExtConnS3ReadCSV(args->at(0).get(), args->at(1).get(), args->at(2).get(),
                       static_cast<std::int64_t>(limit), args->at(3).get());
  if (res.failure != 0) {
    Helpers::throw_error(res.error);
  }
  std::free(res.error);
  // A negative count would turn into a huge unsigned number in the product below, -1 into
  // 18446744073709551615, and take would read far past the array.
  const auto rows = res.rows < 0 ? 0 : res.rows;
  const auto cols = res.columns < 0 ? 0 : res.columns;
  auto cells = Helpers::take(res.cells, static_cast<std::uint64_t>(rows) *
                                            static_cast<std::uint64_t>(cols));
  return {cells, rows, cols, res.unused};
}

void S3::upload_file(const std::string& fname, const std::string& bucket,
                     const std::string& key, const std::string& region) {
  const auto args = Helpers::to_vec({fname, bucket, key, region});
  const auto res = ExtConnS3UploadFile(args->at(0).get(), args->at(1).get(),
                                       args->at(2).get(), args->at(3).get());
  if (res.failure != 0) {
    Helpers::throw_error(res.error);
  }
  // On success the error is normally null, which free accepts.
  std::free(res.error);
}

void S3::set_access_key_id(const std::string& value) {
  const auto args = Helpers::to_vec({value});
  ExtConnS3SetAccessKeyID(args->at(0).get());
}

void S3::set_secret_access_key(const std::string& value) {
  const auto args = Helpers::to_vec({value});
  ExtConnS3SetSecretAccessKey(args->at(0).get());
}

}  // namespace extconn
