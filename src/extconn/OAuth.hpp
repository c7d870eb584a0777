#ifndef EXTCONN_OAUTH_HPP_
#define EXTCONN_OAUTH_HPP_

// Access tokens of a service account: a JSON Web Token signed with the
// account's RSA key (RS256) is exchanged at the account's token address.

#include <string>

namespace extconn {

/// Access tokens of a service account: a JSON Web Token signed with the
/// account's RSA key (RS256) is exchanged at the account's token address.
struct OAuth {
  /// The scope of the tokens.
  static constexpr const char* kScope =
      "https://www.googleapis.com/auth/bigquery";

  /// A valid access token for the service-account file; kept until shortly
  /// before it expires. Throws a message that names the file, never the
  /// key.
  static std::string access_token(const std::string& credentials_path);

  /// The signed token that asks for an access token (header.claims.sig,
  /// base64url), issued at _now (seconds since 1970).
  static std::string make_assertion(const std::string& client_email,
                                    const std::string& private_key_pem,
                                    const std::string& token_uri, long _now);

  /// base64url without padding.
  static std::string base64url(const std::string& data);
};

}  // namespace extconn

#endif  // EXTCONN_OAUTH_HPP_
