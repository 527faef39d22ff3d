#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_config.hpp"
#include "app/app_state.hpp"
#include "app/assets.hpp"
#include "app/dispatch.hpp"
#include "lib/deflate.hpp"
#include "app/startup.hpp"
#include "shell/bridge_script.hpp"

namespace zembra::shell {
namespace {

constexpr char kScheme[] = "zembra";
constexpr std::string_view kOrigin = "zembra://localhost";
constexpr char kBridgeHandler[] = "zembra";
constexpr char kBridgeWorld[] = "zembra-bridge";
// Answers larger than this go by a one-shot fetch from the scheme instead of inline.
constexpr std::size_t kInlineAnswerLimit = 1024 * 1024;
// A handed-over answer the page never fetched is dropped after this long.
constexpr guint kHandOverLifetimeMs = 60000;
constexpr std::string_view kHandOverPath = "/__answer/";
// After its first read, an answer stays this long for a second read, then goes.
constexpr guint kHandOverGraceMs = 5000;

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

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/';
}

// Subframes may show generated content; the page's policy decides what it may hold.
bool is_frame_content_uri(std::string_view uri) {
  return uri == "about:blank" || uri == "about:srcdoc" || uri.starts_with("blob:") ||
         uri.starts_with("data:");
}

// A JavaScript string literal holding `text` (JSON strings are valid JavaScript).
std::string js_string(std::string_view text) { return Json(std::string(text)).dump(); }

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string all = s.str();
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

struct Window {
  std::string label;
  GtkWidget* widget = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
  bool closing = false;
};

class AppShell;

// A window showing a provider's sign-in pages: an outside page without the command bridge.
struct SignInWindow {
  AppShell* shell = nullptr;
  std::string label;
  GtkWidget* widget = nullptr;  // owned by GTK until destroyed
  SignInHandlers handlers;
};

class AppShell final : public ShellHost {
 public:
  AppShell(ApplicationContext ctx, const ShellOptions& options)
      : ctx_(std::move(ctx)), options_(options), app_{ctx_, *this, runtime_, {}} {}

  void build();
  [[noreturn]] void run_event_loop();

  // ShellHost
  void post(std::move_only_function<void()> fn) override;
  void emit(std::string_view event, const OrderedJson& payload) override;
  void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override;
  std::vector<std::string> window_labels() override;
  Status create_window(const WebviewWindowOptions& options) override;
  Status close_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status set_window_title(std::string_view label, std::string_view title) override;
  Status set_zoom(std::string_view label, double factor) override;
  Status open_sign_in_window(const SignInWindowOptions& options, SignInHandlers handlers) override;
  void destroy_sign_in_window(std::string_view label) override;
  void open_dialog(std::string_view parent_label, OpenDialogOptions options,
                   std::move_only_function<void(std::optional<std::string>)> done) override;
  void save_dialog(std::string_view parent_label, SaveDialogOptions options,
                   std::move_only_function<void(std::optional<std::string>)> done) override;
  void message_dialog(std::string_view parent_label, MessageDialogOptions options,
                      std::move_only_function<void(bool)> done) override;
  Status open_url(std::string_view url) override;
  Status reveal_items(const std::vector<std::string>& paths) override;
  void restart() override;
  std::string shell_version() override;

 private:
  Window& add_window(const std::string& label, const std::string& title, double width,
                     double height, std::optional<double> min_width,
                     std::optional<double> min_height, const std::string& url);
  void exit(int code);
  void begin_close(Window& w);
  void finish_close(const std::string& label);
  void deliver(Window& w, const std::string& event_json);
  void on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply);
  gboolean on_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  Window* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  GtkWindow* parent_of(std::string_view label) {
    Window* w = find(label);
    return w ? GTK_WINDOW(w->widget) : nullptr;
  }

  // Keeps `packed` (a compressed answer) for one fetch of kHandOverPath + the returned token.
  std::string hand_over(std::shared_ptr<const std::string> packed);
  // Drops the handed-over answer `token` after `ms`.
  void expire_hand_over(const std::string& token, guint ms);

  ApplicationContext ctx_;
  ShellOptions options_;
  std::map<std::string, std::shared_ptr<const std::string>> handed_over_;  // UI loop only
  Runtime runtime_;
  AppHandle app_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::map<std::string, std::unique_ptr<SignInWindow>> sign_in_windows_;
  std::unique_ptr<AppState> state_;
  int exit_code_ = 0;
  bool restart_ = false;
};

void AppShell::build() {
  web_context_ = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &AppShell::serve_scheme, this,
                                         nullptr);
  // A secure context: the page needs crypto.subtle and crypto.randomUUID.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context_), kScheme);

  for (const WindowConfig& w : ctx_.config.windows)
    if (w.create) add_window(w.label, w.title, w.width, w.height, w.min_width, w.min_height, w.url);

  auto state = setup_app(ctx_.config);
  if (!state) fatal("error while setting up Zembra: " + state.error());
  state_ = std::move(*state);
  app_.state = state_.get();
}

Window& AppShell::add_window(const std::string& label, const std::string& title, double width,
                             double height, std::optional<double> min_width,
                             std::optional<double> min_height, const std::string& url) {
  auto w = std::make_unique<Window>();
  w->label = label;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_object_set_data_full(G_OBJECT(ucm), "zembra-label", g_strdup(label.c_str()), g_free);
  const char* own_pages[] = {"zembra://localhost/*", nullptr};
  // The label is known to the page before its scripts run.
  std::string label_script = "Object.defineProperty(globalThis, '__ZEMBRA_WINDOW__', "
                             "{ value: Object.freeze({ label: " + js_string(label) + " }) });";
  WebKitUserScript* label_user_script = webkit_user_script_new(
      label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(ucm, label_user_script);
  webkit_user_script_unref(label_user_script);
  // The command handler lives in a script world of its own, injected into the top frame of
  // the application's pages only: no frame and no other page can reach it.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler,
                                                                         kBridgeWorld);
  g_signal_connect(ucm, "script-message-with-reply-received::zembra",
                   G_CALLBACK(+[](WebKitUserContentManager* m, JSCValue* v,
                                  WebKitScriptMessageReply* r, gpointer self) -> gboolean {
                     static_cast<AppShell*>(self)->on_message(m, v, r);
                     return TRUE;
                   }),
                   this);
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, own_pages, nullptr);
  webkit_user_content_manager_add_script(ucm, bridge);
  webkit_user_script_unref(bridge);
  if (!options_.test_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(
        options_.test_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              options_.console_to_stdout);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", ucm, "settings", settings,
                                         nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                  WebKitPolicyDecisionType t, gpointer self) -> gboolean {
                     return static_cast<AppShell*>(self)->on_policy(d, t);
                   }),
                   this);

  w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->widget);
  gtk_window_set_title(win, title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(width), static_cast<int>(height));
  if (min_width || min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(min_width.value_or(0));
    hints.min_height = static_cast<int>(min_height.value_or(0));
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

  g_object_set_data_full(G_OBJECT(w->widget), "zembra-label", g_strdup(label.c_str()), g_free);
  g_signal_connect(w->widget, "delete-event", G_CALLBACK(&AppShell::on_delete), this);
  g_signal_connect(w->widget, "destroy", G_CALLBACK(&AppShell::on_destroy), this);

  std::string uri = std::string(kOrigin) + "/" + (url.starts_with('/') ? url.substr(1) : url);
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show_all(w->widget);
  Window& ref = *w;
  windows_[label] = std::move(w);
  return ref;
}

void AppShell::on_message(WebKitUserContentManager* ucm, JSCValue* value,
                          WebKitScriptMessageReply* reply) {
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(ucm), "zembra-label"));
  Window* w = label ? find(label) : nullptr;
  const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
  bool local = uri && is_app_uri(uri);

  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  // Replies are built in the message's own context and answered on the UI loop only.
  PendingReply pending{webkit_script_message_reply_ref(reply),
                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  auto finish = [this, pending](Answer a) {
    post([pending, a = std::move(a)] {
      if (a.ok) {
        JSCValue* v = jsc_value_new_string(pending.context, a.payload.c_str());
        webkit_script_message_reply_return_value(pending.reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(pending.reply, a.payload.c_str());
      }
      webkit_script_message_reply_unref(pending.reply);
      g_object_unref(pending.context);
    });
  };
  AnswerSink sink = [this, finish](Answer a) mutable {
    if (!a.ok || a.payload.size() <= kInlineAnswerLimit) return finish(std::move(a));
    // A large answer is fetched by the page from our scheme instead: building it as a reply
    // value would hold the UI thread for seconds. The scheme feeds the page in small pieces
    // on the UI thread, so the text goes compressed, and is compressed off that thread.
    app_.runtime.spawn_blocking([this, finish, text = std::move(a.payload)]() mutable {
      std::shared_ptr<const std::string> packed;
      try {
        packed = std::make_shared<const std::string>(deflate_raw(text));
      } catch (const std::exception& e) {
        return finish({false, std::string("The answer could not be prepared: ") + e.what()});
      }
      std::string().swap(text);
      post([this, finish, packed]() mutable { finish({true, "\x01" + hand_over(packed)}); });
    });
  };

  Json message;
  if (jsc_value_is_string(value)) {
    GString_ text(jsc_value_to_string(value));
    message = Json::parse(text.get(), nullptr, false);
  }
  std::string name = message.is_object() && message.contains("cmd") && message["cmd"].is_string()
                         ? message["cmd"].get<std::string>()
                         : std::string();
  Invocation inv{name, message.is_object() && message.contains("args") ? message["args"] : Json(),
                 label ? label : "", Responder(name, std::move(sink))};
  if (name.empty()) return inv.responder.reject("Malformed command call");
  if (!w || !local)
    return inv.responder.reject("Commands are only available to the application's own pages");
  dispatch(app_, std::move(inv), local);
}

gboolean AppShell::on_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(uri) || is_frame_content_uri(uri))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Pages never leave the application; a link the user followed opens outside it.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) &&
      check_open_url(ctx_.permissions, uri, std::nullopt))
    open_url(uri);
  return TRUE;
}

std::string AppShell::hand_over(std::shared_ptr<const std::string> packed) {
  std::random_device random;
  char token[33];
  std::snprintf(token, sizeof token, "%08x%08x%08x%08x", random(), random(), random(), random());
  handed_over_[token] = std::move(packed);
  expire_hand_over(token, kHandOverLifetimeMs);
  return token;
}

void AppShell::expire_hand_over(const std::string& token, guint ms) {
  struct Expiry {
    AppShell* shell;
    std::string token;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* e = static_cast<Expiry*>(data);
        e->shell->handed_over_.erase(e->token);
        return G_SOURCE_REMOVE;
      },
      new Expiry{this, token}, [](gpointer data) { delete static_cast<Expiry*>(data); });
}

void fail_request(WebKitURISchemeRequest* request, const std::string& text);
// Answers `request` with `bytes` (taken over).
void finish_request(WebKitURISchemeRequest* request, GBytes* bytes, std::string_view content_type,
                    const std::optional<std::string>& policy,
                    std::optional<std::string_view> cache_control);

void AppShell::serve_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view request_path = path ? path : "";
  if (request_path.starts_with(kHandOverPath)) {
    auto it = shell->handed_over_.find(std::string(request_path.substr(kHandOverPath.size())));
    if (it == shell->handed_over_.end()) return fail_request(request, "Not found");
    // Kept a little longer, so the page can read it again when its worker failed.
    shell->expire_hand_over(it->first, kHandOverGraceMs);
    auto* keep = new std::shared_ptr<const std::string>(it->second);
    GBytes* bytes = g_bytes_new_with_free_func(
        (*keep)->data(), (*keep)->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, keep);
    return finish_request(request, bytes, "application/octet-stream", std::nullopt,
                          "no-store");
  }

  const auto& csp = shell->ctx_.config.csp;
  Result<ServedAsset> served = serve_asset(
      *shell->ctx_.assets, request_path, csp ? std::optional<std::string_view>(*csp) : std::nullopt);
  if (!served) return fail_request(request, served.error());
  auto* body = new std::vector<std::uint8_t>(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  finish_request(request, bytes, served->content_type, served->policy, std::nullopt);
}

void fail_request(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_request(WebKitURISchemeRequest* request, GBytes* bytes, std::string_view content_type,
                    const std::optional<std::string>& policy,
                    std::optional<std::string_view> cache_control) {
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  if (cache_control)
    soup_message_headers_append(headers, "Cache-Control", std::string(*cache_control).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void AppShell::post(std::move_only_function<void()> fn) {
  using Fn = std::move_only_function<void()>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // An exception must not unwind into GLib's C frames; that would end the program.
        try {
          (*static_cast<Fn*>(data))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "zembra: a task on the UI loop failed: %s\n", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
}

void AppShell::deliver(Window& w, const std::string& event_json) {
  std::string script = "globalThis.__zembraDeliver && __zembraDeliver(" + js_string(event_json) + ")";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                      nullptr, nullptr);
}

void AppShell::emit(std::string_view event, const OrderedJson& payload) {
  std::string text = OrderedJson{{"event", event}, {"payload", payload}}.dump(
      -1, ' ', false, OrderedJson::error_handler_t::replace);
  post([this, text = std::move(text)] {
    for (auto& [label, w] : windows_) deliver(*w, text);
  });
}

void AppShell::emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) {
  std::string text = OrderedJson{{"event", event}, {"payload", payload}}.dump(
      -1, ' ', false, OrderedJson::error_handler_t::replace);
  post([this, label = std::string(label), text = std::move(text)] {
    if (Window* w = find(label)) deliver(*w, text);
  });
}

std::vector<std::string> AppShell::window_labels() {
  std::vector<std::string> labels;
  for (auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

Status AppShell::open_sign_in_window(const SignInWindowOptions& o, SignInHandlers handlers) {
  if (windows_.contains(o.label) || sign_in_windows_.contains(o.label))
    return std::unexpected("A window labelled \"" + o.label + "\" already exists");
  auto s = std::make_unique<SignInWindow>(SignInWindow{this, o.label, nullptr, std::move(handlers)});

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Its own content manager: none of the application's scripts or handlers.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", ucm, "settings", settings,
                                            nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  // Every navigation, server redirects included, is shown to the handler first.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                  WebKitPolicyDecisionType t, gpointer data) -> gboolean {
                     if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         t != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                       return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(d));
                     const char* uri =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     auto* w = static_cast<SignInWindow*>(data);
                     if (!uri || !w->handlers.on_navigation || !w->handlers.on_navigation(uri))
                       return FALSE;
                     webkit_policy_decision_ignore(d);
                     return TRUE;
                   }),
                   s.get());

  s->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(s->widget);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(o.width), static_cast<int>(o.height));
  gtk_container_add(GTK_CONTAINER(s->widget), GTK_WIDGET(view));
  g_signal_connect(s->widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<SignInWindow*>(data);
                     std::function<void()> destroyed = std::move(w->handlers.on_destroyed);
                     w->shell->sign_in_windows_.erase(w->label);  // `w` is gone from here on
                     if (destroyed) destroyed();
                   }),
                   s.get());
  gtk_widget_show_all(s->widget);
  webkit_web_view_load_uri(view, o.url.c_str());
  sign_in_windows_[o.label] = std::move(s);
  return {};
}

void AppShell::destroy_sign_in_window(std::string_view label) {
  auto it = sign_in_windows_.find(std::string(label));
  if (it != sign_in_windows_.end() && it->second->widget) gtk_widget_destroy(it->second->widget);
}

Status AppShell::create_window(const WebviewWindowOptions& o) {
  if (find(o.label)) return std::unexpected("A window labelled \"" + o.label + "\" already exists");
  add_window(o.label, o.title, o.width, o.height, o.min_width, o.min_height, o.url);
  return {};
}

Status AppShell::close_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected("No window labelled \"" + std::string(label) + "\"");
  // Closing from the page goes the way a user's close does, flush of "main" included.
  if (w->label == "main") {
    if (!w->closing) begin_close(*w);
  } else {
    gtk_widget_destroy(w->widget);
  }
  return {};
}

Status AppShell::focus_window(std::string_view label) {
  GtkWindow* w = parent_of(label);
  if (!w) return std::unexpected("No window labelled \"" + std::string(label) + "\"");
  gtk_window_present(w);
  return {};
}

Status AppShell::unminimize_window(std::string_view label) {
  GtkWindow* w = parent_of(label);
  if (!w) return std::unexpected("No window labelled \"" + std::string(label) + "\"");
  gtk_window_deiconify(w);
  return {};
}

Status AppShell::set_window_title(std::string_view label, std::string_view title) {
  GtkWindow* w = parent_of(label);
  if (!w) return std::unexpected("No window labelled \"" + std::string(label) + "\"");
  gtk_window_set_title(w, std::string(title).c_str());
  return {};
}

Status AppShell::set_zoom(std::string_view label, double factor) {
  Window* w = find(label);
  if (!w) return std::unexpected("No window labelled \"" + std::string(label) + "\"");
  webkit_web_view_set_zoom_level(w->view, factor);
  return {};
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

using PathDone = std::move_only_function<void(std::optional<std::string>)>;

void run_file_chooser(GtkFileChooserNative* dialog, PathDone done) {
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        PathDone& done = *static_cast<PathDone*>(data);
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          GString_ file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
          if (file) path = file.get();
        }
        if (done) std::exchange(done, nullptr)(std::move(path));
        g_object_unref(d);
      }),
      new PathDone(std::move(done)),
      [](gpointer data, GClosure*) { delete static_cast<PathDone*>(data); }, G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void AppShell::open_dialog(std::string_view parent_label, OpenDialogOptions options,
                           PathDone done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.empty() ? "Open" : options.title.c_str(), parent_of(parent_label),
      GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  add_filters(GTK_FILE_CHOOSER(dialog), options.filters);
  if (options.default_path) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), options.default_path->c_str());
  run_file_chooser(dialog, std::move(done));
}

void AppShell::save_dialog(std::string_view parent_label, SaveDialogOptions options,
                           PathDone done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.empty() ? "Save" : options.title.c_str(), parent_of(parent_label),
      GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options.filters);
  if (options.default_path) {
    std::string proposed = *options.default_path;
    if (g_path_is_absolute(proposed.c_str())) {
      GString_ dir(g_path_get_dirname(proposed.c_str()));
      GString_ base(g_path_get_basename(proposed.c_str()));
      gtk_file_chooser_set_current_folder(chooser, dir.get());
      gtk_file_chooser_set_current_name(chooser, base.get());
    } else {
      gtk_file_chooser_set_current_name(chooser, proposed.c_str());
    }
  }
  run_file_chooser(dialog, std::move(done));
}

void AppShell::message_dialog(std::string_view parent_label, MessageDialogOptions options,
                              std::move_only_function<void(bool)> done) {
  GtkMessageType type = options.kind == "warning" ? GTK_MESSAGE_WARNING
                        : options.kind == "error" ? GTK_MESSAGE_ERROR
                                                  : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(parent_label), GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  if (options.cancel_label)
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
  using BoolDone = std::move_only_function<void(bool)>;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        BoolDone& done = *static_cast<BoolDone*>(data);
        if (done) std::exchange(done, nullptr)(response == GTK_RESPONSE_ACCEPT);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new BoolDone(std::move(done)),
      [](gpointer data, GClosure*) { delete static_cast<BoolDone*>(data); }, G_CONNECT_DEFAULT);
  gtk_widget_show_all(dialog);
}

Status AppShell::open_url(std::string_view url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) return {};
  std::string text = "Could not open " + std::string(url) + ": " + error->message;
  g_error_free(error);
  return std::unexpected(text);
}

Status AppShell::reveal_items(const std::vector<std::string>& paths) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& p : paths) {
    GObjectPtr<GFile> file(g_file_new_for_path(p.c_str()));
    if (!g_file_query_exists(file.get(), nullptr)) {
      g_variant_builder_clear(&uris);
      return std::unexpected("Could not reveal " + p + ": No such file or directory");
    }
    GString_ uri(g_file_get_uri(file.get()));
    g_variant_builder_add(&uris, "s", uri.get());
  }
  // The file manager's own interface selects the files; without one, open their folder.
  std::string folder = GString_(g_path_get_dirname(paths.front().c_str())).get();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return open_url(GString_(g_filename_to_uri(folder.c_str(), nullptr, nullptr)).get());
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
        } else {
          g_error_free(error);
          GString_ uri(g_filename_to_uri(folder->c_str(), nullptr, nullptr));
          if (uri) g_app_info_launch_default_for_uri(uri.get(), nullptr, nullptr);
        }
      },
      new std::string(folder));
  g_object_unref(bus);
  return {};
}

void AppShell::restart() {
  restart_ = true;
  exit(0);
}

std::string AppShell::shell_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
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
  shell->emit("window-destroyed", Json{{"label", label}});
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
  while (!sign_in_windows_.empty()) gtk_widget_destroy(sign_in_windows_.begin()->second->widget);
  while (!windows_.empty()) {
    GtkWidget* widget = windows_.begin()->second->widget;
    windows_.erase(windows_.begin());
    gtk_widget_destroy(widget);
  }
  std::fflush(stdout);
  if (restart_) {
    std::vector<std::string> args = own_command_line();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "Zembra could not restart itself\n");
  }
  std::_Exit(exit_code_);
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
