// The WebKitGTK shell's own parts, shared by its files: the application shell class, its
// windows, and the helpers they use. Everything here runs on the GTK main loop unless a
// member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.hpp"
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/instance.hpp"
#include "app/invocation.hpp"
#include "host/shell_host.hpp"
#include "http/url.hpp"
#include "lib/json.hpp"
#include "lib/runtime.hpp"
#include "shell/input_order.hpp"
#include "shell/shell.hpp"
#include "shell/tooltips.hpp"

namespace zembra::shell {

inline constexpr char kScheme[] = "zembra";
inline constexpr std::string_view kOrigin = "zembra://localhost";
inline constexpr char kBridgeHandler[] = "zembra";
inline constexpr char kBridgeWorld[] = "zembra-bridge";
// The first character of a reply that is not an inline JSON answer, for the bridge script: a
// text answer inline, the token of a handed-over JSON answer, and the tokens of the parts of a
// handed-over text, in order, separated by spaces.
inline constexpr char kTextAnswerMark = '\x02';
inline constexpr char kHandedOverMark = '\x01';
inline constexpr char kHandedOverTextMark = '\x03';
// A JSON answer one of whose string members holds only the start of its text, the rest handed
// over in parts: "<mark><member> <size in bytes> <token> <token> …\n<JSON>".
inline constexpr char kArrivingTextMark = '\x05';
// The first character of an error reply's message, which goes on with the failure's kind, a
// space and its text: "<mark><kind> <text>". A message without it is a failure of kind
// "failed" (one WebKit gives itself).
inline constexpr char kFailureMark = '\x04';
// Messages from a page larger than this are parsed off the UI loop.
inline constexpr std::size_t kInlineMessageLimit = 1024 * 1024;
// A handed-over answer the page never fetched is dropped after this long.
inline constexpr guint kHandOverLifetimeMs = 60000;
inline constexpr std::string_view kHandOverPath = "/__answer/";
// Releases the assets a test holds back (ShellOptions::held_asset); no path without them.
inline constexpr std::string_view kReleaseHeldPath = "/__release-held";
// After its first read, an answer stays this long for a second read, then goes. A worker that
// fails on a busy machine can take seconds before the page reads the answer again itself.
inline constexpr guint kHandOverGraceMs = 30000;

// How long the page may go without a step of writing what it has not yet stored before "main"
// goes, and how long it may take in all. An import of a hundred thousand requests is tens of
// megabytes, serialised and compressed a slice at a time: seconds on a quiet machine, and on a
// busy one several times that, while each slice still comes well within the first bound.
inline constexpr gint64 kFlushStallMs = 10000;
inline constexpr gint64 kFlushLimitMs = 60000;
// How often a closing page is asked how far its writes have gone.
inline constexpr guint kFlushWatchMs = 500;
// How long the ending program waits for the file writes the pages asked for to land.
inline constexpr std::chrono::milliseconds kExitWriteWait{10000};

// Prints `line` and ends the program with the fatal exit code.
[[noreturn]] void fatal(const std::string& line);

struct GObjectDeleter {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

// True for a URL of the application's own origin.
bool is_app_uri(std::string_view uri);
// Subframes may show generated content; the page's policy decides what it may hold.
bool is_frame_content_uri(std::string_view uri);
// A JavaScript string literal holding `text` (JSON strings are valid JavaScript).
std::string js_string(std::string_view text);
// This process's own command line, for starting it again.
std::vector<std::string> own_command_line();
// The start-up id the desktop gave this start (DESKTOP_STARTUP_ID, else XDG_ACTIVATION_TOKEN),
// for the program it hands over to; empty when none.
std::string startup_id_from_environment();

// A command call from a page, waiting for its turn to be dispatched (its message may still
// be being parsed).
struct IncomingCall {
  std::string label;
  bool allowed = false;  // from one of the application's own pages in a window of ours
  AnswerSink sink;
  Json message;
  bool ready = false;
};

struct Window {
  std::string label;
  GtkWidget* widget = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
  // Holds the view's clicks behind the keys typed before them.
  std::unique_ptr<InputOrder> input;
  // Shows, under a still pointer, the title the page has now.
  std::unique_ptr<TooltipFollower> tooltips;
  bool closing = false;
  // While closing (monotonic µs): when it began, and when the page last took a step of its
  // writes, as its step count says.
  gint64 close_began = 0;
  gint64 close_stepped = 0;
  double close_steps = -1;
  // The stores the closing page last said it had not yet written; none until it says.
  std::optional<std::vector<std::string>> close_unsaved;
};

class AppShell;

// A window showing a provider's sign-in pages: an outside page without the command bridge.
struct SignInWindow {
  AppShell* shell = nullptr;
  std::string label;
  GtkWidget* widget = nullptr;  // owned by GTK until destroyed
  SignInHandlers handlers;
  WebKitWebView* view = nullptr;  // owned by `widget`
  GtkWidget* address = nullptr;   // the read-only address bar, owned by `widget`
  http::Url redirect;
  std::string url;  // loaded once the window blocks the redirect URI

  // Whether `uri` is the redirect URI (as `matches_redirect_uri` says).
  bool reaches_redirect(const char* uri) const;
};

class AppShell final : public ShellHost {
 public:
  // `folder` is the data folder this process has taken; `hand_over`, when there is one, the
  // socket a later start on it connects to.
  AppShell(ApplicationContext ctx, const ShellOptions& options, DataFolderLock folder,
           std::optional<HandOverListener> hand_over)
      : ctx_(std::move(ctx)),
        options_(options),
        app_{ctx_, *this, runtime_, {}},
        folder_(std::move(folder)),
        hand_over_(std::move(hand_over)) {}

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
  void release_free_memory(std::string_view label,
                           std::move_only_function<void(bool)> done) override;

 private:
  // Has our web process extension set the web processes' memory allocator as the
  // configuration says; before the first web view, as it applies to web processes started later.
  void set_web_process_memory();
  Window& add_window(const std::string& label, const std::string& title, double width,
                     double height, std::optional<double> min_width,
                     std::optional<double> min_height, const std::string& url);
  void exit(int code);
  // SIGTERM, SIGINT and SIGHUP close "main" as its close button does.
  void watch_exit_signals();
  static gboolean on_exit_signal(gpointer self);
  void begin_close(Window& w);
  // Asks the closing page how far its writes have gone; lets the window go once they stop or
  // run too long. Returns whether to ask again.
  bool watch_close(const std::string& label);
  // A close of "main" that gave up: names on stderr the stores the page had not written (or
  // that it never said), and makes the exit a failed one. Nothing when the page had written all.
  void report_unsaved(const Window& w);
  void finish_close(const std::string& label);
  void deliver(Window& w, const std::string& event_json);
  void on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply);
  // Dispatches the calls at the front of `incoming_` whose messages are parsed.
  void run_incoming();
  gboolean on_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
  // Answers `request` with the asset at its path, or fails it.
  void serve_own_asset(WebKitURISchemeRequest* request);
  // Whether `request` is for an asset a test holds back, or releases them; answers or keeps it
  // when so.
  bool hold_for_test(WebKitURISchemeRequest* request, std::string_view path);
  // Answers the held fetches and holds nothing from now on.
  void release_held_assets();
  static gboolean on_sign_in_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer window);
  static gboolean on_sign_in_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                         gpointer window);
  static void on_sign_in_blocker(GObject* store, GAsyncResult* result, gpointer pending);
  // Shows `uri` in the window's address bar, its origin in bold.
  void show_sign_in_address(SignInWindow& w, const char* uri);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  // On a window's page until its first pointer movement, press, scroll or key: then the send
  // loop loads its TLS set-up, ahead of the first send.
  static gboolean on_first_input(GtkWidget* view, GdkEvent* event, gpointer self);
  // Serves a later start's requests on the hand-over socket (src/shell/hand_over.cpp).
  void watch_hand_over();
  static gboolean on_hand_over_connection(gint fd, GIOCondition, gpointer self);
  // Brings "main" to the front for a later start (with the start-up id it was given, if any);
  // answers Closing when "main" is gone or going.
  HandOverAnswer present_main_window(const std::string& startup_id);

  Window* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  GtkWindow* parent_of(std::string_view label) {
    Window* w = find(label);
    return w ? GTK_WINDOW(w->widget) : nullptr;
  }

  // Keeps `packed` (a compressed answer or part of one) for one fetch of kHandOverPath + the returned token.
  std::string hand_over(std::shared_ptr<const std::string> packed);
  // A token whose answer is still being packed: fetches of it wait until `fill` gives it.
  std::string hand_over_later();
  void fill_hand_over(const std::string& token, std::shared_ptr<const std::string> packed);
  // Drops the handed-over answer `token` after `ms` (failing the fetches still waiting for it).
  void expire_hand_over(const std::string& token, guint ms);
  // Answers a fetch of a handed-over answer.
  static void serve_handed_over(WebKitURISchemeRequest* request, std::shared_ptr<const std::string> packed);

  // A handed-over answer: null while it is still being packed, with the fetches waiting for it.
  struct HandedOver {
    std::shared_ptr<const std::string> packed;
    std::vector<GObjectPtr<WebKitURISchemeRequest>> waiting;
  };

  ApplicationContext ctx_;
  ShellOptions options_;
  std::map<std::string, HandedOver> handed_over_;                        // UI loop only
  // Fetches of the assets a test holds back, until a page releases them.   UI loop only
  std::vector<GObjectPtr<WebKitURISchemeRequest>> held_;
  bool held_released_ = false;
  std::deque<std::shared_ptr<IncomingCall>> incoming_;                   // UI loop only
  Runtime runtime_;
  AppHandle app_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::map<std::string, std::unique_ptr<SignInWindow>> sign_in_windows_;
  // The sign-in windows' content blockers, compiled into the user's cache folder; made on
  // the first sign-in.
  GObjectPtr<WebKitUserContentFilterStore> filter_store_;
  std::unique_ptr<AppState> state_;
  // Until `build` hands it to the state.
  DataFolderLock folder_;
  std::optional<HandOverListener> hand_over_;
  int exit_code_ = 0;
  // Something the page had not stored when the program ended: the exit is not a clean one.
  bool unsaved_ = false;
  bool restart_ = false;
};

}  // namespace zembra::shell
