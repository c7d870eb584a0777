// The BigQuery client and connector against a loopback server that replays
// exchanges written from the service's published REST reference
// (tests/extconn/bigquery/*.json): every request must be the next one of the
// fixture, bodies equal; the token request is checked by its RS256 signature
// against the service account's public key.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "database/BigQuery.hpp"
#include "database/DatabaseParser.hpp"
#include "database/ExtconnIterator.hpp"
#include "database/ServerTargets.hpp"
#include "extconn/BigQuery.hpp"
#include "extconn/OAuth.hpp"

namespace {

std::string fixture_dir() {
  return std::string(KELTO_SOURCE_DIR) + "/tests/extconn/bigquery/";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string stringify(const Poco::Dynamic::Var& v) {
  std::ostringstream out;
  Poco::JSON::Stringifier::condense(v, out);
  return out.str();
}

std::string base64url_decode(const std::string& in) {
  std::string b64 = in;
  for (auto& c : b64) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  while (b64.size() % 4 != 0) {
    b64 += '=';
  }
  std::string out(b64.size(), '\0');
  const auto n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(b64.data()),
                      static_cast<int>(b64.size()));
  out.resize(static_cast<size_t>(n) - (b64.size() - in.size()));
  return out;
}

/// Whether the token request's assertion is signed by the account's key and
/// asks for the BigQuery scope.
bool valid_assertion(const std::string& form) {
  const std::string key = "assertion=";
  const auto p = form.find(key);
  if (p == std::string::npos ||
      form.find("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-"
                "bearer") == std::string::npos) {
    return false;
  }
  const auto jwt = form.substr(p + key.size());
  const auto d1 = jwt.find('.');
  const auto d2 = jwt.find('.', d1 + 1);
  const auto signed_part = jwt.substr(0, d2);
  const auto sig = base64url_decode(jwt.substr(d2 + 1));
  const auto claims =
      Poco::JSON::Parser()
          .parse(base64url_decode(jwt.substr(d1 + 1, d2 - d1 - 1)))
          .extract<Poco::JSON::Object::Ptr>();
  if (claims->getValue<std::string>("scope") != extconn::OAuth::kScope ||
      claims->getValue<std::string>("iss") !=
          "loader@kelto-test.iam.gserviceaccount.com" ||
      claims->getValue<long>("exp") - claims->getValue<long>("iat") != 3600) {
    return false;
  }
  const auto pem = read_file(fixture_dir() + "public-key.pem");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pub = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      pub &&
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
      EVP_DigestVerify(
          ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
          reinterpret_cast<const unsigned char*>(signed_part.data()),
          signed_part.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pub);
  return ok;
}

/// The exchanges of a fixture, answered in order.
struct Replay {
  std::mutex mutex;
  Poco::JSON::Array::Ptr exchanges;
  size_t next = 0;
  std::vector<std::string> faults;
  /// Exchanges to serve more than once (the large load), by target.
  std::function<bool(const std::string& target, const std::string& body)> extra;
};

class Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(Replay* replay) : replay_(replay) {}

  void handleRequest(Poco::Net::HTTPServerRequest& req,
                     Poco::Net::HTTPServerResponse& res) override {
    std::string body;
    Poco::StreamCopier::copyToString(req.stream(), body);
    std::lock_guard<std::mutex> guard(replay_->mutex);
    const auto target = req.getURI();
    if (replay_->extra && replay_->extra(target, body)) {
      respond(res, 200,
              "{\"jobReference\":{\"jobId\":\"job_big\",\"location\":\"EU\"},"
              "\"status\":{\"state\":\"DONE\"}}");
      return;
    }
    if (replay_->next >= replay_->exchanges->size()) {
      replay_->faults.push_back("unexpected request " + target);
      respond(res, 500, "{}");
      return;
    }
    const auto exchange =
        replay_->exchanges->getObject(static_cast<unsigned>(replay_->next++));
    const auto expected = exchange->getObject("request");
    const auto method = expected->getValue<std::string>("method");
    const auto want_target = expected->getValue<std::string>("target");
    if (req.getMethod() != method || target != want_target) {
      replay_->faults.push_back("expected " + method + " " + want_target +
                                ", got " + req.getMethod() + " " + target);
    } else if (want_target == "/token") {
      if (!valid_assertion(body)) {
        replay_->faults.push_back("invalid token request: " + body);
      }
    } else {
      if (req.get("Authorization", "") != "Bearer ya29.test-token-1") {
        replay_->faults.push_back("no access token on " + target);
      }
      const auto want = expected->get("body");
      if (want.isString()) {
        if (body != want.extract<std::string>()) {
          replay_->faults.push_back("body of " + target + ":\n" + body);
        }
      } else if (stringify(Poco::JSON::Parser().parse(body)) !=
                 stringify(want)) {
        replay_->faults.push_back("body of " + target + ": " + body);
      }
    }
    const auto response = exchange->getObject("response");
    respond(res, response->getValue<int>("status"),
            stringify(response->get("body")));
  }

 private:
  static void respond(Poco::Net::HTTPServerResponse& res, int status,
                      const std::string& body) {
    res.setStatusAndReason(
        static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    res.setContentType("application/json; charset=UTF-8");
    res.setContentLength(static_cast<std::streamsize>(body.size()));
    res.send() << body;
  }

  Replay* replay_;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(Replay* replay) : replay_(replay) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    return new Handler(replay_);
  }

 private:
  Replay* replay_;
};

class BigQueryTest : public ::testing::Test {
 protected:
  void start(const std::string& fixture) {
    replay_.exchanges = Poco::JSON::Parser()
                            .parse(read_file(fixture_dir() + fixture))
                            .extract<Poco::JSON::Array::Ptr>();
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const auto port = socket.address().port();
    server_ = std::make_unique<Poco::Net::HTTPServer>(
        new Factory(&replay_), socket, new Poco::Net::HTTPServerParams());
    server_->start();
    const auto base = "http://127.0.0.1:" + std::to_string(port);
    setenv("KELTO_BIGQUERY_ENDPOINT", base.c_str(), 1);
    // A service-account file of our own, so that every case gets its token.
    auto account = read_file(fixture_dir() + "service-account.json");
    account.replace(account.find("{TOKEN_URI}"), 11, base + "/token");
    std::ofstream(credentials_.path()) << account;

    description_.set("db_", "bigquery");
    description_.set("database_id_", "sales");
    description_.set("project_id_", "kelto-test");
    description_.set("google_application_credentials_", credentials_.path());
    description_.set("time_formats_", database::testing::time_formats());
  }

  void TearDown() override {
    if (server_) {
      server_->stop();
    }
    std::lock_guard<std::mutex> guard(replay_.mutex);
    EXPECT_TRUE(replay_.faults.empty())
        << replay_.faults.size() << " faults, first: " << replay_.faults[0];
    if (replay_.exchanges) {
      EXPECT_EQ(replay_.next, replay_.exchanges->size())
          << "not every request of the fixture was made";
    }
  }

  std::shared_ptr<database::Connector> connector() {
    return database::DatabaseParser::parse(description_, "").ptr();
  }

  Replay replay_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  Poco::TemporaryFile credentials_;
  Poco::JSON::Object description_;
};

TEST_F(BigQueryTest, QueriesWaitForTheJobAndReadEveryPage) {
  start("query.json");
  auto [cells, nrows, ncols] = extconn::BigQuery::query(
      credentials_.path(), "kelto-test", "SELECT n, x, s FROM `sales`.`t`;");
  ASSERT_EQ(nrows * ncols, 9u);
  database::ExtconnIterator it({"n", "x", "s"}, nrows, ncols, cells, {});
  EXPECT_EQ(it.get_string(), "9007199254740993");
  EXPECT_EQ(it.get_double(), 0.30000000000000004);
  EXPECT_EQ(it.get_string(), "Grüße \"q\"");
  EXPECT_EQ(it.get_string(), "NULL");
  EXPECT_TRUE(std::isnan(it.get_double()));
  EXPECT_FALSE(it.get_optional_string().has_value());
  EXPECT_EQ(it.get_int(), -7);
  EXPECT_EQ(it.get_double(), -2.5);
  EXPECT_EQ(it.get_optional_string(), std::optional<std::string>(""));
  EXPECT_TRUE(it.end());
  try {
    it.get_string();
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_EQ(std::string(ex.what()), "End of data reached.");
  }
}

TEST_F(BigQueryTest, TypesMapToTheThreeNames) {
  EXPECT_EQ(database::ExtconnTypeInferrer::to_datatype("double_precision"),
            transpilation::Datatype::double_precision);
  EXPECT_EQ(database::ExtconnTypeInferrer::to_datatype("integer"),
            transpilation::Datatype::integer);
  EXPECT_EQ(database::ExtconnTypeInferrer::to_datatype("string"),
            transpilation::Datatype::string);
  EXPECT_EQ(database::ExtconnTypeInferrer::to_datatype("INTEGER"),
            transpilation::Datatype::undetermined);
  // The token and the column names of the load's fixture.
  start("load.json");
  replay_.exchanges->remove(3);
  replay_.exchanges->remove(2);
  EXPECT_EQ(
      connector()->get_coltypes("t", {}),
      (std::vector<transpilation::Datatype>{transpilation::Datatype::integer,
                                            transpilation::Datatype::string}));
}

TEST_F(BigQueryTest, LoadsSendTheLinesAsCsvJobs) {
  start("load.json");
  const auto conn = connector();
  database::testing::NullVectorReader reader(
      {"n", "s"},
      {{"skipped", "line"}, {"1", "a,\"b\""}, {"", ""}, {"3", "ü"}, {"4"}},
      {{false, false}, {false, false}, {true, true}, {false, false}, {false}});
  // The header is consumed and compared, the skipped line not loaded, the
  // short line reported and left out.
  testing::internal::CaptureStdout();
  conn->read("t", 1, &reader);
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Corrupted line: 5. Expected 2 fields, saw 1."),
            std::string::npos)
      << out;
}

TEST_F(BigQueryTest, AHundredThousandAndOneLinesMakeTwoLoads) {
  start("load.json");
  // The first exchanges of the fixture: the token and the column names.
  replay_.exchanges->remove(3);
  replay_.exchanges->remove(2);
  std::vector<size_t> lines_per_load;
  replay_.extra = [&](const std::string& target, const std::string& body) {
    if (target.find("uploadType=multipart") == std::string::npos) {
      return false;
    }
    const std::string marker = "application/octet-stream\r\n\r\n";
    const auto csv = body.find(marker) + marker.size();
    lines_per_load.push_back(static_cast<size_t>(
        std::count(body.begin() + static_cast<long>(csv), body.end(), '\n') -
        2));
    return true;
  };
  database::testing::Lines lines;
  for (int i = 0; i < 100001; ++i) {
    lines.push_back({std::to_string(i), "s"});
  }
  database::testing::VectorReader reader({"n", "s"}, lines);
  connector()->read("t", 0, &reader);
  EXPECT_EQ(lines_per_load, (std::vector<size_t>{100000, 1}));
}

TEST_F(BigQueryTest, TheServicesErrorsPassThrough) {
  start("error.json");
  const auto conn = connector();
  try {
    conn->execute("DROP TABLE `sales`.`missing`; SELECT 1");
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_EQ(std::string(ex.what()),
              "BigQuery request failed (HTTP 404 Not Found): Not found: Table "
              "kelto-test:sales.missing");
  }
  std::ostringstream described;
  conn->describe().stringify(described);
  EXPECT_NE(described.str().find("\"dialect\":\"bigquery\""),
            std::string::npos);
}

}  // namespace
