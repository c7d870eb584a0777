// Sealing of the monitor's private files and the installation's secrets.
#include "monitor/authentication/Secret.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "monitor/data/helpers/Files.hpp"

namespace monitor::authentication::secret {

namespace {

// Draws random bytes, seals text with AES-GCM, signs text with HMAC-SHA256 and loads or makes the
// installation's keys. Both the nonces of encrypt and the contents of a new key file come from
// random_bytes, which throws when the source fails, so neither is ever made from an unfilled
// buffer. The sizes below also fix the layout of sealed text and of the key file: changing one
// changes how existing data is cut up.
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr std::size_t SIGNING_KEY_SIZE = 24;
constexpr std::size_t COOKIE_KEY_SIZE = 16;
constexpr std::size_t INSTALLATION_ID_SIZE = 16;

std::string to_hex(const unsigned char* _data, std::size_t _n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * _n);
  for (std::size_t i = 0; i < _n; ++i) {
    // The high half of the byte comes first and small values keep their leading zero: 0x0a gives
    // "0a".
    out.push_back(digits[_data[i] >> 4]);
    out.push_back(digits[_data[i] & 0x0f]);
  }
  return out;
}

// The key's length alone picks the AES variant, so a 16-byte cookie key means AES-128. A bad
// length throws before encrypt draws a nonce.
const EVP_CIPHER* gcm_cipher(std::size_t _key_size) {
  switch (_key_size) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      throw std::runtime_error("crypto/aes: invalid key size " +
                               std::to_string(_key_size));
  }
}

}  // namespace

std::string random_bytes(std::size_t _n) {
  std::string out(_n, '\0');
  // Zero bytes skip the call and give an empty string. RAND_bytes reports success only with 1.
  if (_n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()),
                           static_cast<int>(_n)) != 1) {
    throw std::runtime_error("The secure random source failed.");
  }
  return out;
}

std::string random_hex(std::size_t _n) {
  const auto bytes = random_bytes(_n);
  return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()),
                bytes.size());
}

std::string encrypt(const std::string& _plaintext, const std::string& _key) {
  const EVP_CIPHER* cipher = gcm_cipher(_key.size());
  // GCM loses its protection when a nonce repeats under the same key, so each call draws a new
  // one.
  const auto nonce = random_bytes(NONCE_SIZE);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(
      EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("Unable to make a cipher context.");
  const auto* key = reinterpret_cast<const unsigned char*>(_key.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  std::string out = nonce;
  // Five bytes of plaintext give 12 + 5 + 16 = 33 bytes, with the ciphertext at offset 12 and the
  // tag at 17. The resize must come before dst is taken, since it may move the buffer.
  out.resize(NONCE_SIZE + _plaintext.size() + TAG_SIZE);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + NONCE_SIZE;
  int len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, iv) != 1 ||
      EVP_EncryptUpdate(
          ctx.get(), dst, &len,
          reinterpret_cast<const unsigned char*>(_plaintext.data()),
          static_cast<int>(_plaintext.size())) != 1) {
    throw std::runtime_error("Encryption failed.");
  }
  int tail = 0;
  // The tag exists only once encryption is finalised. GCM adds no padding, so the tag starts right
  // after as many bytes as the plaintext has.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG,
                          static_cast<int>(TAG_SIZE),
                          dst + _plaintext.size()) != 1) {
    throw std::runtime_error("Encryption failed.");
  }
  return out;
}

std::string hmac_sha256_hex(const std::string& _key, const std::string& _msg) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), _key.data(), static_cast<int>(_key.size()),
           reinterpret_cast<const unsigned char*>(_msg.data()), _msg.size(), md,
           &n) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed.");
  }
  return to_hex(md, n);
}

bool constant_time_equal(const std::string& _a, const std::string& _b) {
  // Texts of different lengths differ; the comparison still runs over the
  // first text so that the time taken does not tell where they differ.
  const std::string& other = _a.size() == _b.size() ? _b : _a;
  // With unequal lengths the first text is compared with itself, which keeps the read within
  // bounds; the length check below then makes the result false.
  const bool same = CRYPTO_memcmp(_a.data(), other.data(), _a.size()) == 0;
  return same && _a.size() == _b.size();
}

Keys Keys::load_or_create(const std::string& _path) {
  constexpr std::size_t total =
      SIGNING_KEY_SIZE + COOKIE_KEY_SIZE + INSTALLATION_ID_SIZE;
  std::string raw;
  if (data::helpers::read_file_if_exists(_path, &raw)) {
    if (raw.size() != total) {
      throw std::runtime_error("The key file '" + _path + "' holds " +
                               std::to_string(raw.size()) +
                               " bytes instead of " + std::to_string(total) +
                               "; remove it to make new keys (all users must "
                               "then be added again).");
    }
  } else {
    raw = random_bytes(total);
    // The keys are written before they are returned: if the write throws, nothing gets signed or
    // sealed with keys that would be lost at the next start.
    data::helpers::write_file_atomic(_path, raw, 0600);
  }
  Keys keys;
  // The 56 bytes are cut by position: 0-23 sign, 24-39 seal cookies, 40-55 identify the
  // installation. Only the last part becomes hexadecimal; the two keys stay raw bytes.
  keys.signing_key_ = raw.substr(0, SIGNING_KEY_SIZE);
  keys.cookie_key_ = raw.substr(SIGNING_KEY_SIZE, COOKIE_KEY_SIZE);
  const auto id = raw.substr(SIGNING_KEY_SIZE + COOKIE_KEY_SIZE);
  keys.installation_id_ =
      to_hex(reinterpret_cast<const unsigned char*>(id.data()), id.size());
  return keys;
}

}  // namespace monitor::authentication::secret
