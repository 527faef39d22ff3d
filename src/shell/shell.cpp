#include "shell/app_shell.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/startup.hpp"
#include "app/store_read_ahead.hpp"
#include "shell/font_stack.hpp"
#include "shell/tooltips.hpp"
#include "updater/updater.hpp"

namespace zembra::shell {
namespace {

struct CloseJob {
  AppShell* shell;
  std::string label;
};

// The stores the closing page names as unstored once its flush has ended,
// {"unsaved": [names], "failed": {name: the write's error}}: writes a line to stderr for each
// whose write failed, and answers the others (changed again meanwhile). `failed_any` tells
// whether a line was written.
std::vector<std::string> report_failed_writes(const Json& progress, bool& failed_any) {
  std::vector<std::string> rest;
  auto unsaved = progress.find("unsaved");
  if (!progress.is_object() || unsaved == progress.end() || !unsaved->is_array()) return rest;
  const Json* failed = nullptr;
  if (auto f = progress.find("failed"); f != progress.end() && f->is_object()) failed = &*f;
  for (const Json& name : *unsaved) {
    if (!name.is_string()) continue;
    const std::string& store = name.get_ref<const std::string&>();
    auto why = failed ? failed->find(store) : progress.end();
    if (!failed || why == failed->end() || !why->is_string()) {
      rest.push_back(store);
      continue;
    }
    std::fprintf(stderr, "zembra: could not store %s: %s\n", store.c_str(),
                 why->get_ref<const std::string&>().c_str());
    failed_any = true;
  }
  std::fflush(stderr);
  return rest;
}

}  // namespace

[[noreturn]] void fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(kExitFatal);
}

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/';
}

bool is_frame_content_uri(std::string_view uri) {
  return uri == "about:blank" || uri == "about:srcdoc" || uri.starts_with("blob:") ||
         uri.starts_with("data:");
}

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

namespace {

// The folder of our web process extension, found from the program's own location: beside it
// in the build tree, or where the install puts it. Never a folder the user's settings or a
// workspace could name: WebKit loads every module in it into the web processes. Empty when
// neither holds the extension.
std::filesystem::path web_extensions_beside(const std::filesystem::path& executable) {
  for (const char* relative : {"web-extensions", ZEMBRA_INSTALLED_WEB_EXTENSIONS}) {
    std::filesystem::path dir = executable.parent_path() / relative;
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / ZEMBRA_WEB_EXTENSION_FILE, ec)) return dir;
  }
  return {};
}

}  // namespace

void AppShell::set_web_process_memory() {
  const WebProcessMemoryConfig& memory = ctx_.config.web_process_memory;
  if (!memory.scavenge_period_ms && !memory.return_freed_after_ms) return;
  std::filesystem::path dir = options_.web_extensions_dir;
  if (dir.empty()) dir = web_extensions_beside(updater::own_executable());
  // Without the extension the web processes keep WebKit's own pace; nothing else changes.
  if (dir.empty()) return;
  GVariantBuilder values;
  g_variant_builder_init(&values, G_VARIANT_TYPE_VARDICT);
  if (memory.scavenge_period_ms)
    g_variant_builder_add(&values, "{sv}", "scavengePeriodMs",
                          g_variant_new_double(*memory.scavenge_period_ms));
  if (memory.return_freed_after_ms)
    g_variant_builder_add(
        &values, "{sv}", "returnFreedAfterNs",
        g_variant_new_uint64(static_cast<guint64>(*memory.return_freed_after_ms * 1e6)));
  webkit_web_context_set_web_extensions_directory(web_context_, dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(web_context_,
                                                                 g_variant_builder_end(&values));
}

void AppShell::build() {
  web_context_ = webkit_web_context_get_default();
  set_web_process_memory();
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &AppShell::serve_scheme, this,
                                         nullptr);
  // A secure context: the page needs crypto.subtle and crypto.randomUUID.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context_), kScheme);

  for (const WindowConfig& w : ctx_.config.windows)
    if (w.create) add_window(w.label, w.title, w.width, w.height, w.min_width, w.min_height, w.url);

  watch_exit_signals();
  // A test that holds back the page's first script cannot release it from the page: it signals.
  if (!options_.held_asset.empty())
    g_unix_signal_add(
        SIGUSR1,
        +[](gpointer self) -> gboolean {
          static_cast<AppShell*>(self)->release_held_assets();
          return G_SOURCE_CONTINUE;
        },
        this);
  watch_hand_over();
  auto state = setup_app(std::move(folder_));
  if (!state) fatal("error while setting up Zembra: " + state.error());
  state_ = std::move(*state);
  app_.state = state_.get();
  // The main window's page reads every store as soon as it runs: the reads start now, while
  // the page is still loading.
  start_store_read_ahead(app_);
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

void AppShell::restart() {
  restart_ = true;
  exit(0);
}

std::string AppShell::shell_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

gboolean AppShell::on_first_input(GtkWidget* view, GdkEvent* event, gpointer self) {
  switch (gdk_event_get_event_type(event)) {
    // Not the pointer's entering: a window that opens under a pointer at rest gets that too.
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
      break;
    default:
      return FALSE;
  }
  auto* shell = static_cast<AppShell*>(self);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&AppShell::on_first_input),
                                       self);
  // Asking again, from a second window, is harmless: the loop warms up once.
  if (shell->state_) shell->state_->send_loop->warm_up();
  return FALSE;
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

void AppShell::watch_exit_signals() {
  // GLib turns each signal into a call on the UI loop, where closing runs.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &AppShell::on_exit_signal, this);
}

gboolean AppShell::on_exit_signal(gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  // The page writes what it holds back first, within the close's own bound; a repeated signal
  // while that runs changes nothing.
  if (Window* main = shell->find("main")) {
    if (!main->closing) shell->begin_close(*main);
  } else {
    shell->exit(0);
  }
  return G_SOURCE_CONTINUE;
}

void AppShell::begin_close(Window& w) {
  w.closing = true;
  // No send starts once the program is going.
  if (w.label == "main" && state_) state_->closing = true;
  w.close_began = w.close_stepped = g_get_monotonic_time();
  // The page's shell layer may install `__zembraBeforeClose`, returning a promise that
  // settles once its pending writes have ended, and then tells what it could not store.
  // Whichever comes first, its answer or the watch giving up, lets the window go.
  static constexpr char kFlush[] =
      "if (typeof globalThis.__zembraBeforeClose === 'function')"
      " await globalThis.__zembraBeforeClose();"
      "if (typeof globalThis.__zembraCloseProgress !== 'function') return null;"
      "const p = globalThis.__zembraCloseProgress();"
      "return typeof p === 'number' ? null : JSON.stringify(p);";
  webkit_web_view_call_async_javascript_function(
      w.view, kFlush, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CloseJob> job(static_cast<CloseJob*>(data));
        GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr));
        Window* w = job->shell->find(job->label);
        // A store whose write failed is as unsaved as one the page never wrote: the exit says so.
        if (w && w->closing && job->label == "main" && value && jsc_value_is_string(value.get())) {
          GString_ text(jsc_value_to_string(value.get()));
          bool failed = false;
          std::vector<std::string> rest =
              report_failed_writes(Json::parse(text.get(), nullptr, false), failed);
          if (failed) job->shell->unsaved_ = true;
          if (!rest.empty()) {
            w->close_unsaved = std::move(rest);
            job->shell->report_unsaved(*w);
          }
        }
        job->shell->finish_close(job->label);
      },
      new CloseJob{this, w.label});
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kFlushWatchMs,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<CloseJob*>(data);
        return job->shell->watch_close(job->label) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new CloseJob{this, w.label}, [](gpointer data) { delete static_cast<CloseJob*>(data); });
}

bool AppShell::watch_close(const std::string& label) {
  Window* w = find(label);
  if (!w || !w->closing || !w->widget) return false;
  gint64 now = g_get_monotonic_time();
  // A page whose writes took no step for a while has stopped (or hangs): waiting longer would
  // keep a window the user closed. One that goes on is waited for, up to the overall limit.
  if (now - w->close_stepped >= kFlushStallMs * 1000 || now - w->close_began >= kFlushLimitMs * 1000) {
    if (label == "main") report_unsaved(*w);
    finish_close(label);
    return false;
  }
  // The page answers its step count, or {"steps", "unsaved"} with the stores it has not yet
  // written.
  static constexpr char kSteps[] =
      "if (typeof globalThis.__zembraCloseProgress !== 'function') return null;"
      "const p = globalThis.__zembraCloseProgress();"
      "return typeof p === 'number' ? p : JSON.stringify(p);";
  webkit_web_view_call_async_javascript_function(
      w->view, kSteps, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CloseJob> job(static_cast<CloseJob*>(data));
        GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr));
        Window* w = job->shell->find(job->label);
        if (!value || !w || !w->closing) return;
        double steps = -1;
        if (jsc_value_is_number(value.get())) {
          steps = jsc_value_to_double(value.get());
        } else if (jsc_value_is_null(value.get())) {
          // No page of ours (or not yet loaded): nothing of it to store.
          w->close_unsaved.emplace();
          return;
        } else if (jsc_value_is_string(value.get())) {
          GString_ text(jsc_value_to_string(value.get()));
          Json progress = Json::parse(text.get(), nullptr, false);
          if (!progress.is_object() || !progress["steps"].is_number()) return;
          steps = progress["steps"].get<double>();
          std::vector<std::string> unsaved;
          if (progress.contains("unsaved") && progress["unsaved"].is_array())
            for (const Json& name : progress["unsaved"])
              if (name.is_string()) unsaved.push_back(name.get<std::string>());
          w->close_unsaved = std::move(unsaved);
        } else {
          return;
        }
        if (steps != w->close_steps) {
          w->close_steps = steps;
          w->close_stepped = g_get_monotonic_time();
        }
      },
      new CloseJob{this, label});
  return true;
}

void AppShell::report_unsaved(const Window& w) {
  if (w.close_unsaved && w.close_unsaved->empty()) return;
  unsaved_ = true;
  std::string names;
  if (w.close_unsaved) {
    for (const std::string& name : *w.close_unsaved) names += (names.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "zembra: closed before the page had written: %s\n", names.c_str());
  } else {
    std::fprintf(stderr, "zembra: closed before the page said whether its changes were written\n");
  }
  std::fflush(stderr);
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
  exit_code_ = code == 0 && unsaved_ ? kExitUnsaved : code;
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
  // A store write the page handed over may still be running: it lands before the process
  // goes (the file jobs run in order, so the last one queued ending means all have).
  if (!runtime_.drain_files(kExitWriteWait)) {
    std::fprintf(stderr, "zembra: a file write was still running at exit\n");
    if (exit_code_ == 0) exit_code_ = kExitUnsaved;
  }
  std::fflush(stdout);
  if (restart_) {
    std::vector<std::string> args = own_command_line();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The path the program started from, not /proc/self/exe: after an update's rename that
    // link names the old, deleted file.
    const std::filesystem::path& exe = updater::own_executable();
    ::execv(exe.empty() ? "/proc/self/exe" : exe.c_str(), argv.data());
    std::fprintf(stderr, "Zembra could not restart itself\n");
  }
  std::_Exit(exit_code_);
}

void run(const ShellOptions& options) {
  // Read the executable's path while it still names this file.
  (void)updater::own_executable();
  prepare_font_stack_style();
  WebAssetBundle assets = embedded_web_assets();
  Result<ApplicationContext> ctx = run_context_thread(
      [assets]() mutable { return build_generated_context(std::move(assets)); });
  if (!ctx) fatal(ctx.error());

  // Before the display, a window or a read of the folder: a start on a folder another process
  // runs on only hands over to it.
  auto dir = app_data_dir(ctx->config.identifier);
  if (!dir) fatal("error while setting up Zembra: " + dir.error());
  Result<StartDecision> start =
      claim_data_folder(*dir, startup_id_from_environment(), kHandOverWait);
  if (!start) fatal("error while setting up Zembra: " + start.error());
  if (!start->lock) {
    std::fprintf(stderr, "%s\n", start->line.c_str());
    std::fflush(stderr);
    std::_Exit(start->exit_code);
  }
  // Listening now, a later start that comes while this one builds its windows waits in the
  // socket's queue rather than finding no socket.
  std::optional<HandOverListener> hand_over;
  if (auto listener = HandOverListener::open(*start->lock)) {
    hand_over = std::move(*listener);
  } else {
    std::fprintf(stderr, "zembra: a later start cannot bring this window to the front: %s\n",
                 listener.error().c_str());
  }

  if (!gtk_init_check(nullptr, nullptr))
    fatal("error while building Zembra: cannot open the display");

  // The shell lives until the process ends.
  auto* shell =
      new AppShell(std::move(*ctx), options, std::move(*start->lock), std::move(hand_over));
  shell->build();
  if (options.tooltips_to_stdout) report_tooltips_to_stdout();
  shell->run_event_loop();
}

}  // namespace zembra::shell
