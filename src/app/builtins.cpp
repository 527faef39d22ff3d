/*
 * Answers the commands a page calls for windows, events, dialogs, opening links, updates and
 * restarting. Each row of `kBuiltins` gives a command's name, where it runs, its argument names
 * and a handler. A handler reads and checks its arguments from the `Call`, then passes the work to
 * the shell or the updater. Most handlers return their answer; those that take a `Responder`
 * answer through it, the dialogs only once the user has chosen. The updater commands share one
 * updater for the whole process, made on first use and guarded by a mutex.
 */
#include "app/builtins.hpp"

#include <memory>
#include <mutex>

#include "app/app_state.hpp"
#include "lib/text.hpp"
#include "updater/updater.hpp"

namespace zembra {
namespace {

// Also the one label `webview|create_webview_window` accepts; the main window can be acted on but
// not created by a page.
constexpr std::string_view kConsoleLabel = "console";

// The windows a page may act on: the application's two, never a sign-in window.
bool is_app_window(std::string_view label) { return label == "main" || label == kConsoleLabel; }

// Members of the records nested in a call's arguments (window options, filters, buttons);
// a member of the wrong type counts as absent.
std::optional<std::string> string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> number_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  // JSON null fails the type test too, so a page may send null for a size it doesn't want to set.
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Malformed input is skipped and not reported: anything but a list gives no filters, entries that
// aren't objects are left out, and so are extensions that aren't strings. A filter left without
// extensions is still passed on.
std::vector<FileFilter> filters_of(const std::optional<Json>& filters) {
  std::vector<FileFilter> out;
  if (!filters || !filters->is_array()) return out;
  for (const Json& f : *filters) {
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
  // Whole strings are compared, so a query or fragment is refused as well: "/index.html" passes,
  // "/index.html?x=1" doesn't.
  for (std::string_view own :
       {"index.html", "/", "/index.html", "zembra://localhost/", "zembra://localhost/index.html"})
    if (url == own) return true;
  return false;
}

// The window a call acts on: its "label", else the caller's own; only the application's.
Result<std::string> target_window(Call& c) {
  ZEMBRA_TRY(label, c.optional_text("label"));
  std::string target = label->value_or(std::string(c.window_label()));
  // The check covers the caller's own label too, so a call without "label" from a window outside
  // the application's two fails here instead of acting on that window.
  if (!is_app_window(target))
    return std::unexpected("No window labelled \"" + clip_text(target) + "\"");
  return target;
}

Result<OrderedJson> emit_event(Call& c, bool to_one) {
  ZEMBRA_TRY(event, c.text("event"));
  ZEMBRA_TRY(payload, c.optional_json("payload"));
  // A missing payload is delivered as null, so listeners get a value in either case.
  Json value = payload->value_or(Json(nullptr));
  if (!to_one) {
    c.app().shell.emit(*event, value);
    return OrderedJson(nullptr);
  }
  // "target" is read only for `event|emit_to`; plain `event|emit` has returned by now and needs
  // none.
  ZEMBRA_TRY(to, c.text("target"));
  // A target outside the application's two windows is no error: nothing is sent and the caller
  // still gets null.
  if (is_app_window(*to)) c.app().shell.emit_to(*to, *event, value);
  return OrderedJson(nullptr);
}

// A dialog's path answer: the chosen path, or null when cancelled.
auto path_answer(Responder&& r) {
  // The callback takes ownership of the responder, because the handler has returned by the time
  // the user closes the dialog.
  return [r = std::move(r)](std::optional<std::string> path) mutable {
    r.resolve(path ? Json(*path) : Json(nullptr));
  };
}

// Guards the pointer below, not the updater's own work: `app_updater` hands out a copy and lets go
// of the lock before a check or download begins.
std::mutex updater_mutex;
// Empty until `app_updater` or `install_updater` sets it. Callers hold their own share, so an
// updater that gets replaced lives on until the calls using it are done.
std::shared_ptr<updater::Updater> installed_updater;

// The process's updater, made from the configuration's "updater" section on first use; its
// exchanges run on the state's send loop.
Result<std::shared_ptr<updater::Updater>> app_updater(Call& c) {
  const ApplicationContext& context = c.app().context;
  // Held until the updater is built, so that two task workers asking at the same time can't each
  // make one.
  std::scoped_lock l(updater_mutex);
  // Comes before the configuration is looked at, so an updater set through `install_updater` is
  // used even in a build without an "updater" section.
  if (installed_updater) return installed_updater;
  const auto& plugins = context.config.plugins;
  if (!context.config.has_updater() || !plugins["updater"].is_object())
    return std::unexpected(std::string("This build doesn't update itself"));
  const auto& section = plugins["updater"];
  updater::UpdaterConfig config;
  // Only the first endpoint of the list is used.
  if (section.contains("endpoints") && section["endpoints"].is_array() &&
      !section["endpoints"].empty() && section["endpoints"][0].is_string())
    config.endpoint = section["endpoints"][0].get<std::string>();
  if (section.contains("pubkey") && section["pubkey"].is_string())
    config.public_key = section["pubkey"].get<std::string>();
  config.current_version = to_string(context.package.version);
  config.executable = updater::own_executable();
  // When the state can't be had, the call fails with the pointer still empty, so a later call
  // tries again.
  ZEMBRA_TRY(state, c.state());
  installed_updater = std::make_shared<updater::Updater>(std::move(config), *(*state)->send_loop);
  return installed_updater;
}

// The offer's handle as the page holds it.
Result<std::uint64_t> offer_id(Call& c) {
  ZEMBRA_TRY(rid, c.optional_number("rid"));
  // Handles are whole numbers from 1 up, but arrive as doubles. Casting there and back finds
  // fractions: 2.5 becomes 2, which differs, and is refused. The test against 1 comes first so
  // that no negative number reaches the cast to unsigned.
  if (!*rid || **rid < 1 || **rid != static_cast<double>(static_cast<std::uint64_t>(**rid)))
    return std::unexpected(std::string("Invalid argument \"rid\": expected an update's handle"));
  return static_cast<std::uint64_t>(**rid);
}

// Builds what the page's listener receives, for example {"rid": 7, "event": "Progress", "data":
// {"chunkLength": 4096}}. "data" is an object for every kind, and stays empty for Finished.
OrderedJson event_json(std::uint64_t rid, const updater::UpdateEvent& e) {
  OrderedJson out = OrderedJson::object();
  out["rid"] = rid;
  OrderedJson data = OrderedJson::object();
  switch (e.kind) {
    case updater::UpdateEvent::Kind::Started:
      out["event"] = "Started";
      // Null tells the page that the total size isn't known.
      data["contentLength"] = e.content_length ? OrderedJson(*e.content_length) : OrderedJson(nullptr);
      break;
    case updater::UpdateEvent::Kind::Progress:
      out["event"] = "Progress";
      data["chunkLength"] = e.chunk_length;
      break;
    case updater::UpdateEvent::Kind::Finished:
      out["event"] = "Finished";
      break;
  }
  out["data"] = std::move(data);
  return out;
}

// clang-format off
constexpr CommandRow kBuiltins[] = {
    {"app|version", Runs::Ui, {},
     [](Call& c) -> Result<OrderedJson> { return to_string(c.app().context.package.version); }},
    {"app|name", Runs::Ui, {},
     [](Call& c) -> Result<OrderedJson> { return c.app().context.package.name; }},
    {"app|identifier", Runs::Ui, {},
     [](Call& c) -> Result<OrderedJson> { return c.app().context.config.identifier; }},
    {"app|shell_version", Runs::Ui, {},
     [](Call& c) -> Result<OrderedJson> { return c.app().shell.shell_version(); }},
    {"app|supports_multiple_windows", Runs::Ui, {},
     [](Call&) -> Result<OrderedJson> { return true; }},

    {"event|emit", Runs::Ui, {"event", "payload"}, [](Call& c) { return emit_event(c, false); }},
    {"event|emit_to", Runs::Ui, {"event", "payload", "target"},
     [](Call& c) { return emit_event(c, true); }},
    // Listeners live in the page; native code only needs to deliver events.
    {"event|listen", Runs::Ui, {}, [](Call&) -> Result<OrderedJson> { return nullptr; }},
    {"event|unlisten", Runs::Ui, {}, [](Call&) -> Result<OrderedJson> { return nullptr; }},

    {"window|get_all_windows", Runs::Ui, {},
     [](Call& c) -> Result<OrderedJson> {
       OrderedJson labels = OrderedJson::array();
       // Other windows are left out, so a page never gets a label from here that `target_window`
       // would refuse.
       for (const std::string& l : c.app().shell.window_labels())
         if (is_app_window(l)) labels.push_back(l);
       return labels;
     }},
    {"window|close", Runs::Ui, {"label"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(target, target_window(c));
       return to_null(c.app().shell.close_window(*target));
     }},
    {"window|set_focus", Runs::Ui, {"label"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(target, target_window(c));
       return to_null(c.app().shell.focus_window(*target));
     }},
    {"window|unminimize", Runs::Ui, {"label"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(target, target_window(c));
       return to_null(c.app().shell.unminimize_window(*target));
     }},
    {"window|set_title", Runs::Ui, {"label", "value"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(target, target_window(c));
       ZEMBRA_TRY(title, c.text("value"));
       return to_null(c.app().shell.set_window_title(*target, *title));
     }},
    {"webview|set_webview_zoom", Runs::Ui, {"label", "value"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(target, target_window(c));
       ZEMBRA_TRY(factor, c.optional_number("value"));
       // A missing factor is refused like zero or a negative one; there is no default zoom.
       if (!*factor || **factor <= 0)
         return std::unexpected(
             "Invalid argument \"value\" for webview|set_webview_zoom: "
             "expected a positive number");
       return to_null(c.app().shell.set_zoom(*target, **factor));
     }},
    {"webview|create_webview_window", Runs::Ui, {"options"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(options, c.record("options"));
       const Json& o = *options;
       WebviewWindowOptions w;
       // A missing label becomes empty and fails the label check below, while a missing URL falls
       // back to the application's own page and passes.
       w.label = string_member(o, "label").value_or("");
       w.url = string_member(o, "url").value_or("index.html");
       w.title = string_member(o, "title").value_or(c.app().context.config.product_name);
       w.width = number_member(o, "width").value_or(800);
       w.height = number_member(o, "height").value_or(600);
       // Unlike width and height, the minimum sizes have no default and stay unset when not given.
       w.min_width = number_member(o, "minWidth");
       w.min_height = number_member(o, "minHeight");
       // Both checks come before the shell is called, so a refused request opens no window.
       if (w.label != kConsoleLabel)
         return std::unexpected("Only the console window can be opened, not \"" +
                                clip_text(w.label) + "\"");
       if (!is_own_page(w.url))
         return std::unexpected(
             std::string("The console window can only show the application's own page"));
       return to_null(c.app().shell.create_window(w));
     }},

    {"dialog|open", Runs::Ui, {"multiple", "directory", "title", "filters", "defaultPath"}, nullptr,
     [](Call& c, Responder&& r) {
       ZEMBRA_TRY_LATER(multiple, c.optional_boolean("multiple"));
       ZEMBRA_TRY_LATER(directory, c.optional_boolean("directory"));
       // An explicit false is accepted like an absent option; only true is refused. The refusal
       // goes through the responder, since this handler has no return value to carry it.
       if (multiple->value_or(false) || directory->value_or(false))
         return r.reject("Only a single file can be picked");
       ZEMBRA_TRY_LATER(title, c.optional_text("title"));
       ZEMBRA_TRY_LATER(filters, c.optional_json("filters"));
       ZEMBRA_TRY_LATER(default_path, c.optional_text("defaultPath"));
       OpenDialogOptions o{title->value_or(""), filters_of(*filters), *default_path};
       // The responder moves into the callback, so this has to be the last step: nothing after it
       // could still answer the call.
       c.app().shell.open_dialog(c.window_label(), std::move(o), path_answer(std::move(r)));
     }},
    {"dialog|save", Runs::Ui, {"title", "filters", "defaultPath"}, nullptr,
     [](Call& c, Responder&& r) {
       ZEMBRA_TRY_LATER(title, c.optional_text("title"));
       ZEMBRA_TRY_LATER(filters, c.optional_json("filters"));
       ZEMBRA_TRY_LATER(default_path, c.optional_text("defaultPath"));
       SaveDialogOptions o{title->value_or(""), filters_of(*filters), *default_path};
       c.app().shell.save_dialog(c.window_label(), std::move(o), path_answer(std::move(r)));
     }},
    {"dialog|message", Runs::Ui, {"message", "title", "kind", "buttons"}, nullptr,
     [](Call& c, Responder&& r) {
       ZEMBRA_TRY_LATER(message, c.text("message"));
       ZEMBRA_TRY_LATER(title, c.optional_text("title"));
       ZEMBRA_TRY_LATER(kind, c.optional_text("kind"));
       ZEMBRA_TRY_LATER(buttons, c.optional_json("buttons"));
       MessageDialogOptions o;
       o.message = *message;
       o.title = title->value_or(c.app().context.config.product_name);
       o.kind = kind->value_or("info");
       // Without a "buttons" record both labels keep the defaults of `MessageDialogOptions`. With
       // one, a missing "ok" becomes "OK" and a missing "cancel" leaves the cancel label unset.
       if (*buttons) {
         o.ok_label = string_member(**buttons, "ok").value_or("OK");
         o.cancel_label = string_member(**buttons, "cancel");
       }
       c.app().shell.message_dialog(c.window_label(), std::move(o),
                                    [r = std::move(r)](bool ok) mutable { r.resolve(Json(ok)); });
     }},

    {"opener|open_url", Runs::Ui, {"url", "with"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(url, c.text("url"));
       ZEMBRA_TRY(with, c.optional_text("with"));
       // The permission check has to pass before the shell sees the URL. "with" counts in this
       // check only; the shell is given the URL alone.
       if (Status allowed = check_open_url(c.app().context.permissions, *url, *with); !allowed)
         return std::unexpected(allowed.error());
       return to_null(c.app().shell.open_url(*url));
     }},
    {"opener|reveal_item_in_dir", Runs::Ui, {"paths"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(list, c.optional_json("paths"));
       std::vector<std::string> paths;
       if (*list && (*list)->is_array())
         for (const Json& p : **list)
           if (p.is_string()) paths.push_back(p.get<std::string>());
       // Entries that aren't strings were dropped above, so ["/a", 5] reveals "/a"; the call fails
       // only when no path is left.
       if (paths.empty())
         return std::unexpected(std::string(
             "Invalid argument \"paths\" for opener|reveal_item_in_dir: expected a list of paths"));
       return to_null(c.app().shell.reveal_items(paths));
     }},

    // The check and the download wait for the network on a task worker; progress reaches the
    // calling window as "updater-progress" events carrying the offer's handle.
    {"updater|check", Runs::Task, {"timeout"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(timeout, c.optional_number("timeout"));
       ZEMBRA_TRY(u, app_updater(c));
       double ms = timeout->value_or(30000);
       // A value out of range goes back to 30 seconds and isn't clamped: 0, a negative number or
       // more than 86,400,000 ms (24 hours) all give 30000. Written as !(ms > 0) the test catches
       // NaN as well, which keeps the cast below valid.
       if (!(ms > 0) || ms > 86'400'000) ms = 30000;
       ZEMBRA_TRY(offer, (*u)->check(std::chrono::milliseconds(static_cast<long long>(ms))));
       if (!*offer) return OrderedJson(nullptr);
       OrderedJson out = OrderedJson::object();
       // The page sends this handle back in `updater|download_and_install` and `resources|close`.
       out["rid"] = (*offer)->id;
       out["currentVersion"] = to_string(c.app().context.package.version);
       out["version"] = (*offer)->version;
       out["date"] = (*offer)->date;
       out["body"] = (*offer)->notes;
       return out;
     }},
    {"updater|download_and_install", Runs::Task, {"rid"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(rid, offer_id(c));
       ZEMBRA_TRY(u, app_updater(c));
       ShellHost& shell = c.app().shell;
       std::string window(c.window_label());
       std::uint64_t id = *rid;
       // The callback borrows `shell`, `window` and `id` by reference, so it must not be called
       // once `download_and_install` has returned.
       return to_null((*u)->download_and_install(id, [&](const updater::UpdateEvent& e) {
         shell.emit_to(window, "updater-progress", event_json(id, e));
       }));
     }},
    {"resources|close", Runs::Ui, {"rid"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(rid, offer_id(c));
       // Failing to get an updater is ignored on purpose: with no updater there is no offer to
       // release, and the page gets null either way.
       if (auto u = app_updater(c)) (*u)->release(*rid);
       return nullptr;
     }},

    {"process|restart", Runs::Ui, {}, nullptr,
     [](Call& c, Responder&& r) {
       // Answers before asking for the restart; in the other order the page's call could be cut
       // off unanswered.
       r.resolve(Json(nullptr));
       c.app().shell.restart();
     }},
};
// clang-format on


}  // namespace

// Tests only the form of the name. A name that passes may still have no row in the table, so the
// lookup has to handle that. The rows carry their names without the prefix.
bool is_builtin(std::string_view name) {
  return name.starts_with(kBuiltinPrefix) && name.find('|') != std::string_view::npos;
}

std::span<const CommandRow> builtin_table() { return kBuiltins; }

void install_updater(std::shared_ptr<updater::Updater> u) {
  std::scoped_lock l(updater_mutex);
  // Passing null makes the next `app_updater` call build one from the configuration again. If
  // nobody else holds the old updater, it is destroyed right here under the lock, so its
  // destructor must not call back into `app_updater` or this function.
  installed_updater = std::move(u);
}

}  // namespace zembra
