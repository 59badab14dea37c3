#include "app/bridge_glue.hpp"

#include <openssl/rand.h>

#include <array>
#include <memory>

#include "app/page_events.hpp"
#include "storage/paths.hpp"
#include "util/codec.hpp"

namespace {

constexpr std::string_view kPageOrigin = "quillberry://app/";

struct ReplyTarget {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ReplyTarget(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~ReplyTarget() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  ReplyTarget(const ReplyTarget&) = delete;
  ReplyTarget& operator=(const ReplyTarget&) = delete;
};

// Settles the page's promise. Main thread only. `text` is the reply already encoded on the
// worker (see encode_reply), or the error text.
void settle(const ReplyTarget& target, bool ok, const std::string& text) {
  if (!ok) {
    webkit_script_message_reply_return_error_message(target.reply, text.c_str());
    return;
  }
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(target.context, bytes);
  g_bytes_unref(bytes);
  if (value == nullptr) {
    webkit_script_message_reply_return_error_message(target.reply, "The host's reply could not be read");
    return;
  }
  webkit_script_message_reply_return_value(target.reply, value);
  g_object_unref(value);
}

// Replies cross as text and are decoded by the page's shim, for the same reason as calls:
// key order survives, and a large reply crosses as one string. A text result (a cached
// index, a note) goes as it is behind "s", sparing it a second round of JSON escaping and
// parsing; any other value goes as JSON behind "j".
std::string encode_reply(const Json& result) {
  if (result.is_string()) return "s" + result.get_ref<const std::string&>();
  return "j" + to_json_text(result);
}

struct PendingReply {
  std::shared_ptr<ReplyTarget> target;
  bool ok;
  std::string text;
};

gboolean deliver_on_main(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  settle(*pending->target, pending->ok, pending->text);
  return G_SOURCE_REMOVE;
}

void free_pending(gpointer data) { delete static_cast<PendingReply*>(data); }

std::string make_frame_key() {
  std::array<std::uint8_t, 16> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  return hex_lower(std::span(bytes));
}

bool from_our_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(kPageOrigin);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* glue = static_cast<BridgeGlue*>(data);
  JSCContext* context = jsc_value_get_context(message);
  auto target = std::make_shared<ReplyTarget>(reply, context);

  // The page sends its call as JSON text: WebKit's own object transfer does not keep key
  // order, and the account list and note files must keep the page's order.
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr,
                                                g_free);
  Json call = text ? parse_json(text.get()) : Json();
  if (call.is_discarded() || !call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    settle(*target, false, "The page sent a call the host cannot read");
    return TRUE;
  }
  // WebKit does not say which frame posted a message. Only the script the host put into the
  // top frame knows the key; the note frame runs no scripts at all (its sandbox lacks
  // allow-scripts), and a view that somehow left our page must not reach the commands either.
  const auto key = call.find("key");
  if (key == call.end() || !key->is_string() || *key != glue->frame_key || !from_our_page(glue->view)) {
    settle(*target, false, "Refused: only the app's own page may call the host");
    return TRUE;
  }

  const std::string name = call["cmd"].get<std::string>();
  Json args = call.contains("args") ? std::move(call["args"]) : Json::object();
  glue->dispatcher->dispatch(name, std::move(args), [target](Result<Json> result) {
    auto* pending = new PendingReply{target, result.has_value(), result ? encode_reply(*result) : result.error()};
    // Synchronous commands reply on the main thread already; asynchronous ones from a
    // worker. Either way the promise is settled from the main loop, in order of arrival.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_on_main, pending, free_pending);
  });
  return TRUE;
}

// The shell's own messages from the page: no command, no reply. Held to the same rules as
// calls: only the script in our page's top frame knows the key.
void on_shell_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* glue = static_cast<BridgeGlue*>(data);
  // A one-way message arrives wrapped, unlike a call with a reply.
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr,
                                                g_free);
  const Json note = text ? parse_json(text.get()) : Json();
  if (!note.is_object() || note.value("key", Json()) != glue->frame_key || !from_our_page(glue->view)) return;
  if (const auto focused = note.find("noteFocused"); focused != note.end() && focused->is_boolean()) {
    set_note_focused(glue->view, focused->get<bool>());
  }
}

std::string js_string(std::string_view s) { return to_json_text(Json(std::string(s))); }

}  // namespace

std::string app_info_script(bool automation) {
  return "Object.freeze({ name: " + js_string(kAppName) + ", version: " + js_string(kAppVersion) +
         ", identifier: " + js_string(kAppId) + (automation ? ", automation: true" : "") + " })";
}

void install_bridge(WebKitUserContentManager* manager, BridgeGlue* glue) {
  glue->frame_key = make_frame_key();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, nullptr);
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_message), glue);
  webkit_user_content_manager_register_script_message_handler(manager, kShellHandler);
  g_signal_connect(manager, (std::string("script-message-received::") + kShellHandler).c_str(),
                   G_CALLBACK(on_shell_message), glue);

  // The page reads the application's name, version and identifier from here, and calls the
  // host through invoke(), whose promise rejects with the host's plain error text. It says
  // through noteFocused(on) whether the note frame has the keyboard (see page_events.hpp).
  // clang-format off
  const std::string script =
      "(() => {\n"
      "  const handler = window.webkit.messageHandlers." + std::string(kBridgeHandler) + ";\n"
      "  const shell = window.webkit.messageHandlers." + std::string(kShellHandler) + ";\n"
      "  const key = " + js_string(glue->frame_key) + ";\n"
      "  const app = " + app_info_script(glue->automation) + ";\n"
      "  const invoke = (cmd, args) => new Promise((resolve) =>\n"
      "      resolve(handler.postMessage(JSON.stringify({ key, cmd: String(cmd), args: args === undefined ? {} : args }))))\n"
      "    .then((r) => (r[0] === 's' ? r.slice(1) : JSON.parse(r.slice(1))), (e) => { throw (e && typeof e.message === 'string') ? e.message : String(e); });\n"
      "  const noteFocused = (on) => { shell.postMessage(JSON.stringify({ key, noteFocused: on === true })); };\n"
      // The byte channel (app/byte_scheme.hpp): one request with the key, which stays in
      // this closure. fetch is taken before any page script runs.
      "  const post = window.fetch.bind(window);\n"
      "  const bytes = (cmd, headers, body) => post('quillberry://app/.bytes/' + encodeURIComponent(String(cmd)),\n"
      "    { method: 'POST', cache: 'no-store', body, headers: Object.assign({}, headers, { 'Quillberry-Key': key }) });\n"
      "  Object.defineProperty(window, '__shell', { value: Object.freeze({ app, invoke, noteFocused, bytes }) });\n"
      "})();\n";
  // clang-format on
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
}
