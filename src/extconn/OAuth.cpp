// Access tokens of a service account: a JSON Web Token signed with the
// account's RSA key (RS256) is exchanged at the account's token address.

#include "extconn/OAuth.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "extconn/Http.hpp"

namespace extconn {
namespace {

// Exchanges a service account's key for an access token and keeps the token in a map shared by the
// whole process. On a miss in that map, access_token reads the JSON file, has make_assertion build
// and sign a request token, posts it and stores the answer. make_assertion uses sign_rs256 for the
// signature and base64url for the text form of all three parts. The map is written only after a
// successful answer, so a failed exchange is tried afresh by the next call.
struct Token {
  std::string value;
  // An absolute time in seconds since 1970, on the clock of now_seconds(), not a duration.
  long expires = 0;
};

// A function-local static is built once on first use, even when several threads arrive together.
std::mutex& token_mutex() {
  static std::mutex m;
  return m;
}

// Keyed by the path of the credentials file as the caller spelled it. Hold token_mutex() around
// every access, since the map has no lock of its own.
std::map<std::string, Token>& tokens() {
  static std::map<std::string, Token> t;
  return t;
}

long now_seconds() {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Returns the raw signature bytes, which may contain zeros; the caller must encode them before
// they go into text.
std::string sign_rs256(const std::string& data, const std::string& pem) {
  // The BIO reads straight from pem's memory without copying it, so pem has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
          : nullptr,
      EVP_PKEY_free);
  if (!key) {
    throw std::runtime_error("the private key cannot be read");
  }
  // The smart pointers release the context, key and BIO on every exit, including the throws below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                              EVP_MD_CTX_free);
  size_t len = 0;
  // With a null output buffer the signing call only reports the size needed in len. The checks run
  // left to right, so a null context is never used.
  if (!ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr,
                         key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len,
                     reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    throw std::runtime_error("the token cannot be signed");
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()),
                     &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    throw std::runtime_error("the token cannot be signed");
  }
  // The first call gave an upper bound and the second one the true length, so the text is cut to
  // what was written.
  sig.resize(len);
  return sig;
}

std::string text_of(const Poco::JSON::Object::Ptr& obj, const std::string& key,
                    const std::string& path) {
  if (!obj->has(key)) {
    throw std::runtime_error("The credentials file '" + path + "' has no '" +
                             key + "'.");
  }
  return obj->getValue<std::string>(key);
}

}  // namespace

// Each 3 bytes become 4 characters of 6 bits: "Man" gives "TWFu". A rest of 2 bytes gives 3
// characters ("Ma" to "TWE") and a rest of 1 gives 2 ("M" to "TQ"); empty input gives empty
// output.
std::string OAuth::base64url(const std::string& data) {
  static const char* chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended where char is signed, which would
    // spoil the neighbouring bits.
    const auto n = (static_cast<unsigned char>(data[i]) << 16) |
                   (static_cast<unsigned char>(data[i + 1]) << 8) |
                   static_cast<unsigned char>(data[i + 2]);
    out += chars[(n >> 18) & 63];
    out += chars[(n >> 12) & 63];
    out += chars[(n >> 6) & 63];
    out += chars[n & 63];
  }
  if (i + 1 == data.size()) {
    const auto n = static_cast<unsigned char>(data[i]) << 16;
    out += chars[(n >> 18) & 63];
    out += chars[(n >> 12) & 63];
  } else if (i + 2 == data.size()) {
    const auto n = (static_cast<unsigned char>(data[i]) << 16) |
                   (static_cast<unsigned char>(data[i + 1]) << 8);
    out += chars[(n >> 18) & 63];
    out += chars[(n >> 12) & 63];
    out += chars[(n >> 6) & 63];
  }
  return out;
}

std::string OAuth::make_assertion(const std::string& client_email,
                                  const std::string& private_key_pem,
                                  const std::string& token_uri,
                                  const long _now) {
  Poco::JSON::Object header;
  header.set("alg", "RS256");
  header.set("typ", "JWT");
  Poco::JSON::Object claims;
  claims.set("aud", token_uri);
  // The assertion is valid for one hour: issued at 1000, it expires at 4600.
  claims.set("exp", _now + 3600);
  claims.set("iat", _now);
  claims.set("iss", client_email);
  claims.set("scope", kScope);
  std::ostringstream h;
  std::ostringstream c;
  header.stringify(h);
  claims.stringify(c);
  // The signature covers this encoded text, not the JSON, so the very same string has to be signed
  // and sent.
  const auto unsigned_part = base64url(h.str()) + "." + base64url(c.str());
  return unsigned_part + "." +
         base64url(sign_rs256(unsigned_part, private_key_pem));
}

std::string OAuth::access_token(const std::string& credentials_path) {
  // Held through the file read and the HTTP exchange. Threads that ask meanwhile wait, and then
  // find the new token in the map instead of requesting their own.
  std::lock_guard<std::mutex> guard(token_mutex());
  const auto now = now_seconds();
  // The 60 seconds of margin leave the caller time to use the token. One that expires at 4600 is
  // handed out up to 4539 and replaced from 4540 on. While it is served, the file is not read
  // again.
  if (const auto it = tokens().find(credentials_path);
      it != tokens().end() && it->second.expires > now + 60) {
    return it->second.value;
  }

  std::ifstream in(credentials_path);
  if (!in) {
    throw std::runtime_error("The credentials file '" + credentials_path +
                             "' could not be opened!");
  }
  std::stringstream content;
  content << in.rdbuf();
  Poco::JSON::Object::Ptr account;
  // JSON of another kind, such as an array, ends up in the catch as well, because extract throws
  // when the type does not match.
  try {
    account = Poco::JSON::Parser()
                  .parse(content.str())
                  .extract<Poco::JSON::Object::Ptr>();
  } catch (const Poco::Exception&) {
    throw std::runtime_error("The credentials file '" + credentials_path +
                             "' is no JSON object.");
  }
  const auto email = text_of(account, "client_email", credentials_path);
  const auto key = text_of(account, "private_key", credentials_path);
  const auto token_uri = text_of(account, "token_uri", credentials_path);

  std::string assertion;
  try {
    // Signing errors do not know the file, so its path is added here.
    assertion = make_assertion(email, key, token_uri, now);
  } catch (const std::exception& ex) {
    throw std::runtime_error("The credentials file '" + credentials_path +
                             "' cannot be used: " + ex.what() + ".");
  }
  // The grant type contains colons and must be percent-encoded. The assertion consists only of
  // base64url characters and dots, which a form body carries unchanged.
  const auto response = Http::send(
      "POST", token_uri,
      {{"Content-Type", "application/x-www-form-urlencoded"}},
      "grant_type=" +
          Http::url_encode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
          "&assertion=" + assertion);
  Poco::JSON::Object::Ptr answer;
  try {
    answer = Poco::JSON::Parser()
                 .parse(response.body)
                 .extract<Poco::JSON::Object::Ptr>();
  } catch (const Poco::Exception&) {
    answer = nullptr;  // not JSON: reported below with the status
  }
  // A 200 answer without a token counts as a failure too. The null check must come before has().
  if (response.status != 200 || !answer || !answer->has("access_token")) {
    std::string reason;
    if (answer && answer->has("error_description")) {
      reason = ": " + answer->getValue<std::string>("error_description");
    }
    throw std::runtime_error("The token request for '" + email +
                             "' failed (HTTP " +
                             std::to_string(response.status) + ")" + reason);
  }
  Token token;
  token.value = answer->getValue<std::string>("access_token");
  // Counted from the time taken before the request, so a slow exchange makes the stored expiry
  // early rather than late. Without expires_in an hour is assumed.
  token.expires =
      now +
      (answer->has("expires_in") ? answer->getValue<long>("expires_in") : 3600);
  tokens()[credentials_path] = token;
  return token.value;
}

}  // namespace extconn
