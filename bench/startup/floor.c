/* The floor for the start-up benchmark: a bare WebKitGTK 4.1 window that loads a blank page
 * from a custom scheme, with the same automation hook as the app so both are started and
 * observed the same way. */
#include <string.h>
#include <webkit2/webkit2.h>

/* The script marks the root element with data-ready="1", so an observer can tell the page has
   loaded and run. */
static const char kPage[] =
    "<!doctype html><title>floor</title><script>document.documentElement.dataset.ready='1'</script>";

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  /* The length leaves out the array's terminating NUL; the array is static, so no destroy function
     is given for the data. */
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

/* Any automation request for a new view gets this window's only view, so the session drives the
   one already shown. */
static WebKitWebView* create_view(WebKitAutomationSession* session, gpointer view) {
  (void)session;
  return view;
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer view) {
  (void)context;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Floor");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_view), view);
}

int main(int argc, char** argv) {
  /* Only the first argument is looked at, and it is read before gtk_init_check may take GTK's own
     options out of argv. */
  gboolean automation = argc > 1 && strcmp(argv[1], "--automation") == 0;
  if (!gtk_init_check(&argc, &argv)) return 1;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
  GtkWidget* view =
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", automation, NULL);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), view);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 680);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  /* The view's "close" signal (window.close() or the automation session ending) destroys the
     window, whose "destroy" quits the main loop. */
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
