// Request signing, version 4, as object stores check it.

#include "extconn/SigV4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace extconn {
namespace {

// Writes two digits per byte, high half first, so the byte 0x0F becomes "0f" and the result is
// always 2 * n long.
std::string to_hex(const unsigned char* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string SigV4::sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         digest);
  return to_hex(digest, sizeof(digest));
}

std::string SigV4::hmac(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC returns null on failure, which becomes an exception here; on success it sets len to the
  // digest's 32 bytes, less than the buffer can hold.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            digest, &len)) {
    throw std::runtime_error("Could not sign the S3 request.");
  }
  // The length is passed because the raw digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(digest), len);
}

// Works on bytes, not characters, so a multi-byte UTF-8 character becomes several escapes. "a b/c"
// gives "a%20b%2Fc", or "a%20b/c" with keep_slash.
std::string SigV4::uri_encode(const std::string& text, const bool keep_slash) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside digits.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~' || (keep_slash && c == '/')) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::string SigV4::canonical_request(const Request& request) {
  std::string headers;
  std::string signed_headers;
  // The map yields the names in ascending order, which the canonical form requires.
  for (const auto& [name, value] : request.headers) {
    headers += name + ":" + value + "\n";
    signed_headers += (signed_headers.empty() ? "" : ";") + name;
  }
  // Each header line already ends in a newline, so the one added after headers makes the blank
  // line before the signed names.
  return request.method + "\n" + request.path + "\n" + request.query + "\n" +
         headers + "\n" + signed_headers + "\n" + request.payload_hash;
}

std::string SigV4::authorization(const Request& request,
                                 const std::string& access_key_id,
                                 const std::string& secret_access_key,
                                 const std::string& region,
                                 const std::string& service) {
  // Throws std::out_of_range when the header is absent.
  const auto amz_date = request.headers.at("x-amz-date");
  // The leading YYYYMMDD of a YYYYMMDDTHHMMSSZ stamp; the scope and the first key step must use
  // the same day.
  const auto date = amz_date.substr(0, 8);
  const auto scope = date + "/" + region + "/" + service + "/aws4_request";
  const auto string_to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope +
                              "\n" + sha256_hex(canonical_request(request));
  // Each raw digest keys the next step, so the signing key is bound to day, region and service;
  // hex text here would change the signature.
  const auto k_date = hmac("AWS4" + secret_access_key, date);
  const auto k_region = hmac(k_date, region);
  const auto k_service = hmac(k_region, service);
  const auto k_signing = hmac(k_service, "aws4_request");
  const auto sig = hmac(k_signing, string_to_sign);
  // Must list the same names in the same order as canonical_request, whose hash is signed.
  std::string signed_headers;
  for (const auto& [name, value] : request.headers) {
    signed_headers += (signed_headers.empty() ? "" : ";") + name;
  }
  return "AWS4-HMAC-SHA256 Credential=" + access_key_id + "/" + scope +
         ", SignedHeaders=" + signed_headers + ", Signature=" +
         to_hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

}  // namespace extconn
