#include "app/page_events.hpp"

#include <string>
#include <utility>
#include <vector>

namespace {

struct LinkUnderPointer {
  std::string url;
  bool editable = false;
};

// Events waiting for the page to load: its listeners exist once its scripts have run, which
// is before the load finishes. And whether the note frame has the keyboard, as the page said.
struct PageLoad {
  bool loaded = false;
  std::vector<std::pair<std::string, Json>> waiting;
  bool note_focused = false;
  // The last key press reported: a key WebKit's page leaves unhandled comes back through
  // GTK as the same event, and must not act twice (Ctrl+Z would undo two steps).
  guint32 key_time = 0;
  guint key_value = 0;
  guint key_state = 0;
};

// WebKit may report the load finished while the page's module has not run yet (the document
// still "interactive"); its listeners exist once the window's load event has fired.
constexpr const char* kDispatch =
    "const fire = () => window.dispatchEvent(new CustomEvent(name, { detail: JSON.parse(detail) }));\n"
    "if (document.readyState === 'complete') fire(); else window.addEventListener('load', fire, { once: true });";

void emit(WebKitWebView* view, const char* name, const Json& detail) {
  // Arguments travel as a dictionary, not spliced into the source, so no text of a note or
  // a link can change the script that runs.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", name);
  g_variant_dict_insert(&args, "detail", "s", to_json_text(detail).c_str());
  webkit_web_view_call_async_javascript_function(view, kDispatch, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* load = static_cast<PageLoad*>(data);
  if (event == WEBKIT_LOAD_STARTED) load->loaded = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  load->loaded = true;
  load->note_focused = false;
  for (auto& [name, detail] : std::exchange(load->waiting, {})) emit(view, name.c_str(), detail);
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  auto* seen = static_cast<PageLoad*>(g_object_get_data(G_OBJECT(widget), "quillberry-load"));
  if (seen != nullptr) {
    if (event->time == seen->key_time && event->keyval == seen->key_value && event->state == seen->key_state) {
      return FALSE;
    }
    seen->key_time = event->time;
    seen->key_value = event->keyval;
    seen->key_state = event->state;
  }
  const bool ctrl = event->state & GDK_CONTROL_MASK;
  const bool meta = event->state & (GDK_META_MASK | GDK_SUPER_MASK);
  const bool alt = event->state & GDK_MOD1_MASK;
  const bool tab = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab;
  std::string key;
  if (tab && !ctrl && !meta && !alt) {
    if (seen == nullptr || !seen->note_focused) return FALSE;
    emit(WEBKIT_WEB_VIEW(widget), "shell:key",
         Json{{"key", "Tab"},
              {"ctrlKey", false},
              {"metaKey", false},
              {"shiftKey", (event->state & GDK_SHIFT_MASK) != 0},
              {"altKey", false}});
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Escape) {
    key = "Escape";
  } else if (ctrl || meta) {
    const gunichar c = gdk_keyval_to_unicode(gdk_keyval_to_lower(event->keyval));
    if (c == 0 || !g_unichar_isgraph(c)) return FALSE;
    char utf8[8] = {};
    g_unichar_to_utf8(c, utf8);
    key = utf8;
  } else {
    return FALSE;
  }
  emit(WEBKIT_WEB_VIEW(widget), "shell:key",
       Json{{"key", key},
            {"ctrlKey", ctrl},
            {"metaKey", meta},
            {"shiftKey", (event->state & GDK_SHIFT_MASK) != 0},
            {"altKey", alt}});
  return FALSE;  // WebKit still handles the key; the page's own listeners see it where they run
}

void on_mouse_target(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
  auto* link = static_cast<LinkUnderPointer*>(data);
  const char* uri = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  link->url = uri ? uri : "";
  link->editable = webkit_hit_test_result_context_is_editable(hit);
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* link = static_cast<LinkUnderPointer*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY || link->url.empty()) return FALSE;
  const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
  emit(WEBKIT_WEB_VIEW(widget), "shell:link",
       Json{{"url", link->url},
            {"editable", link->editable},
            {"ctrlKey", (event->state & GDK_CONTROL_MASK) != 0},
            {"metaKey", (event->state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0},
            {"x", event->x / zoom},
            {"y", event->y / zoom}});
  return FALSE;
}

// Files dragged in from another program. WebKit puts a file dropped into an editable note
// in as a link to its path on this computer, and the page hears nothing of a drag over the
// note frame, so the shell tells it: the page then covers the note with a drop zone of its
// own. WebKit asks for the drag's data as soon as it enters the view; its answer passes
// here first. A drag that starts inside the window (a picture moved within a note) is no
// file from outside.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer) {
  if (gtk_drag_get_source_widget(context) != nullptr) return;
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  bool files = false;
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr && !files; ++uri) files = g_str_has_prefix(*uri, "file:");
  g_strfreev(uris);
  if (files) emit(WEBKIT_WEB_VIEW(widget), "shell:drag", Json{{"files", true}});
}

}  // namespace

void install_page_events(WebKitWebView* view) {
  auto* link = new LinkUnderPointer;
  g_object_set_data_full(G_OBJECT(view), "quillberry-link", link,
                         [](gpointer p) { delete static_cast<LinkUnderPointer*>(p); });
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(view, "mouse-target-changed", G_CALLBACK(on_mouse_target), link);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), link);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
  auto* load = new PageLoad;
  g_object_set_data_full(G_OBJECT(view), "quillberry-load", load, [](gpointer p) { delete static_cast<PageLoad*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), load);
}

void set_note_focused(WebKitWebView* view, bool focused) {
  if (auto* load = static_cast<PageLoad*>(g_object_get_data(G_OBJECT(view), "quillberry-load"))) {
    load->note_focused = focused;
  }
}

void send_page_event(WebKitWebView* view, const char* name, const Json& detail) {
  auto* load = static_cast<PageLoad*>(g_object_get_data(G_OBJECT(view), "quillberry-load"));
  if (load != nullptr && !load->loaded) {
    load->waiting.emplace_back(name, detail);
    return;
  }
  emit(view, name, detail);
}
