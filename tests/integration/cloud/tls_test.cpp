// The real client against a local TLS server whose certificate is made on the spot: refused
// unless trusted, and refused when it names another host.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "cloud/beast_http_client.hpp"
#include "cloud_dev_process.hpp"

namespace velmork {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct Certificate {
  std::string certPem;
  std::string keyPem;
};

// Lets an OpenSSL writer fill a memory BIO and returns the text. The data pointer leads into the
// BIO's own buffer and has no terminating zero, so the text is copied by size before the BIO is
// freed.
std::string pemOf(const std::function<int(BIO*)>& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

// A self-signed certificate whose only name is `subjectAltName` ("IP:127.0.0.1", "DNS:...").
Certificate selfSigned(const char* subjectAltName) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 version 3, the first that allows
  // extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
  // Valid from a minute ago, so a small clock difference does not matter, until an hour from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("velmork test"), -1, -1,
                             0);
  // Using the subject as the issuer too makes the certificate its own issuer.
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate stands as both issuer and subject for the extensions built below.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  // The first entry carries the name that the client compares with the host. The other two mark
  // the certificate as an authority that may sign certificates, so it can serve as its own trust
  // root.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, subjectAltName},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // Adds a copy at the end of the list, which is why the extension is freed right after.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers everything set above; a later change would
  // make it invalid.
  X509_sign(cert, key, EVP_sha256());
  Certificate result{pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); }),
                     pemOf([&](BIO* bio) {
                       // No cipher and no password, so the key is written unencrypted and the
                       // server can load it without a prompt.
                       return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
                     })};
  X509_free(cert);
  EVP_PKEY_free(key);
  return result;
}

// Answers every request on 127.0.0.1 over TLS with a small JSON body, on its own thread.
class TlsServer {
 public:
  // The acceptor listens on a free port as soon as it is built, so the port is known and clients
  // can connect before the thread runs.
  explicit TlsServer(const Certificate& certificate)
      : tls_(ssl::context::tls_server), acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tls_.use_certificate_chain(asio::buffer(certificate.certPem));
    tls_.use_private_key(asio::buffer(certificate.keyPem), ssl::context::pem);
    // Must come before the thread starts: run returns immediately when the context has no work.
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~TlsServer() {
    // Runs on the server's thread and ends run even though an accept is still pending; join then
    // returns.
    asio::post(context_, [this] { context_.stop(); });
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Everything one exchange needs. Each handler in the chain holds a shared pointer to it, so it
  // lives until the last handler is gone.
  struct Connection {
    Connection(tcp::socket socket, ssl::context& tls) : stream(std::move(socket), tls) {}
    ssl::stream<tcp::socket> stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
  };

  // Each connection goes through handshake, read and write, while the acceptor is armed again for
  // the next one. A failed handshake ends only its own connection, which matters because the tests
  // provoke exactly that.
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto connection = std::make_shared<Connection>(std::move(socket), tls_);
      connection->stream.async_handshake(ssl::stream_base::server, [connection](boost::system::error_code ec) {
        if (ec) return;
        http::async_read(connection->stream, connection->buffer, connection->request,
                         [connection](boost::system::error_code ec, std::size_t) {
                           if (ec) return;
                           connection->response.result(http::status::ok);
                           connection->response.set(http::field::content_type, "application/json");
                           connection->response.body() = R"({"success":true})";
                           // One answer for each connection: nothing reads a second request from
                           // it.
                           connection->response.keep_alive(false);
                           // Derives the content length from the body, so the body has to be set
                           // first.
                           connection->response.prepare_payload();
                           // The handler does nothing but hold the connection, which keeps the
                           // response and the stream alive until the write is done.
                           http::async_write(connection->stream, connection->response,
                                             [connection](boost::system::error_code, std::size_t) {});
                         });
      });
      accept();
    });
  }

  asio::io_context context_;
  ssl::context tls_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Builds a new loop and client for each call, so no connection or trust setting carries over from
// an earlier one.
HttpOutcome get(const TlsTrust& trust, int port) {
  AsioLoop loop;
  auto http = makeBeastHttpClient(loop, trust);
  return test::fetch(loop, *http,
                     HttpRequest{"GET", "https://127.0.0.1:" + std::to_string(port) + "/api/fitness/paid/init/data",
                                 {}, std::nullopt, 5000});
}

// Both requests go to the same server with the same certificate; only the trust settings differ,
// so they alone explain the different outcomes.
TEST(TlsClient, ASelfSignedCertificateIsRefusedUntilTrusted) {
  const Certificate certificate = selfSigned("IP:127.0.0.1");
  TlsServer server(certificate);

  auto untrusted = get(TlsTrust{}, server.port());
  EXPECT_FALSE(untrusted.response);
  // The reason must be the handshake; a refused connection would leave no response either.
  EXPECT_NE(untrusted.failure.find("TLS handshake"), std::string::npos) << untrusted.failure;

  auto trusted = get(TlsTrust{true, {certificate.certPem}}, server.port());
  ASSERT_TRUE(trusted.response) << trusted.failure;
  EXPECT_EQ(trusted.response->status, 200);
  EXPECT_EQ(trusted.response->body, R"({"success":true})");
}

// The certificate is on the trust list, so the only thing left to object to is its name, which
// differs from the loopback address the client asked for.
TEST(TlsClient, ATrustedCertificateForAnotherHostIsRefused) {
  const Certificate certificate = selfSigned("DNS:cloud.other.example");
  TlsServer server(certificate);
  auto outcome = get(TlsTrust{true, {certificate.certPem}}, server.port());
  EXPECT_FALSE(outcome.response);
  EXPECT_NE(outcome.failure.find("TLS handshake"), std::string::npos) << outcome.failure;
}

}  // namespace
}  // namespace velmork
