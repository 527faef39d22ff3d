// The running program's side of the hand-over: a later start on its data folder asks, over the
// socket beside the folder's lock, for the main window to come to the front.
#include <gdk/gdk.h>
#include <glib-unix.h>

#include <cstdlib>

#include "shell/app_shell.hpp"
// Last: Xlib's macros (Status among them) would take our own names.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace zembra::shell {
namespace {

// A request that has not come whole by then is dropped.
constexpr guint kRequestLifetimeSeconds = 10;

struct Connection {
  AppShell* shell;
  UniqueFd fd;
  HandOverRequest request;
  guint watch = 0;
  guint timeout = 0;
};

}  // namespace

std::string startup_id_from_environment() {
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

void AppShell::watch_hand_over() {
  if (!hand_over_) return;
  g_unix_fd_add(hand_over_->fd(), G_IO_IN, &AppShell::on_hand_over_connection, this);
}

gboolean AppShell::on_hand_over_connection(gint, GIOCondition, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  while (std::optional<UniqueFd> fd = shell->hand_over_->accept()) {
    auto* c = new Connection{shell, std::move(*fd), {}};
    // Each connection is read as its bytes come, never waited on: a peer that sends nothing
    // holds no more than its descriptor, and that only until the timeout.
    c->watch = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, c->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
          auto* c = static_cast<Connection*>(data);
          HandOverRequest::Progress progress = c->request.read_from(fd);
          if (progress == HandOverRequest::Progress::More) return G_SOURCE_CONTINUE;
          if (progress == HandOverRequest::Progress::Complete)
            answer_hand_over(fd, c->shell->present_main_window(c->request.startup_id()));
          return G_SOURCE_REMOVE;
        },
        c,
        [](gpointer data) {
          auto* c = static_cast<Connection*>(data);
          if (c->timeout) g_source_remove(c->timeout);
          delete c;
        });
    c->timeout = g_timeout_add_seconds(
        kRequestLifetimeSeconds,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Connection*>(data);
          c->timeout = 0;
          g_source_remove(c->watch);
          return G_SOURCE_REMOVE;
        },
        c);
  }
  return G_SOURCE_CONTINUE;
}

HandOverAnswer AppShell::present_main_window(const std::string& startup_id) {
  Window* w = find("main");
  if (!w || w->closing || !w->widget) return HandOverAnswer::Closing;
  GtkWindow* window = GTK_WINDOW(w->widget);
  if (!startup_id.empty()) {
    // The desktop's id carries the time of the user's start, which its window manager weighs
    // against focus taken since, and ends the launcher's busy cursor.
    gtk_window_set_startup_id(window, startup_id.c_str());
    gtk_window_present(window);
    return HandOverAnswer::Presented;
  }
  // Started without one (from a terminal, a script): the start itself is the user's latest act,
  // later than any input this program saw, which is the time GTK would give.
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(w->widget);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(window, time);
  return HandOverAnswer::Presented;
}

}  // namespace zembra::shell
