#pragma once
// The real HTTP client: Boost.Beast over TCP, TLS through OpenSSL, everything asynchronous on
// the console loop's io_context. HTTPS verifies the server's certificate chain and its host
// name; plain http is only allowed to a loopback host.
#include <memory>
#include <string>
#include <vector>

#include "cloud/http_client.hpp"

namespace velmork {

class AsioLoop;

struct TlsTrust {
  // The operating system's trust store.
  bool systemStore = true;
  // Further certificate authorities, PEM text (a test server's own certificate, a private CA).
  std::vector<std::string> extraAuthoritiesPem;
};

std::unique_ptr<HttpClient> makeBeastHttpClient(AsioLoop& loop, TlsTrust trust = {});

}  // namespace velmork
