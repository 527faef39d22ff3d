#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/app_config.hpp"
#include "lib/app_state.hpp"
#include "lib/assets.hpp"
#include "lib/startup.hpp"

namespace zembra::shell {
namespace {

constexpr char kScheme[] = "zembra";
constexpr char kOrigin[] = "zembra://localhost";
// How long the page may take to write what it has not yet stored before "main" goes.
constexpr guint kFlushTimeoutMs = 1000;

[[noreturn]] void fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(kExitFatal);
}

struct GObjectDeleter {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct Window {
  std::string label;
  GtkWidget* widget = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
  bool closing = false;
};

class AppShell {
 public:
  AppShell(ApplicationContext ctx, const ShellOptions& options)
      : ctx_(std::move(ctx)), options_(options) {}

  void build();
  [[noreturn]] void run_event_loop();

 private:
  void create_window(const WindowConfig& config);
  void exit(int code);
  void begin_close(Window& w);
  void finish_close(const std::string& label);

  static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  Window* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  ApplicationContext ctx_;
  ShellOptions options_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::unique_ptr<AppState> state_;
  int exit_code_ = 0;
};

void AppShell::build() {
  web_context_ = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &AppShell::serve_scheme, this,
                                         nullptr);
  // A secure context: the page needs crypto.subtle and crypto.randomUUID.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context_), kScheme);

  for (const WindowConfig& w : ctx_.config.windows)
    if (w.create) create_window(w);

  auto state = setup_app(ctx_.config);
  if (!state) fatal("error while setting up Zembra: " + state.error());
  state_ = std::move(*state);
}

void AppShell::create_window(const WindowConfig& config) {
  auto w = std::make_unique<Window>();
  w->label = config.label;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (!options_.test_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(
        options_.test_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              options_.console_to_stdout);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", ucm, "settings", settings,
                                         nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);

  w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->widget);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_window_set_resizable(win, config.resizable);
  if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (ctx_.default_window_icon) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (loader &&
        gdk_pixbuf_loader_write(loader.get(), ctx_.default_window_icon->data(),
                                ctx_.default_window_icon->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get()))
        gtk_window_set_icon(win, icon);
    }
  }
  gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));

  g_object_set_data_full(G_OBJECT(w->widget), "zembra-label", g_strdup(config.label.c_str()),
                         g_free);
  g_signal_connect(w->widget, "delete-event", G_CALLBACK(&AppShell::on_delete), this);
  g_signal_connect(w->widget, "destroy", G_CALLBACK(&AppShell::on_destroy), this);

  std::string uri = std::string(kOrigin) + "/" + config.url;
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show_all(w->widget);
  windows_[config.label] = std::move(w);
}

void AppShell::serve_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto& csp = shell->ctx_.config.csp;
  Result<ServedAsset> served =
      serve_asset(*shell->ctx_.assets, path ? path : "",
                  csp ? std::optional<std::string_view>(*csp) : std::nullopt);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  auto* body = new std::vector<std::uint8_t>(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  std::string_view type = served->content_type;
  std::string mime(type.substr(0, type.find(';')));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->policy)
    soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean AppShell::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "zembra-label"));
  Window* w = label ? shell->find(label) : nullptr;
  // Only "main" waits for the page: its going ends the program, and with it any
  // store write the page still holds back.
  if (!w || w->label != "main") return FALSE;
  if (!w->closing) shell->begin_close(*w);
  return TRUE;
}

struct CloseJob {
  AppShell* shell;
  std::string label;
};

void AppShell::begin_close(Window& w) {
  w.closing = true;
  // The page's shell layer may install `__zembraBeforeClose`, returning a promise that
  // settles once its pending writes are stored. Whichever comes first, its answer or the
  // time-out, lets the window go.
  static constexpr char kFlush[] =
      "if (typeof globalThis.__zembraBeforeClose === 'function')"
      " await globalThis.__zembraBeforeClose();"
      "return true;";
  webkit_web_view_call_async_javascript_function(
      w.view, kFlush, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<CloseJob> job(static_cast<CloseJob*>(data));
        job->shell->finish_close(job->label);
      },
      new CloseJob{this, w.label});
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kFlushTimeoutMs,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<CloseJob*>(data);
        job->shell->finish_close(job->label);
        return G_SOURCE_REMOVE;
      },
      new CloseJob{this, w.label}, [](gpointer data) { delete static_cast<CloseJob*>(data); });
}

void AppShell::finish_close(const std::string& label) {
  Window* w = find(label);
  if (w && w->closing && w->widget) gtk_widget_destroy(w->widget);
}

void AppShell::on_destroy(GtkWidget* widget, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  auto* label_ptr = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "zembra-label"));
  std::string label = label_ptr ? label_ptr : "";
  shell->windows_.erase(label);
  on_main_window_event(label, WindowEvent::Destroyed, [shell](int code) { shell->exit(code); });
}

void AppShell::exit(int code) {
  exit_code_ = code;
  gtk_main_quit();
}

void AppShell::run_event_loop() {
  gtk_main();
  on_run_event(RunEvent::Exit, state_.get());
  // Other windows go with "main"; destroying them here lets their web processes end cleanly.
  while (!windows_.empty()) {
    GtkWidget* widget = windows_.begin()->second->widget;
    windows_.erase(windows_.begin());
    gtk_widget_destroy(widget);
  }
  std::fflush(stdout);
  std::exit(exit_code_);
}

}  // namespace

void run(const ShellOptions& options) {
  WebAssetBundle assets = embedded_web_assets();
  Result<ApplicationContext> ctx = run_context_thread(
      [assets]() mutable { return build_generated_context(std::move(assets)); });
  if (!ctx) fatal(ctx.error());

  if (!gtk_init_check(nullptr, nullptr))
    fatal("error while building Zembra: cannot open the display");

  // The shell lives until the process ends.
  auto* shell = new AppShell(std::move(*ctx), options);
  shell->build();
  shell->run_event_loop();
}

}  // namespace zembra::shell
