// One HTTP(S) exchange of the connector library's clients.

#include "extconn/Http.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <memory>
#include <stdexcept>

#include "extconn/SigV4.hpp"

namespace extconn {

// Opens a new session for each exchange and reads the whole body into memory. An HTTP error status
// is returned like any other, so callers must check it; an exception means that no complete answer
// arrived.
Http::Response Http::send(const std::string& method, const std::string& url,
                          const std::map<std::string, std::string>& headers,
                          const std::string& body) {
  const Poco::URI uri(url);
  const bool https = uri.getScheme() == "https";
  std::unique_ptr<Poco::Net::HTTPClientSession> session;
  if (https) {
    // Built at the first HTTPS request and then shared by later ones, which saves loading the
    // certificates again. Initialisation of a local static is thread-safe.
    static const Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "",
                               Poco::Net::Context::VERIFY_RELAXED, 9, true);
    session = std::make_unique<Poco::Net::HTTPSClientSession>(
        uri.getHost(), uri.getPort(), context);
  } else {
    session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(),
                                                             uri.getPort());
  }
  session->setTimeout(Poco::Timespan(120, 0));

  Poco::Net::HTTPRequest req(method, uri.getPathAndQuery(),
                             Poco::Net::HTTPMessage::HTTP_1_1);
  req.setHost(uri.getHost(), uri.getPort());
  for (const auto& [name, value] : headers) {
    req.set(name, value);
  }
  // A body needs its length announced before it is sent; a POST with an empty body announces 0.
  if (method != "GET") {
    req.setContentLength(static_cast<std::streamsize>(body.size()));
  }

  Response out;
  try {
    auto& stream = session->sendRequest(req);
    stream.write(body.data(), static_cast<std::streamsize>(body.size()));
    Poco::Net::HTTPResponse response;
    auto& in = session->receiveResponse(response);
    Poco::StreamCopier::copyToString(in, out.body);
    out.status = static_cast<int>(response.getStatus());
    out.reason = response.getReason();
  } catch (const Poco::Exception& ex) {
    // Callers thus see a standard exception naming host and port; the path and query are left out
    // of the message.
    throw std::runtime_error("Request to '" + uri.getHost() + ":" +
                             std::to_string(uri.getPort()) +
                             "' failed: " + ex.displayText());
  }
  return out;
}

std::string Http::url_encode(const std::string& text) {
  // Shares the encoder of the request signing code, so a change there also affects the addresses
  // built by BigQueryClient.
  return SigV4::uri_encode(text, false);
}

}  // namespace extconn
