// One HTTP client per sign-in: its own cookie store and its own pool of connections, both
// shared by every request of that sign-in, so a sync pass can run several requests at
// once and DSM's session cookie reaches all of them.
//
// Thread-safety: `send` may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

struct ClientOptions {
  // Off only for an account the user marked as accepting any certificate.
  bool verify_certificates = true;
  // Trusted roots to use in place of the system's. The shipped program never sets it; it
  // lets tests trust the throw-away authority of their loopback servers.
  std::optional<std::filesystem::path> ca_file;
  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries (curl's connect-to form): talk to
  // another address while keeping the name for TLS and the Host header. Tests only.
  std::vector<std::string> connect_to;
  // Refuses plain HTTP, also as a redirect target: for traffic whose answer must come from
  // the server named in the address (the update manifest and package).
  bool https_only = false;
};

enum class HttpMethod { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Sent as given; an empty value is sent as an empty header, not dropped.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;  // of `body`, POST only
  std::string body;          // POST only
  // POST only: when not empty, sent in place of `body`, one piece after the other without
  // joining them first. The pieces must stay valid until `send` returns.
  std::vector<std::string_view> body_pieces;
  std::chrono::seconds time_limit{30};
  // Reading stops once the body grows past this many bytes (0: no limit); the response
  // then has `over_limit` set and no body.
  std::size_t max_body = 0;
  // When set, the body goes here piece by piece instead of into the response, so a large
  // download never sits in memory whole. Returning false stops the transfer (`send` then
  // fails with "The reply could not be stored").
  // The reply's media type comes with each piece, so a receiver can tell a file from an
  // error page before it stores anything.
  std::function<bool(std::string_view piece, std::string_view content_type)> on_body;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  // of the final response, empty when it had none
  std::string body;
  bool over_limit = false;
};

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(const ClientOptions& options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Fails only when no complete reply arrived, with the transport text; any HTTP status
  // is a reply.
  Result<HttpResponse> send(const HttpRequest& request) const;

  const ClientOptions& options() const;

  struct State;

 private:
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
