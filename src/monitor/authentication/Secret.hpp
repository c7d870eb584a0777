// Sealing of the monitor's private files and the installation's secrets.
#ifndef MONITOR_AUTHENTICATION_SECRET_HPP_
#define MONITOR_AUTHENTICATION_SECRET_HPP_

#include <cstddef>
#include <string>

/// Sealing of the monitor's private files and the installation's secrets.
namespace monitor::authentication::secret {

/// `_n` bytes from the system's secure random source; throws when it fails.
std::string random_bytes(std::size_t _n);

/// `_n` secure random bytes as lower-case hexadecimal digits.
std::string random_hex(std::size_t _n);

/// AES-GCM with the key (16, 24 or 32 bytes): a 12-byte random nonce, the
/// ciphertext (as long as the plaintext), then the 16-byte tag. No
/// additional authenticated data. Throws on a bad key length or a failing
/// random source.
std::string encrypt(const std::string& _plaintext, const std::string& _key);

/// HMAC-SHA256 of the message as 64 lower-case hexadecimal digits.
std::string hmac_sha256_hex(const std::string& _key, const std::string& _msg);

/// Whether two texts are equal; the time taken does not depend on where
/// they differ.
bool constant_time_equal(const std::string& _a, const std::string& _b);

/// The installation's secrets, drawn once and kept in a key file readable
/// by its owner only.
struct Keys {
  /// Signs the entries of the users file (24 bytes).
  std::string signing_key_;
  /// Seals the cookie file (16 bytes, AES-128).
  std::string cookie_key_;
  /// Identifies the installation in usage events (32 hexadecimal digits).
  std::string installation_id_;

  /// Reads the key file, or draws new keys and writes it (0600) when it is
  /// missing. A file of the wrong size is an error: replacing it would
  /// invalidate every stored user.
  static Keys load_or_create(const std::string& _path);
};

}  // namespace monitor::authentication::secret

#endif  // MONITOR_AUTHENTICATION_SECRET_HPP_
