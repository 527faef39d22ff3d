// Tooltips that follow a title changed under a still pointer.
//
// The engine takes a tooltip's text from what is under the pointer when the pointer last moved.
// A control whose title changes while the pointer rests on it (Send turning into Cancel, Connect
// into Disconnect) kept the tooltip of its old title: after a click made at once on arrival, the
// text the engine had read on the way in showed once the tooltip's delay was over.
//
// So until the pointer moves again, the page has the last word on the tooltip: the bridge script
// reports a title changed on an element under the pointer, with the title now in force there,
// and after each click the window asks the page, once the click has had its effects, for that
// title. From the press until that answer no tooltip shows; from the answer (or the report) on,
// the tooltip shows the page's title. Any motion of the pointer gives the engine its say again.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

namespace zembra::shell {

// The kind of the bridge script's report that a title changed on an element under the pointer
// (the input reports of shell/input_order.hpp are 1 to 3). The report's second item is the
// title in force under the pointer, or null when the page cannot tell (a frame is under it).
inline constexpr int kTitleUnderPointerReport = 5;

class TooltipFollower {
 public:
  // Follows `view`'s input; create it before the view's InputOrder, so that it sees a press when
  // it comes, and the rest when the view gets it.
  explicit TooltipFollower(WebKitWebView* view);
  ~TooltipFollower();
  TooltipFollower(const TooltipFollower&) = delete;
  TooltipFollower& operator=(const TooltipFollower&) = delete;

  // The page's word on the title under the pointer: the text, "" for none, or nothing when it
  // cannot tell (the engine's own tooltip stands then).
  void title_under_pointer(std::optional<std::string> title);

 private:
  // Every event as it comes, and the events the view gets, when it gets them.
  static gboolean on_arrival(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_delivery(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_query(GtkWidget* widget, gint x, gint y, gboolean keyboard,
                           GtkTooltip* tooltip, gpointer self);
  void ask_after_click();

  WebKitWebView* view_;
  // Between a press and the page's answer after its click: no tooltip.
  bool waiting_ = false;
  // The page's title under the still pointer, in force until the pointer moves.
  std::optional<std::string> title_;
  // Which click an answer belongs to, and whether the pointer has moved since: only the latest
  // click's answer under a pointer that stayed put counts.
  unsigned clicks_ = 0;
  unsigned moves_ = 0;
  // Outlives this follower for the answers still on their way.
  std::shared_ptr<TooltipFollower*> self_;
};

// Test builds only: writes each tooltip text shown on screen, and "" when none is shown any
// more, to standard output as `TOOLTIP "<text>"` lines, as it changes.
void report_tooltips_to_stdout();

}  // namespace zembra::shell
