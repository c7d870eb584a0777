#include <gtest/gtest.h>

#include <string>

#include "extconn/S3.hpp"
#include "extconn/extconn.h"

namespace {

TEST(Extconn, S3CallsFailClearly) {
  try {
    extconn::S3::read_csv("bucket", ",", "key", 0, "region");
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()), "S3 is not available in this build.");
  }
  EXPECT_THROW(extconn::S3::upload_file("f", "b", "k", "r"),
               std::runtime_error);
  extconn::S3::set_access_key_id("id");
  extconn::S3::set_secret_access_key("key");
}

TEST(Extconn, HanaAndBigQueryFail) {
  auto status = ExtConnHanaExec("u", "p", "h", 1, "s", 0, "SELECT 1");
  EXPECT_NE(status.failure, 0);
  EXPECT_EQ(std::string(status.error),
            "SAP HANA is not available in this build.");
  free(status.error);
  auto cells = ExtConnBigQueryQuery("p", "SELECT 1");
  EXPECT_NE(cells.failure, 0);
  EXPECT_EQ(cells.cells, nullptr);
  free(cells.error);
}

TEST(Extconn, ToVecCopies) {
  const auto v = extconn::Helpers::to_vec({"a", "", "xyz"});
  ASSERT_EQ(v->size(), 3u);
  EXPECT_STREQ(v->at(2).get(), "xyz");
  EXPECT_STREQ(v->at(1).get(), "");
}

}  // namespace
