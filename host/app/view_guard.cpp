#include "app/view_guard.hpp"

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Three deaths within this window, each right after the last reload, is a page that cannot
// run here; reloading it again would only spin.
constexpr auto kRestartWindow = std::chrono::seconds(60);
constexpr std::size_t kMaxRestarts = 3;

struct Guard {
  std::string start_page;
  GtkWidget* window = nullptr;
  WebKitUserScript* notice = nullptr;  // set while a recovery load is under way
  bool host_load = false;              // the next navigation to the start page is the host's own
  std::deque<Clock::time_point> restarts;
};

Guard* guard_of(WebKitWebView* view) {
  return static_cast<Guard*>(g_object_get_data(G_OBJECT(view), "quillberry-guard"));
}

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

bool allowed(const Guard& guard, WebKitWebView* view, WebKitNavigationAction* action) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri = raw ? raw : "";
  const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
  // The note and history frames start as empty documents; nothing a user clicks or submits
  // goes there.
  if (uri == "about:blank" || uri == "about:srcdoc")
    return type != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && type != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED &&
           type != WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  if (guard.host_load && uri == guard.start_page) return true;
  const char* current_raw = webkit_web_view_get_uri(view);
  const std::string_view current = current_raw ? current_raw : "";
  if (current.empty() || !current.starts_with("quillberry://app/")) return false;
  if (type == WEBKIT_NAVIGATION_TYPE_RELOAD) return uri == current;
  // Another fragment of the same document moves nothing and loses nothing.
  return type != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED && type != WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED &&
         uri.find('#') != std::string_view::npos && without_fragment(uri) == without_fragment(current);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  if (allowed(*static_cast<Guard*>(data), view, webkit_navigation_policy_decision_get_navigation_action(nav)))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void drop_notice(WebKitWebView* view, Guard& guard) {
  if (guard.notice == nullptr) return;
  webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view), guard.notice);
  webkit_user_script_unref(guard.notice);
  guard.notice = nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& guard = *static_cast<Guard*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guard.host_load = false;
  // The recovered page has its notice; a later reload of its own must not see it again.
  drop_notice(view, guard);
}

void give_up(Guard& guard, WebKitWebView* view, const char* why) {
  GtkWidget* label =
      gtk_label_new((std::string("Quillberry's page stopped again right after it was reopened (") + why +
                     "), so it was not reopened once more. Notes and drafts kept on this device are safe. Close "
                     "Quillberry and start it again.")
                        .c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  // The view stays alive (the test driver and the bridge hold it); it only leaves the window.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(guard.window), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(guard.window), label);
  gtk_widget_show(label);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& guard = *static_cast<Guard*>(data);
  // Only WebKit ends it by API when we ask, and we never do.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
  const auto now = Clock::now();
  while (!guard.restarts.empty() && now - guard.restarts.front() > kRestartWindow) guard.restarts.pop_front();
  if (guard.restarts.size() >= kMaxRestarts) {
    give_up(guard, view, memory ? "it ran out of memory" : "it crashed");
    return;
  }
  guard.restarts.push_back(now);

  drop_notice(view, guard);
  const Json notice{{"reason", memory ? "memory" : "crashed"}};
  // The console line reaches a terminal only in automation runs (the test driver's log).
  const std::string script = "Object.defineProperty(window, '__shellRecovered', { value: Object.freeze(" +
                             to_json_text(notice) +
                             ") });\nconsole.info('Quillberry: the page was opened again after its web process ' + " +
                             "(window.__shellRecovered.reason === 'memory' ? 'ran out of memory' : 'crashed'));";
  guard.notice = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), guard.notice);
  load_start_page(view);
}

}  // namespace

void install_view_guard(WebKitWebView* view, GtkWidget* window, const char* start_page) {
  auto* guard = new Guard;
  guard->start_page = start_page;
  guard->window = window;
  g_object_set_data_full(G_OBJECT(view), "quillberry-guard", guard, [](gpointer p) {
    auto* g = static_cast<Guard*>(p);
    if (g->notice != nullptr) webkit_user_script_unref(g->notice);
    delete g;
  });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), guard);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), guard);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), guard);
}

void load_start_page(WebKitWebView* view) {
  Guard* guard = guard_of(view);
  guard->host_load = true;
  webkit_web_view_load_uri(view, guard->start_page.c_str());
}
