// The register of users, the sessions and the sealed files, on real files
// in a temporary folder; python3's hmac and cryptography check the
// signatures and the cookie file.

#include "monitor/authentication/Authenticator.hpp"

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "monitor/authentication/Secret.hpp"

namespace {

namespace auth = monitor::authentication;

// Returns the bytes of the file unchanged. A file that cannot be opened gives an empty string, not
// an error.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

/// Runs /usr/bin/python3 with the script and arguments; its standard output.
std::string python(const std::string& script,
                   const std::vector<std::string>& args) {
  // With -c, sys.argv[0] is "-c" itself, so the arguments passed in begin at sys.argv[1].
  Poco::Process::Args all = {"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  Poco::Pipe out;
  auto handle =
      Poco::Process::launch("/usr/bin/python3", all, nullptr, &out, nullptr);
  Poco::PipeInputStream in(out);
  std::string text;
  // The output is read to its end before wait(). In the opposite order a script that fills the
  // pipe would block while this side waits for it to finish.
  Poco::StreamCopier::copyToString(in, text);
  EXPECT_EQ(handle.wait(), 0) << script;
  return text;
}

// Gives each test a new folder for the three files, so that no register, session or key passes
// from one test to another.
class Register : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char tmpl[] = "/tmp/kelto-auth-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    files_.users_ = dir_ + "/users.json";
    files_.cookies_ = dir_ + "/cookies.txt";
    files_.keys_ = dir_ + "/monitor.key";
    // The port is part of the cookie's name, which the session test below spells out.
    config_.monitor_.http_port_ = 1709;
  }
  void TearDown() override { Poco::File(dir_).remove(true); }

  // Each call opens a new authenticator on the same files, so a second call within a test behaves
  // like a restart. Without a token the monitor is open.
  std::unique_ptr<auth::Authenticator> make(const std::string& token = "") {
    auto c = config_;
    c.monitor_.token_ = token;
    return std::make_unique<auth::Authenticator>(
        c, monitor::config::Environment(), files_);
  }

  std::string dir_;
  auth::AuthenticatorFiles files_;
  monitor::config::Config config_;
};

TEST_F(Register, RolesFollowTheRegister) {
  auto a = make();
  // While the register is empty everybody is an administrator. The second value tells whether the
  // name was found in the register, so it is false here.
  EXPECT_EQ(a->get_role(""), std::make_pair(std::string("admin"), false));
  EXPECT_EQ(a->get_role("x@y.z"), std::make_pair(std::string("admin"), false));
  a->add_user("x@y.z", "normal");
  EXPECT_EQ(a->get_role("x@y.z"), std::make_pair(std::string("normal"), true));
  // One known user is enough to end the open state: the empty name and names that differ in case
  // are now refused.
  EXPECT_EQ(a->get_role("").first, "unauthorized login attempt");
  EXPECT_EQ(a->get_role("X@y.z").first, "unauthorized login attempt");
  a->add_user("x@y.z", "admin");  // replaces role and signature
  a->add_user("n@y.z", "normal");
  // A role is stored as given, but "Admin" is neither "admin" nor "normal", so this user is
  // missing from both counts below.
  a->add_user("odd@y.z", "Admin");
  EXPECT_EQ(a->count_roles(), std::make_pair(1, 1));
  a->delete_user("never@x.y");  // absent: the file is rewritten, no error
  a->delete_user("odd@y.z");
  EXPECT_EQ(a->get_user_map().size(), 2u);

  // A register of strangers only makes everybody an administrator.
  a->delete_all_users();
  a->add_user("s@y.z", "unauthorized login attempt");
  EXPECT_EQ(a->get_role("").first, "admin");
  a->delete_all_users();
  EXPECT_EQ(read_all(files_.users_), "{\"UserMap\":{},\"VerificationMap\":{}}");
}

TEST_F(Register, SignaturesAreHmacsAndAHandEditedEntryIsDropped) {
  {
    auto a = make();
    a->add_user("b@x.y", "normal");
    a->add_user("a@x.y", "admin");
  }
  struct stat st {};
  ASSERT_EQ(::stat(files_.users_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(files_.keys_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto text = read_all(files_.users_);
  EXPECT_EQ(text.find("\"UserMap\":{\"a@x.y\":\"admin\",\"b@x.y\":\"normal\"}"),
            1u)
      << text;
  // The first 24 bytes of the key file are the signing key. The signed message is the name
  // followed directly by the role, and the signature is kept as hexadecimal digits under the same
  // name.
  EXPECT_EQ(python("import sys, json, hmac, hashlib\n"
                   "key = open(sys.argv[2], 'rb').read()[:24]\n"
                   "u = json.load(open(sys.argv[1]))\n"
                   "print(all(hmac.new(key, (n + r).encode(), hashlib.sha256)"
                   ".hexdigest() == u['VerificationMap'][n] for n, r in "
                   "u['UserMap'].items()))\n",
                   {files_.users_, files_.keys_}),
            "True\n");

  // Promoting oneself by hand breaks the signature.
  auto edited = text;
  edited.replace(edited.find("\"normal\""), 8, "\"admin\"");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next authenticator reads it.
  std::ofstream(files_.users_) << edited;
  auto a = make();
  EXPECT_EQ(a->get_user_map(),
            (std::map<std::string, std::string>{{"a@x.y", "admin"}}));
  // Loading also rewrites the file: the rejected user is gone from both maps on disk, not just
  // from memory.
  EXPECT_EQ(read_all(files_.users_).find("b@x.y"), std::string::npos);

  // The same key is used again; a broken key file is refused.
  std::ofstream(files_.keys_) << "short";
  EXPECT_THROW(make(), std::runtime_error);
}

TEST_F(Register, AnUnreadableUsersFileGivesAnEmptyRegister) {
  // Text that is not JSON, JSON that is no object, a role that is no string and a null map are
  // treated alike: construction succeeds and nobody is registered.
  for (const std::string text :
       {"not json", "[1]", "{\"UserMap\":{\"a@b.c\":5}}",
        "{\"UserMap\":null}"}) {
    std::ofstream(files_.users_) << text;
    auto a = make();
    EXPECT_TRUE(a->get_user_map().empty()) << text;
  }
}

TEST_F(Register, SessionsAreCheckedByTheirCookie) {
  auto open = make();
  Poco::Net::HTTPRequest bare;
  // An optional holding the empty name means that access is granted; refusal is an optional
  // without a value. The two must not be confused.
  EXPECT_EQ(open->check_access(bare), std::optional<std::string>(""));

  auto a = make("tok");
  EXPECT_FALSE(a->check_access(bare));
  EXPECT_TRUE(a->token_matches("tok"));
  // The whole token has to match: a shorter beginning and an added blank are both refused.
  EXPECT_FALSE(a->token_matches("to"));
  EXPECT_FALSE(a->token_matches("tok "));
  Poco::Net::HTTPResponse response;
  EXPECT_EQ(a->set_cookie(response), "");
  const auto header = response.get("Set-Cookie");
  const auto name = std::string("kelto-monitor-session-cookie-1709");
  ASSERT_EQ(header.rfind(name + "=", 0), 0u);
  // The value is the 24 characters after the equals sign; the cookie's attributes follow it in the
  // header.
  const auto value = header.substr(name.size() + 1, 24);

  Poco::Net::HTTPRequest with;
  with.add("Cookie", name + "=" + value);
  EXPECT_EQ(a->check_access(with), std::optional<std::string>(""));
  // Log-out of the empty name ends every session opened by the token.
  a->remove_cookies("");
  EXPECT_FALSE(a->check_access(with));

  Poco::Net::HTTPResponse again;
  a->set_cookie(again);
  // The key file is shared: after the 24 signing bytes, the next 16 are the AES key. The cookie
  // file starts with the 12 bytes of the nonce, followed by the ciphertext and its tag.
  const auto sealed = python(
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "key = open(sys.argv[2], 'rb').read()[24:40]\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "print(AESGCM(key).decrypt(d[:12], d[12:], None).decode())\n",
      {files_.cookies_, files_.keys_});
  // The line break is added by Python's print and is not part of the file.
  EXPECT_EQ(sealed, a->sessions_json() + "\n");
  EXPECT_NE(sealed.find("\"SameSite\":3"), std::string::npos);
  // Deleting the users ends the open sessions too, so the cookie issued just before no longer
  // counts.
  a->delete_all_users();
  Poco::Net::HTTPRequest later;
  // The name, the equals sign and the 24 characters of the value: name.size() + 1 + 24.
  later.add("Cookie", again.get("Set-Cookie").substr(0, name.size() + 25));
  EXPECT_FALSE(a->check_access(later));
}

TEST(Secret, EncryptSealsWithAesGcm) {
  const std::string key(16, 'k');
  const auto a = monitor::authentication::secret::encrypt("hello", key);
  const auto b = monitor::authentication::secret::encrypt("hello", key);
  // The nonce of 12 bytes, the 5 letters of the text and the tag of 16 bytes make 33.
  EXPECT_EQ(a.size(), 12u + 5u + 16u);
  EXPECT_NE(a, b);  // fresh nonces
  EXPECT_THROW(monitor::authentication::secret::encrypt("x", "short"),
               std::runtime_error);
  // A widely published example for HMAC-SHA256, which ties the function to the standard and not
  // just to itself.
  EXPECT_EQ(monitor::authentication::secret::hmac_sha256_hex(
                "key",
                "The quick brown fox jumps "
                "over the lazy dog"),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_TRUE(monitor::authentication::secret::constant_time_equal("", ""));
  // Strings of different lengths are unequal, and an empty one is a valid argument.
  EXPECT_FALSE(monitor::authentication::secret::constant_time_equal("a", ""));
  EXPECT_FALSE(
      monitor::authentication::secret::constant_time_equal("ab", "ac"));
}

}  // namespace
