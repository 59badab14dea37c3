#include "app/closing.hpp"

#include <glib-unix.h>

#include <csignal>
#include <optional>
#include <vector>

namespace {

enum class Reason { Window, Signal, Session };

const char* reason_name(Reason reason) {
  switch (reason) {
    case Reason::Window:
      return "window";
    case Reason::Signal:
      return "signal";
    case Reason::Session:
      break;
  }
  return "session";
}

// Runs in the page. Listeners hand their work to waitUntil; a listener that throws must not
// keep the others from saving, and a promise that rejects still counts as answered. A
// listener that holds an edit it could neither send nor keep on the disk calls keepOpen
// (before its promise settles) to have the window's close taken back, so the user hears it.
constexpr const char* kAskPage =
    "const waits = [];\n"
    "let stay = false;\n"
    "const detail = Object.freeze({ reason, waitUntil: (p) => { waits.push(Promise.resolve(p)); },\n"
    "                               keepOpen: () => { stay = true; } });\n"
    "window.dispatchEvent(new CustomEvent('shell:closing', { detail }));\n"
    "await Promise.allSettled(waits);\n"
    "return stay;";

}  // namespace

class Closing : public std::enable_shared_from_this<Closing> {
 public:
  Closing(GtkApplication* app, GtkWindow* window, WebKitWebView* view) : app_(app), window_(window), view_(view) {}
  ~Closing();
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

  void connect();
  void request_close(Reason reason);
  void session_ending();
  bool take_back();

 private:
  // One question to the page. It completes once: on the page's answer or at the deadline,
  // whichever comes first. The script call keeps a reference until WebKit calls back.
  struct Ask {
    std::weak_ptr<Closing> owner;
    Reason reason;
    GCancellable* cancel = g_cancellable_new();
    guint deadline = 0;
    bool done = false;
    bool stay = false;  // the page asked to keep the window (a close by the window only)
    ~Ask() { g_object_unref(cancel); }
  };

  std::shared_ptr<Ask> ask_page(Reason reason);
  void answered(const std::shared_ptr<Ask>& ask);
  void end();

  GtkApplication* app_;
  GtkWindow* window_;
  WebKitWebView* view_;
  std::optional<Reason> closing_;
  bool ended_ = false;
  std::shared_ptr<Ask> close_ask_;
  guint inhibit_cookie_ = 0;
  std::vector<guint> sources_;
  gulong query_end_handler_ = 0;
};

Closing::~Closing() {
  for (guint id : sources_) g_source_remove(id);
  if (query_end_handler_ != 0) g_signal_handler_disconnect(app_, query_end_handler_);
  if (close_ask_ && close_ask_->deadline != 0) g_source_remove(close_ask_->deadline);
}

void Closing::connect() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Closing*>(self)->request_close(Reason::Window);
                     return TRUE;  // the window goes once the page has answered
                   }),
                   this);
  // window.close() in the page, or the test driver ending its session.
  g_signal_connect_swapped(
      view_, "close", G_CALLBACK(+[](gpointer self) { static_cast<Closing*>(self)->request_close(Reason::Window); }),
      this);
  // SIGTERM comes from the session's end (systemd stops the session's processes) and from
  // kill; SIGHUP when the terminal that started us goes away; SIGINT is Ctrl+C there.
  for (int signum : {SIGTERM, SIGHUP, SIGINT}) {
    sources_.push_back(g_unix_signal_add(
        signum,
        +[](gpointer self) -> gboolean {
          static_cast<Closing*>(self)->request_close(Reason::Signal);
          return G_SOURCE_CONTINUE;  // a second signal ends at once
        },
        this));
  }
  query_end_handler_ = g_signal_connect_swapped(
      app_, "query-end", G_CALLBACK(+[](gpointer self) { static_cast<Closing*>(self)->session_ending(); }), this);
}

void Closing::request_close(Reason reason) {
  if (ended_) return;
  if (closing_) {
    // Whoever sends a second termination signal means it.
    if (reason == Reason::Signal) end();
    return;
  }
  closing_ = reason;
  // The window goes at once, as any window does; the process stays only while the page saves.
  gtk_widget_hide(GTK_WIDGET(window_));
  close_ask_ = ask_page(reason);
}

void Closing::session_ending() {
  if (ended_ || closing_ || inhibit_cookie_ != 0) return;
  // The logout waits while the page saves; the session manager names the reason to the user.
  inhibit_cookie_ = gtk_application_inhibit(app_, window_, GTK_APPLICATION_INHIBIT_LOGOUT, "Saving your notes");
  ask_page(Reason::Session);
}

bool Closing::take_back() {
  if (ended_) return false;
  if (!closing_) return true;
  if (*closing_ != Reason::Window) return false;
  closing_.reset();
  if (close_ask_) {
    close_ask_->done = true;
    if (close_ask_->deadline != 0) g_source_remove(close_ask_->deadline);
    close_ask_->deadline = 0;
    g_cancellable_cancel(close_ask_->cancel);
    close_ask_.reset();
  }
  gtk_widget_show(GTK_WIDGET(window_));
  return true;
}

std::shared_ptr<Closing::Ask> Closing::ask_page(Reason reason) {
  auto ask = std::make_shared<Ask>();
  ask->owner = weak_from_this();
  ask->reason = reason;

  auto* deadline_ref = new std::shared_ptr<Ask>(ask);
  ask->deadline = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kCloseDeadline.count()),
      +[](gpointer data) -> gboolean {
        auto& a = *static_cast<std::shared_ptr<Ask>*>(data);
        a->deadline = 0;
        // Nothing more is expected from the page; its late answer is dropped.
        g_cancellable_cancel(a->cancel);
        if (auto self = a->owner.lock()) self->answered(a);
        return G_SOURCE_REMOVE;
      },
      deadline_ref, +[](gpointer data) { delete static_cast<std::shared_ptr<Ask>*>(data); });

  // The reason travels as an argument, not spliced into the script.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "reason", "s", reason_name(reason));
  webkit_web_view_call_async_javascript_function(
      view_, kAskPage, -1, g_variant_dict_end(&args), nullptr, nullptr, ask->cancel,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Ask>> a(static_cast<std::shared_ptr<Ask>*>(data));
        // A page that threw, was not loaded yet or has died answers too: there is nothing
        // more to wait for.
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) {
          (*a)->stay = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
          g_object_unref(value);
        }
        if ((*a)->deadline != 0) {
          g_source_remove((*a)->deadline);
          (*a)->deadline = 0;
        }
        if (auto self = (*a)->owner.lock()) self->answered(*a);
      },
      new std::shared_ptr<Ask>(ask));
  return ask;
}

void Closing::answered(const std::shared_ptr<Ask>& ask) {
  if (ask->done) return;
  ask->done = true;
  if (ask->reason == Reason::Session) {
    if (inhibit_cookie_ != 0) gtk_application_uninhibit(app_, inhibit_cookie_);
    inhibit_cookie_ = 0;
    return;
  }
  if (!closing_ || ask != close_ask_) return;
  if (ask->stay && *closing_ == Reason::Window)
    take_back();
  else
    end();
}

void Closing::end() {
  if (ended_) return;
  ended_ = true;
  if (inhibit_cookie_ != 0) gtk_application_uninhibit(app_, inhibit_cookie_);
  inhibit_cookie_ = 0;
  // The application's main loop ends with its last window.
  gtk_widget_destroy(GTK_WIDGET(window_));
}

std::shared_ptr<Closing> install_closing(GtkApplication* app, GtkWindow* window, WebKitWebView* view) {
  auto closing = std::make_shared<Closing>(app, window, view);
  closing->connect();
  return closing;
}

bool take_back_close(Closing& closing) { return closing.take_back(); }

void end_program(Closing& closing) { closing.request_close(Reason::Signal); }
