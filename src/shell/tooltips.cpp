#include "shell/tooltips.hpp"

#include <cstdio>
#include <string>

#include "lib/json.hpp"
#include "shell/app_shell.hpp"

namespace zembra::shell {

namespace {

// Asked of the page after a click, in the bridge's world, once the click's effects have been
// drawn into the document: the title under the pointer (see the bridge script).
constexpr char kAfterClickScript[] =
    "await new Promise((r) => setTimeout(r)); "
    "return globalThis.__zembraTitleUnderPointer ? __zembraTitleUnderPointer() : null;";

struct AfterClick {
  std::weak_ptr<TooltipFollower*> follower;
  unsigned click;
  unsigned moves;
};

}  // namespace

TooltipFollower::TooltipFollower(WebKitWebView* view)
    : view_(view), self_(std::make_shared<TooltipFollower*>(this)) {
  g_signal_connect(view_, "event", G_CALLBACK(&TooltipFollower::on_arrival), this);
  g_signal_connect_after(view_, "event", G_CALLBACK(&TooltipFollower::on_delivery), this);
  g_signal_connect(view_, "query-tooltip", G_CALLBACK(&TooltipFollower::on_query), this);
}

TooltipFollower::~TooltipFollower() { g_signal_handlers_disconnect_by_data(view_, this); }

gboolean TooltipFollower::on_arrival(GtkWidget*, GdkEvent* event, gpointer self_ptr) {
  auto* self = static_cast<TooltipFollower*>(self_ptr);
  // A press held for the keys typed before it reaches the page late; what the engine read on
  // the way onto the button must not show meanwhile.
  if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS) {
    self->waiting_ = true;
    self->clicks_++;
  }
  return FALSE;
}

gboolean TooltipFollower::on_delivery(GtkWidget*, GdkEvent* event, gpointer self_ptr) {
  auto* self = static_cast<TooltipFollower*>(self_ptr);
  switch (gdk_event_get_event_type(event)) {
    case GDK_LEAVE_NOTIFY:
      if (event->crossing.mode != GDK_CROSSING_NORMAL) break;
      [[fallthrough]];
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
      // What is under the pointer is the engine's to say again: it looks at the page as the
      // click left it.
      self->title_.reset();
      self->waiting_ = false;
      self->moves_++;
      break;
    case GDK_BUTTON_RELEASE:
      self->ask_after_click();
      break;
    default:
      break;
  }
  return FALSE;
}

void TooltipFollower::ask_after_click() {
  auto* ask = new AfterClick{self_, clicks_, moves_};
  webkit_web_view_call_async_javascript_function(
      view_, kAfterClickScript, -1, nullptr, kBridgeWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<AfterClick> ask(static_cast<AfterClick*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        std::optional<std::string> title;
        if (value && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          title = text;
          g_free(text);
        }
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        auto follower = ask->follower.lock();
        if (!follower || (*follower)->clicks_ != ask->click || (*follower)->moves_ != ask->moves)
          return;
        (*follower)->waiting_ = false;
        (*follower)->title_under_pointer(std::move(title));
      },
      ask);
}

void TooltipFollower::title_under_pointer(std::optional<std::string> title) {
  title_ = std::move(title);
  // The engine turns tooltips off while it has none of its own.
  if (title_ && !title_->empty()) gtk_widget_set_has_tooltip(GTK_WIDGET(view_), TRUE);
  // A shown tooltip takes the text at once; one still to come, when its delay is over.
  gtk_widget_trigger_tooltip_query(GTK_WIDGET(view_));
}

gboolean TooltipFollower::on_query(GtkWidget* widget, gint, gint, gboolean keyboard,
                                   GtkTooltip* tooltip, gpointer self_ptr) {
  auto* self = static_cast<TooltipFollower*>(self_ptr);
  if (keyboard || (!self->waiting_ && !self->title_)) return FALSE;  // the engine's own
  // Ours alone: the engine's handler, which would show what it read before, does not run.
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  if (self->waiting_ || self->title_->empty()) return FALSE;
  gtk_tooltip_set_text(tooltip, self->title_->c_str());
  gtk_tooltip_set_tip_area(tooltip, nullptr);
  return TRUE;
}

namespace {

// The text of the first label inside `widget`.
const char* label_text(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  const char* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = label_text(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

gboolean check_tooltip(gpointer last_ptr) {
  auto* last = static_cast<std::string*>(last_ptr);
  std::string shown;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    if (!gtk_widget_get_mapped(window) ||
        std::string_view(G_OBJECT_TYPE_NAME(window)) != "GtkTooltipWindow")
      continue;
    if (const char* text = label_text(window)) shown = text;
  }
  g_list_free(windows);
  if (shown != *last) {
    *last = shown;
    std::string line = "TOOLTIP " + Json(shown).dump() + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void report_tooltips_to_stdout() {
  // The tooltip window is the toolkit's own: looked at often enough to see every text it shows
  // for as long as a person could read it.
  g_timeout_add_full(G_PRIORITY_DEFAULT, 20, &check_tooltip, new std::string(),
                     [](gpointer last) { delete static_cast<std::string*>(last); });
}

}  // namespace zembra::shell
