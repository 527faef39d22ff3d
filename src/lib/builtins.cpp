/*
 * Carries out the shell commands a page may call, such as window control, dialogs and opening
 * links. invoke_builtin strips the prefix, asks the permission table, and posts the call to the
 * shell's loop, where run_builtin picks the branch by exact name. Arguments are read leniently
 * through the small member helpers, and each branch decides whether a missing value gets a default
 * or a refusal. The answer leaves through the invocation's Responder, at once for most commands
 * and from a callback for dialogs.
 */
#include "lib/builtins.hpp"

#include <memory>

namespace zembra {
namespace {

constexpr std::string_view kConsoleLabel = "console";

std::string not_available(std::string_view full_name) {
  return "Not available in this build: " + std::string(full_name);
}

std::string bad_argument(std::string_view full_name, std::string_view key, std::string_view why) {
  return "Invalid argument \"" + std::string(key) + "\" for " + std::string(full_name) + ": " +
         std::string(why);
}

// The windows a page may act on: the application's two, never a sign-in window.
bool is_app_window(std::string_view label) { return label == "main" || label == kConsoleLabel; }

// A missing key, a value of another type and arguments that are no object all give nothing, so
// callers can't tell a wrong type from an absent key.
std::optional<std::string> string_member(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> bool_member(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Whole numbers are accepted too and converted: 800 is read as 800.0.
std::optional<double> number_member(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::vector<FileFilter> filters_of(const Json& args) {
  std::vector<FileFilter> out;
  // The contains check has to come before args["filters"], because indexing a const Json with a
  // missing key is undefined behaviour.
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return out;
  for (const Json& f : args["filters"]) {
    // Malformed entries are dropped without failing the call: [{"name": "Text", "extensions":
    // ["txt", 5]}, 7] gives one filter, "Text" with "txt". A filter without extensions is kept
    // with an empty list.
    if (!f.is_object()) continue;
    FileFilter filter{string_member(f, "name").value_or(""), {}};
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const Json& e : f["extensions"])
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
    out.push_back(std::move(filter));
  }
  return out;
}

// A console window may only show the application's own page.
bool is_own_page(std::string_view url) {
  // The comparison is exact, with no URL parsing, so "index.html?x=1" or "/index.html#a" is not
  // accepted.
  for (std::string_view own : {"index.html", "/", "/index.html", "zembra://localhost/",
                               "zembra://localhost/index.html"})
    if (url == own) return true;
  return false;
}

void answer_status(Responder& r, const Status& s) {
  if (s)
    r.resolve(Json(nullptr));
  else
    r.reject(s.error());
}

// Each matching branch returns once it has answered or handed the responder to a dialog, so
// reaching the last line means that no name matched. A new branch must keep to this, or the call
// would be answered twice.
void run_builtin(AppHandle& app, const PermissionTable& table, std::string full,
                 Invocation& inv) {
  ShellHost& shell = app.shell;
  const Json& args = inv.args;
  Responder& r = inv.responder;
  // Without a "label" the command acts on the window that made the call.
  std::string target = string_member(args, "label").value_or(inv.window_label);
  // Window commands go through this helper so that the label is checked before the shell is
  // touched, and the operation's Status becomes the answer.
  auto window_op = [&](auto&& op) {
    if (!is_app_window(target)) return r.reject("No window labelled \"" + target + "\"");
    answer_status(r, op(target));
  };

  if (full == "app|version") return r.resolve(Json(to_string(app.context.package.version)));
  if (full == "app|name") return r.resolve(Json(app.context.package.name));
  if (full == "app|identifier") return r.resolve(Json(app.context.config.identifier));
  if (full == "app|shell_version") return r.resolve(Json(shell.shell_version()));
  if (full == "app|supports_multiple_windows") return r.resolve(Json(true));

  if (full == "event|emit" || full == "event|emit_to") {
    auto event = string_member(args, "event");
    if (!event) return r.reject(bad_argument(full, "event", "expected a string"));
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr);
    if (full == "event|emit") {
      shell.emit(*event, payload);
    } else {
      auto to = string_member(args, "target");
      if (!to) return r.reject(bad_argument(full, "target", "expected a window label"));
      // Another label gets no event, yet the call still resolves with null, so the sender isn't
      // told.
      if (is_app_window(*to)) shell.emit_to(*to, *event, payload);
    }
    return r.resolve(Json(nullptr));
  }
  // Listeners live in the page; native code only needs to deliver events.
  if (full == "event|listen" || full == "event|unlisten") return r.resolve(Json(nullptr));

  if (full == "window|get_all_windows") {
    Json labels = Json::array();
    // Windows outside the application's two are left out, so a page doesn't learn their labels
    // here.
    for (const std::string& l : shell.window_labels())
      if (is_app_window(l)) labels.push_back(l);
    return r.resolve(labels);
  }
  if (full == "window|close")
    return window_op([&](const std::string& l) { return shell.close_window(l); });
  if (full == "window|set_focus")
    return window_op([&](const std::string& l) { return shell.focus_window(l); });
  if (full == "window|unminimize")
    return window_op([&](const std::string& l) { return shell.unminimize_window(l); });
  if (full == "window|set_title") {
    auto title = string_member(args, "value");
    if (!title) return r.reject(bad_argument(full, "value", "expected a string"));
    return window_op([&](const std::string& l) { return shell.set_window_title(l, *title); });
  }
  if (full == "webview|set_webview_zoom") {
    auto factor = number_member(args, "value");
    // Zero and negative factors are refused along with missing or non-numeric ones.
    if (!factor || *factor <= 0) return r.reject(bad_argument(full, "value", "expected a positive number"));
    return window_op([&](const std::string& l) { return shell.set_zoom(l, *factor); });
  }
  if (full == "webview|create_webview_window") {
    // The options may be nested under "options" or given directly as the arguments.
    const Json& o = args.is_object() && args.contains("options") ? args["options"] : args;
    WebviewWindowOptions w;
    w.label = string_member(o, "label").value_or("");
    w.url = string_member(o, "url").value_or("index.html");
    w.title = string_member(o, "title").value_or(app.context.config.product_name);
    w.width = number_member(o, "width").value_or(800);
    w.height = number_member(o, "height").value_or(600);
    w.min_width = number_member(o, "minWidth");
    w.min_height = number_member(o, "minHeight");
    // A missing label became "" above and is refused here as well.
    if (w.label != kConsoleLabel)
      return r.reject("Only the console window can be opened, not \"" + w.label + "\"");
    if (!is_own_page(w.url))
      return r.reject("The console window can only show the application's own page");
    return answer_status(r, shell.create_window(w));
  }

  if (full == "dialog|open") {
    // Refused outright, since the callback below delivers one path and a page asking for several
    // would misread it.
    if (bool_member(args, "multiple").value_or(false) || bool_member(args, "directory").value_or(false))
      return r.reject("Only a single file can be picked");
    OpenDialogOptions o{string_member(args, "title").value_or(""), filters_of(args),
                        string_member(args, "defaultPath")};
    // The user may choose long after this function has returned and `inv` is gone, so the
    // responder moves to the heap and the callback keeps it alive. From here on `r` is moved from
    // and must not be used. A dialog that yields no path resolves with null.
    auto responder = std::make_shared<Responder>(std::move(r));
    return shell.open_dialog(inv.window_label, std::move(o), [responder](auto path) {
      responder->resolve(path ? Json(*path) : Json(nullptr));
    });
  }
  if (full == "dialog|save") {
    SaveDialogOptions o{string_member(args, "title").value_or(""), filters_of(args),
                        string_member(args, "defaultPath")};
    auto responder = std::make_shared<Responder>(std::move(r));
    return shell.save_dialog(inv.window_label, std::move(o), [responder](auto path) {
      responder->resolve(path ? Json(*path) : Json(nullptr));
    });
  }
  if (full == "dialog|message") {
    auto message = string_member(args, "message");
    if (!message) return r.reject(bad_argument(full, "message", "expected a string"));
    MessageDialogOptions o;
    o.message = *message;
    o.title = string_member(args, "title").value_or(app.context.config.product_name);
    o.kind = string_member(args, "kind").value_or("info");
    // Indexing `args` is valid without an is_object test, because "message" could only be read
    // from an object.
    if (args.contains("buttons") && args["buttons"].is_object()) {
      o.ok_label = string_member(args["buttons"], "ok").value_or("OK");
      o.cancel_label = string_member(args["buttons"], "cancel");
    }
    auto responder = std::make_shared<Responder>(std::move(r));
    return shell.message_dialog(inv.window_label, std::move(o),
                                [responder](bool ok) { responder->resolve(Json(ok)); });
  }

  if (full == "opener|open_url") {
    auto url = string_member(args, "url");
    if (!url) return r.reject(bad_argument(full, "url", "expected a string"));
    auto with = string_member(args, "with");
    // The permission check on the URL must precede open_url, which hands it outside the
    // application.
    if (Status allowed = check_open_url(table, *url, with); !allowed) return r.reject(allowed.error());
    return answer_status(r, shell.open_url(*url));
  }
  if (full == "opener|reveal_item_in_dir") {
    std::vector<std::string> paths;
    if (args.is_object() && args.contains("paths") && args["paths"].is_array())
      for (const Json& p : args["paths"])
        if (p.is_string()) paths.push_back(p.get<std::string>());
    // Entries that aren't strings were skipped, so [1, "/a"] reveals "/a", while [1] is refused
    // like a missing list.
    if (paths.empty()) return r.reject(bad_argument(full, "paths", "expected a list of paths"));
    return answer_status(r, shell.reveal_items(paths));
  }

  if (full == "process|restart") {
    // The page is answered before the restart, which may leave nobody to receive the answer.
    r.resolve(Json(nullptr));
    return shell.restart();
  }

  r.reject(not_available(full));
}

}  // namespace

// The prefix holds no bar, so one found anywhere lies after it. "plugin:window" is refused;
// "plugin:|" passes here and is left to the later checks.
bool is_builtin(std::string_view name) {
  return name.starts_with(kBuiltinPrefix) && name.find('|') != std::string_view::npos;
}

void invoke_builtin(AppHandle& app, const PermissionTable& table, Invocation invocation,
                    bool local_page) {
  // Turns "plugin:window|close" into "window|close". The caller must have tested the name with
  // is_builtin, as substr throws on a name shorter than the prefix. The text is copied because the
  // invocation is moved away below.
  std::string full(std::string_view(invocation.name).substr(kBuiltinPrefix.size()));
  // The webview has no label of its own here: each window shows one webview under its label.
  if (Status allowed = check_access(table, full, invocation.window_label, invocation.window_label,
                                    local_page);
      !allowed) {
    invocation.responder.reject(allowed.error());
    return;
  }
  // `app` and `table` are captured by reference and must outlive the posted task, while the name
  // and invocation move into it. The lambda is mutable because run_builtin may move the responder
  // out.
  app.shell.post([&app, &table, full = std::move(full), inv = std::move(invocation)]() mutable {
    run_builtin(app, table, full, inv);
  });
}

}  // namespace zembra
