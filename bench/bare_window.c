/* The floor for the start-up and typing benchmarks: one GtkWindow with one WebKitWebView, with
 * the console written to stdout and the script file named by argv[1] injected at document end, as
 * the program does. It shows a static page from memory over a custom scheme, or, given a folder
 * as argv[2], that folder's files (bare://localhost/<name>, the page itself at index.html). */
#include <string.h>
#include <webkit2/webkit2.h>

/* The charset is declared in the page because it is sent as plain text/html with no charset, and
   the ellipsis in it is not ASCII. */
static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>Bare</title></head>"
    "<body><div id=\"root\">Loading…</div></body></html>";

static const char* folder;

static const char* type_of(const char* path) {
  if (g_str_has_suffix(path, ".html")) return "text/html";
  if (g_str_has_suffix(path, ".js")) return "text/javascript";
  if (g_str_has_suffix(path, ".css")) return "text/css";
  return "application/octet-stream";
}

static void serve_file(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  /* The path starts with a slash and g_build_filename keeps a single separator at the join: folder
     /tmp/ui/ and path /index.html give /tmp/ui/index.html. An empty path gives the folder itself,
     which cannot be read as a file and ends as not found. */
  gchar* file = g_build_filename(folder, path && *path ? path : "/", NULL);
  gchar* contents = NULL;
  gsize length = 0;
  /* The test for two dots comes first, so such a path is refused before the disk is read; it also
     turns away a name like a..b.js. */
  if (strstr(path ? path : "", "..") || !g_file_get_contents(file, &contents, &length, NULL)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  /* The stream takes over contents and releases it with g_free, so only file is freed here. */
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, length, type_of(path));
  g_object_unref(stream);
  g_free(file);
}

static void serve(WebKitURISchemeRequest* request, G_GNUC_UNUSED gpointer data) {
  if (folder) {
    serve_file(request);
    return;
  }
  /* kPage is static, so the stream borrows it and needs no free function. The size leaves out the
     terminating zero byte. */
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  /* Takes GTK's own options out of argv, so it must run before argv[1] and argv[2] are read. */
  if (!gtk_init_check(&argc, &argv)) return 101;
  if (argc > 2) folder = argv[2];
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bare");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  gchar* source = NULL;
  if (argc > 1 && g_file_get_contents(argv[1], &source, NULL, NULL)) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                                      NULL, NULL);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_free(source);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  /* The context and the content manager can be set only while the view is constructed, hence
     g_object_new with properties. */
  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                 "user-content-manager", ucm, "settings", settings, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 880);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
