/*
 * Builds requests to DSM's Web API from a connection and a request description, sends them, and
 * reads the JSON reply. web_api_request chains the steps: web_api_send finds the API's path in the
 * connection's table, encodes the fields from web_api_fields and sets the headers from
 * web_api_headers; parse_reply_json decodes the body, and read_envelope turns the reply into its
 * data or a "DSM error" text. Each step returns a Result, and a failure stops the chain.
 */
#include "nas/web_api.hpp"

#include <exception>

namespace {

// Drops a leading bracketed tag through its "] "; a message without "] " comes back unchanged.
std::string without_library_prefix(std::string message) {
  // "[json.exception.parse_error.101] parse error at line 1, ..." -> "parse error at line 1, ..."
  if (!message.empty() && message.front() == '[') {
    if (const auto close = message.find("] "); close != std::string::npos) message.erase(0, close + 2);
  }
  return message;
}

}  // namespace

FormFields web_api_fields(const NasConnection& connection, const WebApiRequest& request) {
  FormFields fields;
  // The extra four slots are for api, version, method and an optional _sid.
  fields.reserve(request.params.size() + 4);
  fields.emplace_back("api", request.api);
  fields.emplace_back("version", std::to_string(request.version));
  fields.emplace_back("method", request.method);
  fields.insert(fields.end(), request.params.begin(), request.params.end());
  if (!connection.session_id.empty()) fields.emplace_back("_sid", connection.session_id);
  return fields;
}

std::vector<std::pair<std::string, std::string>> web_api_headers(const NasConnection& connection) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (connection.origin) {
    headers.emplace_back("Origin", *connection.origin);
    headers.emplace_back("Referer", *connection.origin);
  }
  headers.emplace_back("X-SYNO-TOKEN", connection.token);
  return headers;
}

Result<HttpResponse> web_api_send(const NasConnection& connection, const WebApiRequest& request) {
  // A table that is not an object counts as having no entry, so find is never called on a
  // non-object.
  const auto entry =
      connection.api_table.is_object() ? connection.api_table.find(request.api) : connection.api_table.end();
  if (entry == connection.api_table.end() || !entry->is_object() || !entry->contains("path") ||
      !(*entry)["path"].is_string())
    return fail(request.api + " is not available on this NAS");
  // The API table is checked first, so a missing API is reported even before sign-in.
  if (!connection.client) return fail("Not signed in");

  const std::string body = form_encode(web_api_fields(connection, request));
  HttpRequest http;
  http.url = connection.base + "/" + (*entry)["path"].get<std::string>();
  http.headers = web_api_headers(connection);
  http.time_limit = request.time_limit;
  http.max_body = request.max_body;
  http.on_body = request.on_body;
  if (request.post) {
    http.method = HttpMethod::Post;
    http.content_type = "application/x-www-form-urlencoded";
    http.body = body;
  } else {
    http.method = HttpMethod::Get;
    // A path like "entry.cgi" becomes "base/entry.cgi?api=..."; a path that already holds a '?'
    // gets the fields after an '&'.
    http.url += (http.url.find('?') == std::string::npos ? "?" : "&") + body;
  }
  return connection.client->send(http);
}

Result<Json> parse_reply_json(std::string_view body) {
  // Lenient where the bytes are text: one title with a stray byte or half an emoji must not
  // cost the whole note list. The grammar and the depth limit stay strict.
  if (Json value = parse_json(body); !value.is_discarded()) return value;
  // The depth check runs before mending, so input nested too deeply fails with its own text and is
  // never parsed a second time.
  if (json_too_deep_at(body, kMaxJsonDepth)) return fail("error decoding response body: nested too deeply");
  const std::optional<std::string> mended = mend_json_text(body, /*bytes=*/true);
  try {
    // Only to word the refusal: the fast reader says nothing about where the text went wrong.
    return Json::parse(mended ? std::string_view(*mended) : body);
  } catch (const std::exception& e) {
    return fail("error decoding response body: " + without_library_prefix(e.what()));
  }
}

Result<Json> read_envelope(const Json& reply) {
  if (reply.is_object()) {
    const auto success = reply.find("success");
    if (success != reply.end() && success->is_boolean() && success->get<bool>()) {
      const auto data = reply.find("data");
      // A success reply without data gives null, not an error.
      return data == reply.end() ? Json(nullptr) : *data;
    }
    const auto error = reply.find("error");
    if (error != reply.end() && error->is_object()) {
      const auto code = error->find("code");
      // The code is shown as JSON text, so a number stays bare and a string keeps its quotes. A
      // reply that is not an object, or that fails without error.code, falls through to "DSM error
      // null".
      if (code != error->end()) return fail("DSM error " + to_json_text(*code));
    }
  }
  return fail("DSM error null");
}

Result<Json> web_api_request(const NasConnection& connection, const WebApiRequest& request) {
  const HttpResponse response = TRY(web_api_send(connection, request));
  if (response.over_limit)
    return fail("The reply from the NAS is too large to read (over " + std::to_string(request.max_body >> 20) +
                " MiB)");
  const Json reply = TRY(parse_reply_json(response.body));
  return read_envelope(reply);
}
