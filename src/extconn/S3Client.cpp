// A small client of the object store's REST interface: signed GET and PUT of
// whole objects, path-style (endpoint/bucket/key).

#include "extconn/S3Client.hpp"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "extconn/SigV4.hpp"
#include "extconn/extconn.h"

namespace extconn {
namespace {

// Signs and sends whole-object requests to the store, parses CSV text, and offers both through C
// functions. The credentials set through S3Client live in one process-wide object whose mutex
// guards both texts, and they must be set before the first request. get_object and put_object both
// go through request, which reports failures by throwing. The C functions at the end catch those
// exceptions and hand them on as a failure flag and a malloc'ed message, which the receiver frees.
struct Credentials {
  std::mutex mutex;
  std::string access_key_id;
  std::string secret_access_key;
};

Credentials& credentials() {
  static Credentials c;
  return c;
}

/// The text of the element <name>...</name> in an XML answer; empty when
/// there is none.
std::string xml_element(const std::string& xml, const std::string& name) {
  // Plain text search, enough for the store's short error answers: the first match wins, a tag
  // with attributes is not found and entities stay as they are. For <Code>NoSuchKey</Code>, b is
  // 0, e is 15 and the length is 15 - 0 - 6 = 9.
  const auto open = "<" + name + ">";
  const auto b = xml.find(open);
  if (b == std::string::npos) {
    return "";
  }
  const auto e = xml.find("</" + name + ">", b);
  if (e == std::string::npos) {
    return "";
  }
  return xml.substr(b + open.size(), e - b - open.size());
}

/// Sends one signed request for the object and returns the answer's body.
std::string request(const std::string& method, const std::string& bucket,
                    const std::string& key, const std::string& region,
                    const std::string& body) {
  std::string access_key_id;
  std::string secret_access_key;
  {
    // Copied under the lock so that it is not held during the network traffic. A change made
    // meanwhile affects later requests only.
    auto& c = credentials();
    std::lock_guard<std::mutex> guard(c.mutex);
    access_key_id = c.access_key_id;
    secret_access_key = c.secret_access_key;
  }
  const auto where = "'" + bucket + "/" + key + "'";
  if (access_key_id.empty() || secret_access_key.empty()) {
    throw std::runtime_error(
        "S3 request for " + where +
        " failed: no credentials set (set_s3_access_key_id and "
        "set_s3_secret_access_key).");
  }
  if (bucket.empty() || key.empty()) {
    throw std::runtime_error("S3 request for " + where +
                             " failed: the bucket and the key must not be "
                             "empty.");
  }
  const auto effective_region = region.empty() ? "us-east-1" : region;

  const char* env_endpoint = std::getenv("KELTO_S3_ENDPOINT");
  // A variable that is set but empty counts as unset. With region eu-west-1 the default host
  // becomes s3.eu-west-1.amazonaws.com.
  const Poco::URI endpoint(env_endpoint && *env_endpoint
                               ? std::string(env_endpoint)
                               : "https://s3." + effective_region +
                                     ".amazonaws.com");

  // The same encoded path is signed and sent; if the two differed, the server would compute
  // another signature and refuse the request.
  const auto path = SigV4::uri_encode("/" + bucket + "/" + key, true);
  const auto port = endpoint.getPort();
  const bool https = endpoint.getScheme() == "https";
  // The signed host has to match the Host header, which carries the port only when it is not the
  // usual one: an http endpoint on port 9000 signs name:9000, https on 443 the bare name.
  const bool default_port = (https && port == 443) || (!https && port == 80);
  const auto host =
      endpoint.getHost() + (default_port ? "" : ":" + std::to_string(port));

  SigV4::Request signed_request;
  signed_request.method = method;
  signed_request.path = path;
  signed_request.payload_hash = SigV4::sha256_hex(body);
  signed_request.headers["host"] = host;
  signed_request.headers["x-amz-content-sha256"] = signed_request.payload_hash;
  // Poco::DateTime() is the current time in UTC, which the literal Z in the format states.
  signed_request.headers["x-amz-date"] =
      Poco::DateTimeFormatter::format(Poco::DateTime(), "%Y%m%dT%H%M%SZ");

  Poco::Net::HTTPRequest req(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
  req.setHost(endpoint.getHost(), port);
  for (const auto& [name, value] : signed_request.headers) {
    // setHost has already written the Host header; the others are copied from the signed map so
    // that both sides agree.
    if (name != "host") {
      req.set(name, value);
    }
  }
  req.set("Authorization",
          SigV4::authorization(signed_request, access_key_id, secret_access_key,
                               effective_region, "s3"));
  // Set after signing and absent from the signed headers, so these two are not covered by the
  // signature. The body itself is, through its hash.
  if (method == "PUT") {
    req.setContentLength(static_cast<std::streamsize>(body.size()));
    req.setContentType("text/csv");
  }

  std::unique_ptr<Poco::Net::HTTPClientSession> session;
  if (https) {
    // Built on the first https request and shared by all later ones. The last argument loads
    // OpenSSL's default CA certificates.
    static const Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "",
                               Poco::Net::Context::VERIFY_RELAXED, 9, true);
    session = std::make_unique<Poco::Net::HTTPSClientSession>(
        endpoint.getHost(), port, context);
  } else {
    session = std::make_unique<Poco::Net::HTTPClientSession>(endpoint.getHost(),
                                                             port);
  }
  // 60 seconds for each wait on the connection, not for the transfer as a whole.
  session->setTimeout(Poco::Timespan(60, 0));

  Poco::Net::HTTPResponse response;
  std::string answer;
  try {
    // The order is fixed by the session: headers, then body, then the answer. The stream belongs
    // to the session and must be read before the session goes away.
    auto& out = session->sendRequest(req);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    auto& in = session->receiveResponse(response);
    Poco::StreamCopier::copyToString(in, answer);
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error("S3 request for " + where + " to '" + host +
                             "' failed: " + ex.displayText());
  }
  const auto status = static_cast<int>(response.getStatus());
  if (status < 200 || status >= 300) {
    // Either element may be missing, for example when a proxy answers; the message then leaves
    // that part out.
    const auto code = xml_element(answer, "Code");
    const auto message = xml_element(answer, "Message");
    throw std::runtime_error(
        "S3 request for " + where + " failed: HTTP " + std::to_string(status) +
        " " + response.getReason() + (code.empty() ? "" : " (" + code + ")") +
        (message.empty() ? "" : ": " + message));
  }
  return answer;
}

}  // namespace

/// A copy of the text that the receiver releases with free.
char* copy_text(const std::string& text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  // Gives null when memory runs out instead of throwing, so the C functions can call it inside
  // their catch blocks.
  if (out) {
    std::memcpy(out, text.c_str(), text.size() + 1);
  }
  return out;
}

void S3Client::set_access_key_id(const std::string& value) {
  auto& c = credentials();
  std::lock_guard<std::mutex> guard(c.mutex);
  c.access_key_id = value;
}

void S3Client::set_secret_access_key(const std::string& value) {
  auto& c = credentials();
  std::lock_guard<std::mutex> guard(c.mutex);
  c.secret_access_key = value;
}

std::string S3Client::get_object(const std::string& bucket,
                                 const std::string& key,
                                 const std::string& region) {
  return request("GET", bucket, key, region, "");
}

void S3Client::put_object(const std::string& bucket, const std::string& key,
                          const std::string& region,
                          const std::string& content) {
  request("PUT", bucket, key, region, content);
}

// A single pass over the bytes with two flags, quoted and any. Quotes are dropped wherever they
// occur in a field, so ab"c,d" is the one field abc,d.
std::vector<std::vector<std::string>> S3Client::parse_csv(
    const std::string& text, const char sep, const std::size_t limit) {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> line;
  std::string field;
  bool quoted = false;
  // True once the line has shown a separator or a quote. It tells an empty field from no field:
  // "a," has two fields and a line of just two quotes has one, while an empty line has none.
  bool any = false;
  const auto end_line = [&]() {
    if (any || !field.empty()) {
      line.push_back(std::move(field));
    }
    lines.push_back(std::move(line));
    // A moved-from object has an unspecified value, so line and field are cleared before they are
    // used again.
    line.clear();
    field.clear();
    any = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        // Inside quotes a doubled quote stands for one and the second is skipped; a single one
        // closes the quotes.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == sep) {
      line.push_back(std::move(field));
      field.clear();
      any = true;
    } else if (c == '\n') {
      if (!field.empty() && field.back() == '\r') {
        field.pop_back();
      }
      end_line();
      // Stops as soon as enough lines are complete, so the rest of the text is not looked at.
      if (limit > 0 && lines.size() >= limit) {
        return lines;
      }
    } else {
      field += c;
    }
  }
  // Completes a last line that lacks its line feed. "a\nb" and "a\nb\n" both give two lines.
  if (any || !field.empty() || !line.empty()) {
    end_line();
  }
  return lines;
}

}  // namespace extconn

// The connector library's S3 functions.

extern "C" {

ExtConnS3CSV ExtConnS3ReadCSV(const char* bucket, const char* sep,
                              const char* key, int64_t limit,
                              const char* region) {
  ExtConnS3CSV r;
  // Null cells tell the catch block that there is no array to release yet.
  std::memset(&r, 0, sizeof(r));
  try {
    // parse_csv compares single bytes, so a separator that takes several bytes in UTF-8 is refused
    // here.
    if (!sep || std::strlen(sep) != 1) {
      throw std::runtime_error(
          "The separator must consist of exactly one character!");
    }
    const auto text = extconn::S3Client::get_object(bucket, key, region);
    // A limit of zero or less means all lines.
    const auto lines = extconn::S3Client::parse_csv(
        text, sep[0], limit > 0 ? static_cast<std::size_t>(limit) : 0);
    size_t ncols = 0;
    for (const auto& line : lines) {
      ncols = std::max(ncols, line.size());
    }
    // Lines shorter than the widest one end in null cells, so that their
    // own width stays known.
    const auto n = lines.size() * ncols;
    // calloc makes every cell null from the start. At least one element is requested because
    // calloc may return null for zero, which would look like a lack of memory.
    r.cells = static_cast<char**>(std::calloc(n > 0 ? n : 1, sizeof(char*)));
    if (!r.cells) {
      throw std::bad_alloc();
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      for (size_t j = 0; j < lines[i].size(); ++j) {
        // Row-major: for the lines "a,b,c" and "d", ncols is 3, d goes to index 3, and 4 and 5
        // stay null.
        r.cells[i * ncols + j] = extconn::copy_text(lines[i][j]);
      }
    }
    r.rows = static_cast<int64_t>(lines.size());
    r.columns = static_cast<int64_t>(ncols);
    r.unused = 0;
  } catch (const std::exception& ex) {
    if (r.cells) {
      for (int64_t i = 0; i < r.rows * r.columns; ++i) {
        std::free(r.cells[i]);
      }
      std::free(r.cells);
    }
    // Cleared again so that the receiver gets no pointer to the memory just released.
    std::memset(&r, 0, sizeof(r));
    r.error = extconn::copy_text(ex.what());
    r.failure = 1;
  }
  return r;
}

// Reads the whole file into memory and sends it in one request. Errors are reported through the
// returned status, as no exception may reach a C caller.
ExtConnStatus ExtConnS3UploadFile(const char* fname, const char* bucket,
                                  const char* key, const char* region) {
  ExtConnStatus s;
  s.error = nullptr;
  s.failure = 0;
  try {
    // Binary mode keeps line ends as they are on platforms that would translate them.
    std::ifstream in(fname, std::ios::binary);
    if (!in) {
      throw std::runtime_error("'" + std::string(fname) +
                               "' could not be opened!");
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
      throw std::runtime_error("'" + std::string(fname) +
                               "' could not be read!");
    }
    extconn::S3Client::put_object(bucket, key, region, content.str());
  } catch (const std::exception& ex) {
    s.error = extconn::copy_text(ex.what());
    s.failure = 1;
  }
  return s;
}

void ExtConnS3SetAccessKeyID(const char* value) {
  // A std::string must not be built from a null pointer, hence the replacement.
  extconn::S3Client::set_access_key_id(value ? value : "");
}

void ExtConnS3SetSecretAccessKey(const char* value) {
  extconn::S3Client::set_secret_access_key(value ? value : "");
}

}  // extern "C"
