// The S3 client: request signing against the published example, the CSV
// splitting of objects, and whole round trips against the local object
// store that scripts/test-services/databases.sh starts (skipped without it).

#include <gtest/gtest.h>

#include <Poco/TemporaryFile.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "extconn/S3.hpp"
#include "extconn/S3Client.hpp"
#include "extconn/SigV4.hpp"
#include "extconn/extconn.h"
#include "io/S3Reader.hpp"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The GET example of the signature documentation: its signature is
// published, so this checks our signing against an independent result.
TEST(SigV4, SignsThePublishedExample) {
  extconn::SigV4::Request r;
  r.method = "GET";
  r.path = "/test.txt";
  r.payload_hash =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  r.headers = {{"host", "examplebucket.s3.amazonaws.com"},
               {"range", "bytes=0-9"},
               {"x-amz-content-sha256", r.payload_hash},
               {"x-amz-date", "20130524T000000Z"}};
  EXPECT_EQ(extconn::SigV4::sha256_hex(""), r.payload_hash);
  EXPECT_EQ(
      extconn::SigV4::authorization(r, "AKIAIOSFODNN7EXAMPLE",
                                    "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                    "us-east-1", "s3"),
      "AWS4-HMAC-SHA256 "
      "Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
      "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
      "Signature="
      "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, EncodesKeysAsTheStoreDoes) {
  EXPECT_EQ(extconn::SigV4::uri_encode("/b/a b/ä+=~_.-", true),
            "/b/a%20b/%C3%A4%2B%3D~_.-");
  EXPECT_EQ(extconn::SigV4::uri_encode("a/b", false), "a%2Fb");
}

TEST(S3Client, SplitsCsvObjects) {
  using Lines = std::vector<std::vector<std::string>>;
  struct Case {
    std::string text;
    std::size_t limit;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"a,b\n1,2\n", 0, {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2", 0, {{"a", "b"}, {"1", "2"}}},
      {"\"x,y\",\"say \"\"hi\"\"\"\n", 0, {{"x,y", "say \"hi\""}}},
      {"\"two\nlines\",z\n", 0, {{"two\nlines", "z"}}},
      {"a,\n\n,b\n", 0, {{"a", ""}, {}, {"", "b"}}},
      {"\"\"\n", 0, {{""}}},
      {"1\n2\n3\n", 2, {{"1"}, {"2"}}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extconn::S3Client::parse_csv(c.text, ',', c.limit), c.expected)
        << c.text;
  }
  EXPECT_EQ(extconn::S3Client::parse_csv("a;b,c\n", ';', 0),
            (Lines{{"a", "b,c"}}));
}

TEST(S3Client, RefusesRequestsWithoutCredentials) {
  try {
    extconn::S3::read_csv("bucket", ",", "key", 0, "region");
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_NE(std::string(ex.what()).find("no credentials set"),
              std::string::npos)
        << ex.what();
  }
}

TEST(Extconn, HanaAndBigQueryFail) {
  auto status = ExtConnHanaExec("u", "p", "h", 1, "s", 0, "SELECT 1");
  EXPECT_NE(status.failure, 0);
  EXPECT_EQ(std::string(status.error),
            "SAP HANA is not available in this build.");
  free(status.error);
}

TEST(Extconn, ToVecCopies) {
  const auto v = extconn::Helpers::to_vec({"a", "", "xyz"});
  ASSERT_EQ(v->size(), 3u);
  EXPECT_STREQ(v->at(2).get(), "xyz");
  EXPECT_STREQ(v->at(1).get(), "");
}

/// Cases against the local object store.
class S3ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("KELTO_TEST_S3_ENDPOINT").empty()) {
      GTEST_SKIP() << "The S3 test server is not running: start the test "
                      "services (scripts/test-services/databases.sh start "
                      "<dir>) and source their env.sh, or run scripts/test.sh.";
    }
    setenv("KELTO_S3_ENDPOINT", env("KELTO_TEST_S3_ENDPOINT").c_str(), 1);
    bucket_ = env("KELTO_TEST_S3_BUCKET");
    region_ = env("KELTO_TEST_S3_REGION");
    extconn::S3::set_access_key_id(env("KELTO_TEST_S3_ACCESS_KEY_ID"));
    extconn::S3::set_secret_access_key(env("KELTO_TEST_S3_SECRET_ACCESS_KEY"));
    key_ =
        "tests/" +
        std::string(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
        "/ä b.csv";
  }

  void upload(const std::string& content) {
    Poco::TemporaryFile file;
    std::ofstream(file.path(), std::ios::binary) << content;
    extconn::S3::upload_file(file.path(), bucket_, key_, region_);
  }

  std::string bucket_;
  std::string key_;
  std::string region_;
};

TEST_F(S3ServerTest, UploadedObjectsReadBackAsLines) {
  upload("name,value\n\"Grüße, \"\"du\"\"\",1.5\nshort\n\nlast,2\n");
  io::S3Reader reader(bucket_, std::nullopt, key_, 0, region_, ',');
  EXPECT_EQ(reader.colnames(), (std::vector<std::string>{"name", "value"}));
  std::vector<std::vector<std::string>> lines;
  while (!reader.eof()) {
    lines.push_back(reader.next_line());
  }
  EXPECT_EQ(lines,
            (std::vector<std::vector<std::string>>{
                {"Grüße, \"du\"", "1.5"}, {"short"}, {}, {"last", "2"}}));

  io::S3Reader limited(bucket_, std::nullopt, key_, 2, region_, ',');
  limited.colnames();
  limited.next_line();
  EXPECT_TRUE(limited.eof());
}

// The local store checks the key id of a request but not its signature (the
// signature is checked against the published example above): a wrong key
// pair is refused, and its secret appears in no message.
TEST_F(S3ServerTest, AWrongKeyPairIsRefusedAndTheSecretNeverShown) {
  upload("a\n1\n");
  const std::string secret = "not-the-secret-4711";
  extconn::S3::set_access_key_id("NOT-THE-KEY");
  extconn::S3::set_secret_access_key(secret);
  try {
    extconn::S3::read_csv(bucket_, ",", key_, 0, region_);
    FAIL() << "A wrong secret was accepted.";
  } catch (const std::exception& ex) {
    const std::string msg = ex.what();
    EXPECT_NE(msg.find("HTTP 403"), std::string::npos) << msg;
    EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
  }
  Poco::TemporaryFile file;
  std::ofstream(file.path()) << "a\n";
  EXPECT_THROW(extconn::S3::upload_file(file.path(), bucket_, key_, region_),
               std::runtime_error);
}

TEST_F(S3ServerTest, UnknownBucketsAndKeysAreErrors) {
  try {
    extconn::S3::read_csv("no-such-bucket-kelto", ",", "k", 0, region_);
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_NE(std::string(ex.what()).find("NoSuchBucket"), std::string::npos)
        << ex.what();
  }
  try {
    extconn::S3::read_csv(bucket_, ",", "no/such/key.csv", 0, region_);
    FAIL();
  } catch (const std::exception& ex) {
    EXPECT_NE(std::string(ex.what()).find("NoSuchKey"), std::string::npos)
        << ex.what();
  }
  Poco::TemporaryFile file;
  std::ofstream(file.path()) << "a\n";
  EXPECT_THROW(
      extconn::S3::upload_file(file.path(), "no-such-bucket-kelto", "k", ""),
      std::runtime_error);
}

}  // namespace
