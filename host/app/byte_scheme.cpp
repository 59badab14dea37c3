/*
 * Answers the page's byte-channel POSTs. serve_bytes first checks the method, the key and that the
 * request's view shows our page; then read_request turns the headers and body into a ByteRequest
 * for the channel. The channel's reply may come from any thread, so answer_of turns it into an
 * Answer and the main loop runs finish. finish writes the status, the content type, a
 * Quillberry-Kind header and no-store caching. The request takes an extra reference before the
 * handoff, and free_pending drops it once the main loop has run.
 */
#include "app/byte_scheme.hpp"

#include <openssl/crypto.h>

#include <charconv>
#include <memory>
#include <optional>

namespace {

constexpr std::string_view kPageOrigin = "quillberry://app/";
constexpr const char* kRefused = "Refused: only the app's own page may call the host";

struct Answer {
  guint status = 200;
  std::string type;
  // Only ever set from string literals in this file, so the view outlives the Answer.
  std::string_view kind;  // "json", "bytes" or "error": how the page reads the body
  std::string body;
};

Answer error_answer(guint status, std::string text) {
  return {status, "text/plain; charset=utf-8", "error", std::move(text)};
}

Answer answer_of(Result<ByteReply> result) {
  if (!result) return error_answer(500, std::move(result).error());
  // A successful ByteReply holds either a Json result, sent as JSON text, or OutgoingBytes, sent
  // as they are with their own media type.
  if (auto* json = std::get_if<Json>(&*result)) return {200, "application/json", "json", to_json_text(*json)};
  auto& out = std::get<OutgoingBytes>(*result);
  return {200, std::move(out.type), "bytes", std::move(out.bytes)};
}

void finish(WebKitURISchemeRequest* request, Answer answer) {
  // The body moves to the heap so GBytes can wrap it without a copy; the free function deletes the
  // string when the last reference to the bytes goes.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The stream keeps its own reference to the bytes, so this one can be dropped before the
  // response is sent.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Also among the headers: the page reads the media type of bytes from there.
  soup_message_headers_append(headers, "Content-Type", answer.type.c_str());
  soup_message_headers_append(headers, "Quillberry-Kind", std::string(answer.kind).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

struct PendingAnswer {
  WebKitURISchemeRequest* request;  // a reference of its own
  Answer answer;
};

// Runs once on the main loop; free_pending, given as the destroy notify, then releases the request
// and the Answer.
gboolean finish_on_main(gpointer data) {
  auto* pending = static_cast<PendingAnswer*>(data);
  finish(pending->request, std::move(pending->answer));
  return G_SOURCE_REMOVE;
}

void free_pending(gpointer data) {
  auto* pending = static_cast<PendingAnswer*>(data);
  g_object_unref(pending->request);
  delete pending;
}

bool same_key(const char* given, const std::string& key) {
  // Lengths are compared first because CRYPTO_memcmp needs equal sizes; its comparison takes the
  // same time whichever bytes differ.
  return given != nullptr && std::string_view(given).size() == key.size() &&
         CRYPTO_memcmp(given, key.data(), key.size()) == 0;
}

std::optional<std::uint64_t> decimal(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view s(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Accepts only plain unsigned digits filling the whole text: "12a", "-1", " 5", an empty value
  // or one too large for 64 bits gives nullopt.
  if (error != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// The whole body of this request, which WebKit already holds in memory. Fails past kMaxPiece.
Result<std::string> read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  // Reads in 1 MiB steps and stops at the first short read, which marks the stream's end. Reading
  // goes on one step past kMaxPiece so an oversized body is seen. Example: a 32 MiB body takes 32
  // full reads, then a read of 0 bytes, and passes; a 33 MiB body reaches had = 33 MiB, breaks,
  // and fails below.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  for (;;) {
    const std::size_t had = body.size();
    if (had > kMaxPiece) break;
    body.resize(had + kStep);
    gsize got = 0;
    GError* error = nullptr;
    const gboolean ok = g_input_stream_read_all(stream, body.data() + had, kStep, &got, nullptr, &error);
    body.resize(had + got);
    if (!ok) {
      std::string text = error ? error->message : "unknown error";
      g_clear_error(&error);
      g_object_unref(stream);
      return fail("The page's upload could not be read: " + text);
    }
    if (got < kStep) break;
  }
  g_object_unref(stream);
  if (body.size() > kMaxPiece) return fail("The page sent too much at once");
  return body;
}

Result<ByteRequest> read_request(WebKitURISchemeRequest* request, std::string_view name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // Without headers every field reads as absent, giving an empty-args call with no size or flags.
  auto header = [&](const char* key) { return headers ? soup_message_headers_get_one(headers, key) : nullptr; };
  ByteRequest out;
  out.command = std::string(name);
  if (const char* args = header("Quillberry-Args")) {
    out.args = parse_json(args);
    if (out.args.is_discarded() || !out.args.is_object()) return fail("The page sent a call the host cannot read");
  }
  if (const char* transfer = header("Quillberry-Transfer")) out.transfer = transfer;
  if (const char* size = header("Quillberry-Size")) {
    out.size = decimal(size);
    if (!out.size) return fail("The page sent a call the host cannot read");
  }
  // These two are flags by presence alone; their values are ignored.
  out.more = header("Quillberry-More") != nullptr;
  out.abort = header("Quillberry-Abort") != nullptr;
  out.body = TRY(read_body(request));
  return out;
}

}  // namespace

void serve_bytes(WebKitURISchemeRequest* request, const ByteScheme& scheme) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key = headers ? soup_message_headers_get_one(headers, "Quillberry-Key") : nullptr;
  const char* uri = webkit_web_view_get_uri(scheme.view);
  // Both must hold: the request came from this window's view, and that view currently shows a URI
  // under the page origin.
  const bool ours = webkit_uri_scheme_request_get_web_view(request) == scheme.view && uri != nullptr &&
                    std::string_view(uri).starts_with(kPageOrigin);
  // Refused before anything of the request is read: a GET from an <img>, a link or a CSS
  // url() in a note, a request without the key, a view that somehow left our page.
  if (method == nullptr || std::string_view(method) != "POST" || !same_key(key, *scheme.key) || !ours) {
    finish(request, error_answer(403, kRefused));
    return;
  }

  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  // The command is the path after kBytesPath, e.g. "/.bytes/export" gives "export"; the caller
  // routes only paths with that prefix here.
  auto call = read_request(request, path.substr(kBytesPath.size()));
  if (!call) {
    finish(request, error_answer(400, std::move(call).error()));
    return;
  }
  // Keeps the request alive until the reply is delivered, which may be later and from a worker;
  // free_pending releases it.
  g_object_ref(request);
  scheme.channel->handle(std::move(*call), [request](Result<ByteReply> result) {
    auto* pending = new PendingAnswer{request, answer_of(std::move(result))};
    // Synchronous commands answer on the main thread already; asynchronous ones from a
    // worker. Either way the request is finished from the main loop.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, finish_on_main, pending, free_pending);
  });
}
