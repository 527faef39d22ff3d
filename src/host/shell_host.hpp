// What commands need of the desktop shell: the UI loop, events to the pages, windows,
// dialogs, the opener and the process. The WebKitGTK shell implements it; tests and the
// test bridge bring their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace zembra {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
};

struct SaveDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;  // a proposed file name or path
};

// A warning with two buttons; answers true for the confirming one.
struct MessageDialogOptions {
  std::string title;
  std::string message;
  std::string kind = "warning";
  std::string ok_label = "OK";
  std::optional<std::string> cancel_label;
};

// A window the pages may open at run time (only the console window).
struct WebviewWindowOptions {
  std::string label;
  std::string url;
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
};

// A window that shows an outside page for a sign-in (OAuth 2.0). It gets no command bridge.
struct SignInWindowOptions {
  std::string label;
  std::string url;
  std::string title;
  double width = 560, height = 760;
  // Where the sign-in ends. No frame of the window loads it; only the top frame's arrival
  // there is reported.
  std::string redirect_uri;
};
// What a sign-in window reports; both run on the UI loop.
struct SignInHandlers {
  // When the window's top frame reaches the redirect URI (by a server redirect or any other
  // navigation), with the whole URL it was stopped at. Frames inside the page never report.
  // Answering true takes the URL (the window shows no error for the stopped load).
  std::function<bool(const std::string& url)> on_navigation;
  // Once, when the window is gone (closed by the user or destroyed).
  std::function<void()> on_destroyed;
};

// Calls that touch windows run on the UI loop; `post` and `emit` may be called from any thread.
class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // Runs `fn` on the UI loop.
  virtual void post(std::move_only_function<void()> fn) = 0;
  // Delivers an event to every window's page.
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
  // Delivers an event to the page of the window `label`; nothing when there is none.
  virtual void emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) = 0;

  virtual std::vector<std::string> window_labels() = 0;
  virtual Status create_window(const WebviewWindowOptions& options) = 0;
  virtual Status close_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status set_window_title(std::string_view label, std::string_view title) = 0;
  virtual Status set_zoom(std::string_view label, double factor) = 0;

  // Opens a sign-in window; its handlers run until it is destroyed.
  virtual Status open_sign_in_window(const SignInWindowOptions& options, SignInHandlers handlers) = 0;
  // Destroys a sign-in window without asking anyone; nothing when there is none.
  virtual void destroy_sign_in_window(std::string_view label) = 0;
  // Dialogs answer later, on the UI loop: a path, or nothing when cancelled.
  virtual void open_dialog(std::string_view parent_label, OpenDialogOptions options,
                           std::move_only_function<void(std::optional<std::string>)> done) = 0;
  virtual void save_dialog(std::string_view parent_label, SaveDialogOptions options,
                           std::move_only_function<void(std::optional<std::string>)> done) = 0;
  virtual void message_dialog(std::string_view parent_label, MessageDialogOptions options,
                              std::move_only_function<void(bool)> done) = 0;

  // Opens a URL with the system's default handler.
  virtual Status open_url(std::string_view url) = 0;
  // Shows the files in the file manager.
  virtual Status reveal_items(const std::vector<std::string>& paths) = 0;

  // Ends the event loop; the program then starts itself again.
  virtual void restart() = 0;
  // The version text of the webview engine.
  virtual std::string shell_version() = 0;
  // Has the web process of window `label`'s page collect the page's JavaScript heap and hand the
  // memory its allocator then holds free back to the system now rather than at its own pace.
  // `done` runs on the UI loop: true once the web process has, false when there is no such
  // window or its web process cannot.
  virtual void release_free_memory(std::string_view label,
                                   std::move_only_function<void(bool)> done) = 0;
};

}  // namespace zembra
