#include "app/shell.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/bridge_glue.hpp"
#include "app/byte_scheme.hpp"
#include "app/closing.hpp"
#include "app/folder_picker.hpp"
#include "app/page_assets.hpp"
#include "app/page_events.hpp"
#include "app/printing.hpp"
#include "app/view_guard.hpp"
#include "bridge/commands.hpp"
#include "bridge/dispatcher.hpp"
#include "storage/paths.hpp"
#include "update/restart.hpp"

namespace {

constexpr const char* kScheme = "quillberry";
constexpr const char* kStartPage = "quillberry://app/index.html";
// Network requests and keychain calls wait on I/O, so a few more threads than cores keep
// a slow NAS from starving local commands.
constexpr std::size_t kWorkers = 8;
// Once the window is gone, commands still running get this long to finish (a file write
// does); a request hanging on a NAS does not keep the process, and its bus name, alive.
constexpr std::chrono::milliseconds kWorkersAtExit{500};
constexpr const char* kNewNoteAction = "new-note";

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr && std::string_view(path).starts_with(kBytesPath)) {
    serve_bytes(request, *static_cast<const ByteScheme*>(data));
    return;
  }
  auto asset = find_page_asset(path ? path : "");
  std::string body = asset ? std::move(asset->bytes) : std::string("Not found");
  const std::string mime(asset ? asset->mime : "text/plain");

  // The stream owns a copy of the bytes; WebKit reads it after this function returns.
  auto* copy = new std::string(std::move(body));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(copy->data(), static_cast<gssize>(copy->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "body", copy, [](gpointer p) { delete static_cast<std::string*>(p); });

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(copy->size()));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  if (!asset) webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Navigation entries (Back, Reload, Open in new window…) make no sense in an app page; the
// editing entries (cut, copy, paste, spelling) stay.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  // Remove separators left dangling at either end.
  while (GList* first = webkit_context_menu_get_items(menu)) {
    if (!webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(first->data))) break;
    webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(first->data));
  }
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: show no menu
}

struct AutomationHook {
  WebKitWebView* view;
};

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AutomationHook*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kAppName).c_str());
  webkit_application_info_set_version(info, kAppVersionMajor, kAppVersionMinor, kAppVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// A document window names its document (the open note, as the page's title says), then the
// program, so window lists and switchers tell notes apart.
void on_page_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  std::string shown(kAppName);
  if (title != nullptr && *title != '\0' && std::string_view(title) != kAppName) {
    shown = std::string(title) + " \u2014 " + std::string(kAppName);
  }
  gtk_window_set_title(GTK_WINDOW(window), shown.c_str());
}

// The running instance, as its actions and activations see it.
struct Instance {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<Closing> closing;
};

// A start while the window is closing takes the close back rather than being lost with it.
bool bring_to_front(Instance& instance) {
  if (!take_back_close(*instance.closing)) return false;
  gtk_window_present(instance.window);
  return true;
}

void on_activate(GApplication*, gpointer data) { bring_to_front(*static_cast<Instance*>(data)); }

void on_new_note(GSimpleAction*, GVariant*, gpointer data) {
  auto& instance = *static_cast<Instance*>(data);
  if (bring_to_front(instance)) send_page_event(instance.view, "shell:new-note", Json::object());
}

// Hands this start's request to the instance that is already running, then ends. Running a
// remote application activates the first instance and sends everything before it returns.
int forward_to_running(GApplication* app, const ShellOptions& options) {
  if (options.new_note) g_action_group_activate_action(G_ACTION_GROUP(app), kNewNoteAction, nullptr);
  return g_application_run(app, 0, nullptr);
}

// The bus forgets a name only when it has read that its owner went away; until then a new start
// would still find this instance and hand its request to it. Asking it to let go, and waiting
// for its answer, closes that gap. (The application has unregistered by now; its name was
// owned on the shared session bus connection.)
void release_instance_name(GApplication* app) {
  if ((g_application_get_flags(app) & G_APPLICATION_NON_UNIQUE) != 0) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", g_variant_new("(s)", g_application_get_application_id(app)), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_object_unref(bus);
}

}  // namespace

int run_shell(const ShellOptions& options) {
  const GApplicationFlags flags = options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  GtkApplication* app = gtk_application_new(std::string(kAppId).c_str(), flags);
  // The session manager tells us before the session ends, so the page can save first.
  g_object_set(app, "register-session", TRUE, nullptr);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::fprintf(stderr, "Quillberry: could not start: %s\n", error->message);
    g_error_free(error);
    g_object_unref(app);
    return 1;
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    const int status = forward_to_running(G_APPLICATION(app), options);
    g_object_unref(app);
    return status;
  }

  Session session;
  // What the page asks for first is read while the window and the web process start.
  HeadStart head_start(session);
  head_start.begin();
  WorkerPool pool(kWorkers);
  Dispatcher dispatcher(session, command_table(), pool);
  dispatcher.set_head_start(&head_start);
  ByteChannel bytes(session, byte_command_table(), pool);
  use_head_start(bytes, head_start, session);
  ByteScheme byte_scheme{&bytes, nullptr, nullptr};

  // A persistent web-view data folder: local storage holds the page's preferences.
  std::string data_root, cache_root_dir;
  if (auto data = data_dir()) data_root = (*data / "webview").string();
  cache_root_dir = (std::filesystem::path(g_get_user_cache_dir()) / kAppId / "webview").string();
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data_root.empty() ? nullptr : data_root.c_str(),
                                      "base-cache-directory", cache_root_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One local page: no need for the memory a browser spends on caching other sites.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, serve_page, &byte_scheme, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  BridgeGlue glue;
  glue.dispatcher = &dispatcher;
  glue.automation = options.automation;
  install_bridge(content, &glue);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A page of text and lists needs no GPU compositing; without it the web process starts
  // faster and holds about 80 MB less.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Test runs want the page's console in the log; a normal start keeps the terminal quiet.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.automation);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  glue.view = view;
  byte_scheme.view = view;
  byte_scheme.key = &glue.frame_key;
  // An upload the page gave up on (a reload, a closed dialog) must not keep its
  // half-written file; nothing else would end it.
  const guint sweep = g_timeout_add_seconds(
      30,
      [](gpointer channel) -> gboolean {
        static_cast<ByteChannel*>(channel)->drop_idle();
        return G_SOURCE_CONTINUE;
      },
      &bytes);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  install_page_events(view);
  install_printing(view);

  AutomationHook hook{view};
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &hook);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), std::string(kAppName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 680);
  gtk_window_set_icon_name(GTK_WINDOW(window), std::string(kAppId).c_str());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The application's main loop ends with its last window.
  gtk_window_set_application(GTK_WINDOW(window), app);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_page_title), window);

  Instance instance{GTK_WINDOW(window), view, install_closing(app, GTK_WINDOW(window), view)};
  install_folder_picker(GTK_WINDOW(window));
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &instance);
  GSimpleAction* new_note = g_simple_action_new(kNewNoteAction, nullptr);
  g_signal_connect(new_note, "activate", G_CALLBACK(on_new_note), &instance);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(new_note));
  g_object_unref(new_note);
  // An installed update ends the program as a signal would (a start meanwhile does not take
  // it back), after the page has had its reply (a lower priority than the reply's idle
  // callback).
  set_quit_request([closing = instance.closing.get()] {
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer c) {
          end_program(*static_cast<Closing*>(c));
          return G_SOURCE_REMOVE;
        },
        closing, nullptr);
  });
  install_view_guard(view, window, kStartPage);

  load_start_page(view);
  // While the web process starts, and on this thread (see bridge/head_start.hpp).
  head_start.read_keychain();
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (options.new_note) g_action_group_activate_action(G_ACTION_GROUP(app), kNewNoteAction, nullptr);
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  set_quit_request(nullptr);
  // A start from now on, or the restarted program after an update, must become the running
  // instance, not hand its request to this ending one.
  release_instance_name(G_APPLICATION(app));

  g_source_remove(sweep);
  if (!pool.drain_for(kWorkersAtExit)) {
    // Joining a worker stuck on the network would hold the exit for its whole time limit.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  instance.closing.reset();
  g_object_unref(app);
  g_object_unref(context);
  return status;
}
