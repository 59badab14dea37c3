// The one way a request reaches DSM's Web API: every relayed page call, the sign-in's own
// calls and the attachment transfers go through here, so headers, session id and error
// texts are the same everywhere.
//
// Thread-safety: any number of requests may run at once on one connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "nas/form.hpp"
#include "nas/http_client.hpp"
#include "nas/nas_connection.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

// Replies that must be read whole (the JSON envelope) stop here rather than filling memory.
inline constexpr std::size_t kMaxReplyBytes = 256u << 20;

struct WebApiRequest {
  std::string api;
  std::uint64_t version = 1;
  std::string method;
  FormFields params;  // sent after api, version and method, in this order
  bool post = false;
  std::chrono::seconds time_limit{30};
  std::size_t max_body = kMaxReplyBytes;
  // See HttpRequest::on_body: a body too large to hold goes there as it arrives.
  std::function<bool(std::string_view, std::string_view)> on_body;
};

// Sends the request and returns the raw reply, whatever its status. Fails with
// `<api> is not available on this NAS` when the API table has no text path for it, or
// with the transport text.
Result<HttpResponse> web_api_send(const NasConnection& connection, const WebApiRequest& request);

// Parses a reply body as JSON; the error is "error decoding response body: " + why.
Result<Json> parse_reply_json(std::string_view body);

// Judges DSM's envelope: `data` (null when absent) when `success` is the boolean true,
// else "DSM error " + the JSON text of error.code ("null" when there is none).
Result<Json> read_envelope(const Json& reply);

// web_api_send, then the whole body as a JSON envelope.
Result<Json> web_api_request(const NasConnection& connection, const WebApiRequest& request);

// The full field list of a request: api, version, method, the parameters, then _sid when
// the connection has a session id.
FormFields web_api_fields(const NasConnection& connection, const WebApiRequest& request);

// The headers every NAS request carries: X-SYNO-TOKEN (empty before sign-in), and Origin
// and Referer on a relayed connection only.
std::vector<std::pair<std::string, std::string>> web_api_headers(const NasConnection& connection);
