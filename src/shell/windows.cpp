#include "shell/app_shell.hpp"

#include "shell/bridge_script.hpp"

namespace zembra::shell {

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

}  // namespace zembra::shell
