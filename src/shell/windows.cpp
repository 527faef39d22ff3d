#include "shell/app_shell.hpp"

#include <cstdio>

#include "oauth/sign_in.hpp"
#include "shell/bridge_script.hpp"
#include "shell/font_stack.hpp"
#include "shell/web_process_messages.hpp"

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
  // The font lists without the families this system lacks: the engine then looks up only
  // fonts that can be found when it lays the window out.
  const std::string& font_style = prepared_font_stack_style();
  WebKitUserStyleSheet* fonts = webkit_user_style_sheet_new(
      font_style.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_AUTHOR,
      own_pages, nullptr);
  webkit_user_content_manager_add_style_sheet(ucm, fonts);
  webkit_user_style_sheet_unref(fonts);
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
  g_signal_connect(w->view, "event", G_CALLBACK(&AppShell::on_first_input), this);
  w->tooltips = std::make_unique<TooltipFollower>(w->view);
  // Tests that print the pages' console also see when input begins to be dropped.
  std::function<void()> stalled;
  if (options_.console_to_stdout)
    stalled = [label] {
      std::printf("INPUT STALLED %s\n", label.c_str());
      std::fflush(stdout);
    };
  w->input = std::make_unique<InputOrder>(
      w->view,
      [this, label](int presses, int keys, HeldBehind behind) {
        emit_to(label, "input-dropped",
                OrderedJson{{"presses", presses},
                            {"keys", keys},
                            {"behind", behind == HeldBehind::Keys    ? "keys"
                                       : behind == HeldBehind::Click ? "click"
                                                                     : "nothing"}});
      },
      std::move(stalled));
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

bool SignInWindow::reaches_redirect(const char* uri) const {
  if (!uri) return false;
  auto target = http::parse_url(uri);
  return target && matches_redirect_uri(redirect, *target);
}

namespace {

// What a content blocker's compilation comes back to: the window may be gone by then.
struct PendingBlocker {
  AppShell* shell;
  std::string label;
};

}  // namespace

// WebKitGTK 2.50 does not say which frame a navigation decision is for (the frame name it
// offers is only a link's target), but it reports a failed or stopped load of the top frame
// alone in "load-failed". So no decision here counts as the sign-in: a server redirect to the
// redirect URI is refused (WebKit then fails the top frame's load with that URL; a frame's is
// dropped silently), any other navigation to it goes on to the window's content blocker,
// which stops it in every frame before a request is sent, and "load-failed" takes the top
// frame's. A new window is never the top frame.
gboolean AppShell::on_sign_in_policy(WebKitWebView*, WebKitPolicyDecision* d,
                                     WebKitPolicyDecisionType t, gpointer data) {
  auto* w = static_cast<SignInWindow*>(data);
  if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Only when the blocker let a load through: its answer is not shown, and only the top
    // frame's counts.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(d);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!w->reaches_redirect(uri)) return FALSE;
    webkit_policy_decision_ignore(d);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        w->handlers.on_navigation)
      w->handlers.on_navigation(uri);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!w->reaches_redirect(uri)) return FALSE;
  if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_is_redirect(action)) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  return FALSE;
}

gboolean AppShell::on_sign_in_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                          gpointer data) {
  auto* w = static_cast<SignInWindow*>(data);
  if (!w->reaches_redirect(uri) || !w->handlers.on_navigation) return FALSE;
  return w->handlers.on_navigation(uri);
}

void AppShell::on_sign_in_blocker(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingBlocker> pending(static_cast<PendingBlocker*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  auto it = pending->shell->sign_in_windows_.find(pending->label);
  if (it == pending->shell->sign_in_windows_.end()) {
    if (filter) webkit_user_content_filter_unref(filter);
    if (error) g_error_free(error);
    webkit_user_content_filter_store_remove(WEBKIT_USER_CONTENT_FILTER_STORE(store),
                                            pending->label.c_str(), nullptr, nullptr, nullptr);
    return;
  }
  SignInWindow& w = *it->second;
  if (!filter) {
    // Without the blocker a frame could load the redirect URI: the provider's page is not shown.
    std::string text = "Could not prepare the sign-in window: " + std::string(error->message);
    g_error_free(error);
    webkit_web_view_load_plain_text(w.view, text.c_str());
    return;
  }
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(w.view), filter);
  webkit_user_content_filter_unref(filter);
  webkit_web_view_load_uri(w.view, w.url.c_str());
}

void AppShell::show_sign_in_address(SignInWindow& w, const char* uri) {
  SignInAddress a = sign_in_address(uri ? uri : "");
  std::string text = a.origin + a.rest;
  GtkEntry* entry = GTK_ENTRY(w.address);
  gtk_entry_set_text(entry, text.c_str());
  // Pango counts in bytes. The origin stands out; the rest is dimmed, so a long path or query
  // cannot pass for the host.
  PangoAttrList* attrs = pango_attr_list_new();
  PangoAttribute* bold = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
  bold->start_index = 0;
  bold->end_index = static_cast<guint>(a.origin.size());
  pango_attr_list_insert(attrs, bold);
  PangoAttribute* dim = pango_attr_foreground_alpha_new(40000);
  dim->start_index = static_cast<guint>(a.origin.size());
  dim->end_index = static_cast<guint>(text.size());
  pango_attr_list_insert(attrs, dim);
  gtk_entry_set_attributes(entry, attrs);
  pango_attr_list_unref(attrs);
  gtk_widget_set_tooltip_text(w.address, text.c_str());
  // The start of the address, where the origin is, stays in view.
  gtk_editable_set_position(GTK_EDITABLE(entry), 0);
  if (options_.console_to_stdout) {
    OrderedJson shown = OrderedJson::object();
    shown["origin"] = a.origin;
    shown["rest"] = a.rest;
    std::string line = "SIGN-IN ADDRESS " + shown.dump() + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
  }
}

Status AppShell::open_sign_in_window(const SignInWindowOptions& o, SignInHandlers handlers) {
  if (windows_.contains(o.label) || sign_in_windows_.contains(o.label))
    return std::unexpected("A window labelled \"" + o.label + "\" already exists");
  auto redirect = http::parse_url(o.redirect_uri);
  if (!redirect) return std::unexpected("Invalid redirect URI: " + redirect.error());
  auto s = std::make_unique<SignInWindow>(
      SignInWindow{this, o.label, nullptr, std::move(handlers), nullptr, nullptr, *redirect, o.url});

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Its own content manager: none of the application's scripts or handlers.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  s->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", ucm, "settings", settings,
                                         nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(s->view, "decide-policy", G_CALLBACK(&AppShell::on_sign_in_policy), s.get());
  g_signal_connect(s->view, "load-failed", G_CALLBACK(&AppShell::on_sign_in_load_failed),
                   s.get());
  g_signal_connect(s->view, "notify::uri", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
                     auto* w = static_cast<SignInWindow*>(data);
                     w->shell->show_sign_in_address(*w, webkit_web_view_get_uri(v));
                   }),
                   s.get());

  // Above the page, the address it is on, read-only: the user sees which host receives what
  // they type there.
  s->address = gtk_entry_new();
  gtk_editable_set_editable(GTK_EDITABLE(s->address), FALSE);
  gtk_widget_set_hexpand(s->address, TRUE);
  gtk_widget_set_margin_start(s->address, 8);
  gtk_widget_set_margin_end(s->address, 8);
  gtk_widget_set_margin_top(s->address, 6);
  gtk_widget_set_margin_bottom(s->address, 6);
  AtkObject* accessible = gtk_widget_get_accessible(s->address);
  if (accessible) atk_object_set_name(accessible, "Page address");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), s->address, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(s->view), TRUE, TRUE, 0);

  s->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(s->widget);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(o.width), static_cast<int>(o.height));
  gtk_container_add(GTK_CONTAINER(s->widget), column);
  g_signal_connect(s->widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<SignInWindow*>(data);
                     // The view goes after this handler and may still report its load.
                     g_signal_handlers_disconnect_by_data(w->view, w);
                     std::function<void()> destroyed = std::move(w->handlers.on_destroyed);
                     AppShell* shell = w->shell;
                     std::string label = w->label;
                     shell->sign_in_windows_.erase(label);  // `w` is gone from here on
                     if (shell->filter_store_)
                       webkit_user_content_filter_store_remove(shell->filter_store_.get(),
                                                               label.c_str(), nullptr, nullptr,
                                                               nullptr);
                     if (destroyed) destroyed();
                   }),
                   s.get());
  gtk_widget_show_all(s->widget);
  // Typing goes to the page; the address is there to read (and to select and copy).
  gtk_widget_grab_focus(GTK_WIDGET(s->view));
  // The page loads in a moment: until then the address it is about to load.
  show_sign_in_address(*s, o.url.c_str());

  // The provider's page loads once the blocker is in place (a moment: the rules are small).
  if (!filter_store_) {
    GString_ folder(g_build_filename(g_get_user_cache_dir(), ctx_.config.identifier.c_str(),
                                     "sign-in-blockers", nullptr));
    filter_store_.reset(webkit_user_content_filter_store_new(folder.get()));
  }
  std::string rules = redirect_blocking_rules(*redirect);
  GBytes* bytes = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(filter_store_.get(), o.label.c_str(), bytes, nullptr,
                                        &AppShell::on_sign_in_blocker,
                                        new PendingBlocker{this, o.label});
  g_bytes_unref(bytes);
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

void AppShell::release_free_memory(std::string_view label,
                                   std::move_only_function<void(bool)> done) {
  Window* w = find(label);
  if (!w) return done(false);
  using Done = std::move_only_function<void(bool)>;
  // The answer comes on the UI loop; a web process without our extension answers with an
  // error, as does one that ends first.
  webkit_web_view_send_message_to_page(
      w->view, webkit_user_message_new(kReleaseFreeMemoryMessage, nullptr), nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
        bool released = false;
        if (reply) {
          GVariant* answer = webkit_user_message_get_parameters(reply);
          released = answer && g_variant_is_of_type(answer, G_VARIANT_TYPE_BOOLEAN) &&
                     g_variant_get_boolean(answer);
          g_object_unref(reply);
        }
        if (error) g_error_free(error);
        (*done)(released);
      },
      new Done(std::move(done)));
}

}  // namespace zembra::shell
