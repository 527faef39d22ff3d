/*
 * Holds the table of commands that pages call by name, and the decoding of their arguments. The
 * dispatcher finds a row, builds a Call over the JSON arguments and runs the row's function where
 * the row says. That function reads its inputs through the Call, which refuses keys the row does
 * not declare, then fetches the shared AppState and works on its stores, cookies, sessions and
 * loops. A plain body returns its answer, while a later one may move its responder into a callback
 * and return first. An input that fails to decode ends the command with a text before its work
 * starts.
 */
#include "app/commands.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include "app/app_info.hpp"
#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "app/proxy_password.hpp"
#include "app/send_reply.hpp"
#include "cookies/cookie_file.hpp"
#include "http/records.hpp"
#include "http/reply.hpp"
#include "http/send_command.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "linked/insomnia_local.hpp"
#include "linked/linked_services.hpp"
#include "mcp/finders.hpp"
#include "mcp/probe.hpp"
#include "mcp/session.hpp"
#include "oauth/sign_in.hpp"
#include "secrets/credentials.hpp"
#include "themes/themes.hpp"

namespace zembra {
namespace {

// The connect record, decoded with its own texts behind the dispatcher's.
Result<mcp::ConnectConfig> mcp_config_arg(Call& c) {
  // The key only has to be present here. A null or an array passes this step and is left to the
  // record decoder, whose text then gets the prefix below. The prefix names mcp_connect outright,
  // so another command using this helper would report the wrong name.
  auto record = c.json_value("config");
  if (!record) return std::unexpected(record.error());
  auto config = mcp::decode_connect_config(*record);
  if (!config)
    return std::unexpected("Invalid argument \"config\" for command mcp_connect: " + config.error());
  return config;
}

// The masked stored secret, or null.
Result<OrderedJson> secret_status(Call& c, const SecretKind& kind) {
  // Ends here with a text while the state is not registered yet. An empty summary is a success
  // answered as JSON null, so the page can tell "nothing stored" from a failure.
  ZEMBRA_TRY(st, c.state());
  auto summary = secret_summary(*(*st)->credentials, kind);
  return summary ? OrderedJson(*summary) : OrderedJson(nullptr);
}

// Null without a proxy password, else {"masked", "sessionOnly"}: never any of its characters
// (a password has no vendor prefix worth showing), and whether it is kept in memory only.
Result<OrderedJson> proxy_password_status(ProxyPassword& password) {
  if (!password.get()) return OrderedJson(nullptr);
  OrderedJson status = OrderedJson::object();
  // The mask is a constant eight bullets whatever the password holds, so its length does not show
  // either.
  status["masked"] = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
  status["sessionOnly"] = password.session_only();
  return status;
}

// The send record, decoded with its own texts behind the dispatcher's.
Result<http::SendRequest> send_request_arg(Call& c) {
  // Reads the arguments directly, not through Call's accessors, so it has to make the object and
  // presence tests itself. They come before the indexing below, because indexing a const JSON
  // object with an absent key is undefined.
  if (!c.args().is_object() || !c.args().contains("req"))
    return std::unexpected(std::string("command send_request missing required key req"));
  auto req = http::decode_send_request(c.args()["req"]);
  if (!req) return std::unexpected("invalid args `req` for command `send_request`: " + req.error());
  return req;
}

// Needs the configuration alone and not AppState, so it can answer even before the setup hook has
// registered the state.
Result<OrderedJson> updates_enabled(Call& c) {
  return OrderedJson(c.app().context.config.has_updater());
}

// clang-format off
constexpr CommandRow kCommands[] = {
    {"app_info", Runs::Inline, {},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(st, c.state());
       return app_info(c.app().context, (*st)->data_dir, (*st)->notices);
     }},
    {"updates_enabled", Runs::Inline, {}, updates_enabled},
    // The store's text goes as a text answer: the workspace can be megabytes, which the page
    // would otherwise get escaped into a JSON string and have to parse back out of it.
    {"store_read", Runs::Files, {"name"}, nullptr,
     [](Call& c, Responder&& r) {
       // These macros reject through a variable that must be named `r`, and then return. A
       // responder parameter with another name would not compile with them.
       ZEMBRA_TRY_LATER(name, c.text("name"));
       ZEMBRA_TRY_LATER(st, c.state());
       // The read made at start, when nothing has changed the file since.
       if (auto early = (*st)->read_ahead.take((*st)->data_dir, *name)) return r.resolve_prepared(std::move(*early));
       // Three outcomes are kept apart: a failed read rejects, a read without a text resolves to
       // null, and a text, even an empty one, goes out as a text answer.
       ZEMBRA_TRY_LATER(text, store_read((*st)->data_dir, *name));
       if (!*text) return r.resolve(OrderedJson(nullptr));
       r.resolve_text(std::move(**text));
     }},
    {"store_write", Runs::Files, {"name", "contents"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(name, c.text("name"));
       ZEMBRA_TRY(contents, c.text("contents"));
       // The copy read at start is dropped before the write, not after it, so a later store_read
       // goes to the file even when this write fails. File jobs run one at a time in call order,
       // so no read slips in between the two steps.
       ZEMBRA_TRY(st, c.state());
       (*st)->read_ahead.forget(*name);
       ZEMBRA_TRY(written, to_null(store_write((*st)->data_dir, *name, *contents)));
       return *written;
     }},
    {"store_write_packed", Runs::Files, {"name", "packed"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(name, c.text("name"));
       ZEMBRA_TRY(packed, c.text("packed"));
       // Drops the copy read at start just as store_write does. Both write the same named stores,
       // so leaving it out in either would let store_read answer with old text.
       ZEMBRA_TRY(st, c.state());
       (*st)->read_ahead.forget(*name);
       ZEMBRA_TRY(written, to_null(store_write_packed((*st)->data_dir, *name, *packed)));
       return *written;
     }},
    // A text answer, as a store's: a data file can be megabytes, which would otherwise be
    // escaped into a JSON string here and parsed back out of it on the page.
    {"read_text_file", Runs::Files, {"path"}, nullptr,
     [](Call& c, Responder&& r) {
       ZEMBRA_TRY_LATER(path, c.path("path"));
       ZEMBRA_TRY_LATER(text, read_text_file(*path));
       r.resolve_text(std::move(*text));
     }},
    {"read_file_base64", Runs::Files, {"path"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(path, c.path("path"));
       ZEMBRA_TRY(bytes, read_file_bytes(*path));
       // The bytes need not be valid UTF-8, which a JSON string must be, so they travel as base64.
       return OrderedJson(http::base64_encode(*bytes));
     }},
    {"write_file", Runs::Files, {"path", "text", "base64"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(path, c.path("path"));
       // Absent and null both arrive as an empty optional. This row neither demands one of the two
       // contents nor refuses both; it hands them to write_file as they are.
       ZEMBRA_TRY(text, c.optional_text("text"));
       ZEMBRA_TRY(base64, c.optional_text("base64"));
       ZEMBRA_TRY(written, to_null(write_file(*path, *text, *base64)));
       return *written;
     }},
    {"cookies_list", Runs::Inline, {},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(st, c.state());
       OrderedJson list = OrderedJson::array();
       // Lists the jar held in memory and touches no disk, which is why this row may run inline
       // while the two that change the jar are file jobs.
       for (const cookies::CookieRecord& r : cookies::list_cookies(*(*st)->cookies))
         list.push_back(r);
       return list;
     }},
    {"cookies_remove", Runs::Files, {"domain", "path", "name"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(domain, c.text("domain"));
       ZEMBRA_TRY(path, c.text("path"));
       ZEMBRA_TRY(name, c.text("name"));
       ZEMBRA_TRY(st, c.state());
       // The cookie leaves the jar in memory first, then the whole jar is saved. If the save fails
       // the page gets that error, but the cookie is already gone for this run.
       cookies::remove_cookie(*(*st)->cookies, *domain, *path, *name);
       return to_null(cookies::save_cookie_jar((*st)->data_dir, *(*st)->cookies));
     }},
    {"cookies_clear", Runs::Files, {},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(st, c.state());
       // Has the same order as a single removal: a failed save is reported after the jar in memory
       // has been emptied.
       cookies::clear_cookies(*(*st)->cookies);
       return to_null(cookies::save_cookie_jar((*st)->data_dir, *(*st)->cookies));
     }},
    {"cancel_request", Runs::Inline, {"id"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(id, c.text("id"));
       ZEMBRA_TRY(st, c.state());
       // Runs inline, so a cancel does not queue behind busy workers. The answer is the registry's
       // own result for this id.
       return OrderedJson((*st)->requests.cancel(*id));
     }},
    // Registered before it waits for a worker, so a cancel reaches it at any stage. A worker
    // only prepares it (the blocking pool, when that reads files); it waits for its server on
    // the send loop, and its end comes back to a worker when it saves the jar or writes a
    // large answer.
    {"send_request", Runs::Inline, {"req"}, nullptr,
     [](Call& c, Responder&& r) {
       ZEMBRA_TRY_LATER(req, send_request_arg(c));
       ZEMBRA_TRY_LATER(st, c.state());
       AppState& state = **st;
       // Tested before registering, so a send refused during shutdown leaves no entry behind in
       // the registry.
       if (state.closing.load()) return r.reject(FailureKind::Cancelled, "Zembra is closing");
       AppHandle& app = c.app();
       auto cancel = http::register_send(state.requests, req->id);
       // Worked out in its own statement because the lambda below moves the request out. Inside
       // the call to hand_on the order of the arguments is unspecified, and the test could then
       // read a request already emptied.
       Runs where = http::reads_files(*req) ? Runs::Blocking : Runs::Task;
       // The responder goes through hand_on, so an exception thrown while the send is being
       // prepared is still answered to the page.
       hand_on(app, where, "send_request", std::move(r),
               [&app, &state, req = std::move(*req), cancel](Responder&& r) mutable {
         ShellHost& shell = app.shell;
         // The proxy's password lives in the credential store; the page sends the URL without it.
         if (req.options.proxy)
           if (auto password = state.proxy_password->get())
             req.options.proxy = proxy_url_with_password(*req.options.proxy, *password);
         // These callbacks run after this lambda has returned. They therefore refer to the shell
         // and the state, which must outlive the send, and not to anything local.
         http::SendServices services{
             *state.send_loop, state.requests, state.cookies,
             [&shell](const http::TraceEvent& t) { shell.emit("request-trace", to_json(t)); },
             // A failed save does not change the send's result; the next save writes it all.
             [&state] { (void)cookies::save_cookie_jar(state.data_dir, *state.cookies); }};
         // Counts as the runtime's work until it has answered, so joining the runtime waits
         // for sends in flight too.
         auto busy = boost::asio::make_work_guard(app.runtime.executor());
         // The local guard ends with this lambda. The copy in the last callback is what keeps the
         // runtime busy, until that callback is destroyed.
         http::start_send(
             std::move(req), std::move(services), std::move(cancel),
             [&app](std::move_only_function<void()> end) { app.runtime.spawn(std::move(end)); },
             [r = std::move(r), busy](Outcome<http::HttpResponse> reply) mutable {
               if (!reply) return r.reject(std::move(reply).error());
               // By now hand_on's own error handling has returned, so nothing around this callback
               // would turn an exception into an answer. Without this block a failure while
               // building the reply would leave the page waiting.
               try {
                 r.resolve_prepared(send_reply_answer(std::move(*reply)));
               } catch (const std::exception& e) {
                 r.reject(std::string("Command send_request failed: ") + e.what());
               }
             });
       });
     }},
    // Answers when the user has signed in or closed the window; nothing waits meanwhile.
    {"oauth_authorize", Runs::Ui, {"authUrl", "redirectUri"}, nullptr,
     [](Call& c, Responder&& r) {
       ZEMBRA_TRY_LATER(auth_url, c.text("authUrl"));
       ZEMBRA_TRY_LATER(redirect_uri, c.text("redirectUri"));
       // Milliseconds since the Unix epoch: a clock standing 1.5 seconds after it gives 1500.
       auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
           std::chrono::system_clock::now().time_since_epoch());
       authorize_in_window(c.app().shell, *auth_url, *redirect_uri, now.count(),
                           [r = std::move(r)](Result<std::string> caught) mutable {
                             if (caught)
                               r.resolve(OrderedJson(std::move(*caught)));
                             else
                               r.reject(std::move(caught).error());
                           });
     }},
    // Asked by a page after work that left garbage and freed memory behind (a collection run):
    // the window's web process collects and hands it back at once instead of seconds later.
    {"release_free_memory", Runs::Ui, {}, nullptr,
     [](Call& c, Responder&& r) {
       // A false result still resolves: it tells the page that nothing was released and is not
       // treated as an error.
       c.app().shell.release_free_memory(c.window_label(), [r = std::move(r)](bool released) mutable {
         r.resolve(OrderedJson(released));
       });
     }},
    {"vscode_themes_installed", Runs::Blocking, {},
     [](Call&) -> Result<OrderedJson> {
       OrderedJson out = OrderedJson::array();
       // Keeps an unset variable (nothing) apart from one set to an empty text. The lookup is
       // passed in as a function, so theme_roots need not read the environment itself.
       auto env = [](const char* name) -> std::optional<std::string> {
         const char* value = std::getenv(name);
         return value ? std::optional<std::string>(value) : std::nullopt;
       };
       for (const themes::ThemeEntry& e : themes::list_installed_themes(themes::theme_roots(env)))
         out.push_back(themes::to_json(e));
       return out;
     }},
    {"vscode_theme_file", Runs::Blocking, {"path"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(path, c.path("path"));
       // One file can yield several entries, so the answer is a list of the same shape as the
       // installed themes.
       ZEMBRA_TRY(entries, themes::import_theme_file(*path));
       OrderedJson out = OrderedJson::array();
       for (const themes::ThemeEntry& e : *entries) out.push_back(themes::to_json(e));
       return out;
     }},
    {"mcp_connect", Runs::Task, {"config"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(config, mcp_config_arg(c));
       ZEMBRA_TRY(st, c.state());
       // Bound here so that the traffic callback holds the shell itself and not the Call, which
       // ends with this row.
       ShellHost& shell = c.app().shell;
       ZEMBRA_TRY(result, mcp::connect_session(*(*st)->mcp_loop, *config, (*st)->sessions,
                                               [&shell](const OrderedJson& t) { shell.emit("mcp-traffic", t); }));
       return OrderedJson(std::move(*result));
     }},
    // Answers when the reply comes; no worker waits for the server meanwhile.
    {"mcp_request", Runs::Task, {"sessionId", "method", "params"}, nullptr,
     [](Call& c, Responder&& r) {
       ZEMBRA_TRY_LATER(session_id, c.text("sessionId"));
       ZEMBRA_TRY_LATER(method, c.text("method"));
       // `params` must be present, though it may be null. mcp_notify differs: there the key may be
       // left out.
       ZEMBRA_TRY_LATER(params, c.json_value("params"));
       ZEMBRA_TRY_LATER(st, c.state());
       // The responder moves into the callback, so nothing after this call may use `r`. An error
       // in the reply rejects with its own text.
       mcp::request((*st)->sessions, *session_id, *method, std::move(*params),
                    [r = std::move(r)](Result<Json> reply) mutable {
                      if (reply)
                        r.resolve(*reply);
                      else
                        r.reject(std::move(reply).error());
                    });
     }},
    {"mcp_notify", Runs::Task, {"sessionId", "method", "params"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(session_id, c.text("sessionId"));
       ZEMBRA_TRY(method, c.text("method"));
       ZEMBRA_TRY(params, c.optional_json("params"));
       ZEMBRA_TRY(st, c.state());
       return to_null(mcp::notify((*st)->sessions, *session_id, *method, std::move(*params)));
     }},
    {"mcp_disconnect", Runs::Task, {"sessionId"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(session_id, c.text("sessionId"));
       ZEMBRA_TRY(st, c.state());
       // The answer is null in any case, so the page does not learn whether the session id was
       // known.
       mcp::disconnect((*st)->sessions, *session_id);
       return OrderedJson(nullptr);
     }},
    {"mcp_find_local", Runs::Blocking, {},
     [](Call&) -> Result<OrderedJson> {
       OrderedJson out = OrderedJson::array();
       for (const mcp::DiscoveredServer& s : mcp::find_local_servers(process_env()))
         out.push_back(mcp::to_json(s));
       return out;
     }},
    {"mcp_probe_localhost", Runs::Task, {"ports"},
     [](Call& c) -> Result<OrderedJson> {
       // One bad entry refuses the whole list before any port is probed.
       ZEMBRA_TRY(ports, c.port_list("ports"));
       OrderedJson out = OrderedJson::array();
       for (const mcp::DiscoveredServer& s : mcp::probe_localhost(*ports))
         out.push_back(mcp::to_json(s));
       return out;
     }},
    {"mcp_registry_search", Runs::Task, {"query", "cursor"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(query, c.text("query"));
       ZEMBRA_TRY(cursor, c.optional_text("cursor"));
       ZEMBRA_TRY(st, c.state());
       return mcp::search_registry(*(*st)->send_loop, *query, *cursor);
     }},
    {"postman_key_status", Runs::Blocking, {}, [](Call& c) { return secret_status(c, kPostmanKey); }},
    {"postman_key_save", Runs::Blocking, {"key"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(key, c.text("key"));
       ZEMBRA_TRY(st, c.state());
       // Success answers null, so the saved key is not echoed back; the page asks
       // postman_key_status for the masked form.
       return to_null(save_secret(*(*st)->credentials, kPostmanKey, *key));
     }},
    {"postman_key_delete", Runs::Blocking, {},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(st, c.state());
       return to_null(delete_secret(*(*st)->credentials, kPostmanKey));
     }},
    {"postman_get", Runs::Task, {"path", "key", "verifyTls"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(path, c.text("path"));
       ZEMBRA_TRY(key, c.optional_text("key"));
       // Required and without a default: a call that leaves it out is refused, so certificate
       // checking is never switched on or off by omission.
       ZEMBRA_TRY(verify_tls, c.boolean("verifyTls"));
       ZEMBRA_TRY(st, c.state());
       ZEMBRA_TRY(reply, postman_get(*(*st)->send_loop, *path, *key, *verify_tls, *(*st)->credentials));
       return OrderedJson(std::move(*reply));
     }},
    {"github_token_status", Runs::Blocking, {}, [](Call& c) { return secret_status(c, kGithubToken); }},
    {"github_token_save", Runs::Blocking, {"token"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(token, c.text("token"));
       ZEMBRA_TRY(st, c.state());
       return to_null(save_secret(*(*st)->credentials, kGithubToken, *token));
     }},
    {"github_token_delete", Runs::Blocking, {},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(st, c.state());
       return to_null(delete_secret(*(*st)->credentials, kGithubToken));
     }},
    {"github_request", Runs::Task, {"method", "path", "body", "token", "verifyTls"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(method, c.text("method"));
       ZEMBRA_TRY(path, c.text("path"));
       ZEMBRA_TRY(body, c.optional_json("body"));
       ZEMBRA_TRY(token, c.optional_text("token"));
       ZEMBRA_TRY(verify_tls, c.boolean("verifyTls"));
       ZEMBRA_TRY(st, c.state());
       // An absent body and a null one both become JSON null here, so github_request sees no
       // difference between them.
       return github_request(*(*st)->send_loop, *method, *path, body->value_or(Json(nullptr)), *token,
                             *verify_tls, *(*st)->credentials);
     }},
    {"proxy_password_status", Runs::Blocking, {},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(st, c.state());
       return proxy_password_status(*(*st)->proxy_password);
     }},
    {"proxy_password_save", Runs::Blocking, {"password"},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(password, c.text("password"));
       ZEMBRA_TRY(st, c.state());
       // Only the failure of `kept` matters. The status is then read afresh, so the answer shows
       // how the password is now held, including whether it lasts for this session only.
       ZEMBRA_TRY(kept, (*st)->proxy_password->save(*password));
       return proxy_password_status(*(*st)->proxy_password);
     }},
    {"proxy_password_delete", Runs::Blocking, {},
     [](Call& c) -> Result<OrderedJson> {
       ZEMBRA_TRY(st, c.state());
       return to_null((*st)->proxy_password->erase());
     }},
    {"insomnia_local", Runs::Blocking, {},
     [](Call&) { return read_insomnia_local(process_env()); }},
};
// clang-format on

}  // namespace

bool CommandRow::takes(std::string_view key) const {
  // Unused places in the key array are empty texts. cancel_request declares one key and leaves
  // five places empty, so without the emptiness test takes("") would be true.
  for (std::string_view k : keys)
    if (!k.empty() && k == key) return true;
  return false;
}

std::string_view Call::command() const { return row_.name; }

// For the key "path" of write_file and the reason "the key is missing" this gives: Invalid
// argument "path" for command write_file: the key is missing.
std::string Call::error(std::string_view key, std::string_view reason) const {
  return "Invalid argument \"" + std::string(key) + "\" for command " + std::string(row_.name) +
         ": " + std::string(reason);
}

Result<const Json*> Call::lookup(std::string_view key, bool required) const {
  // Static, because its address is returned for an absent key and must outlive this call. A found
  // key's pointer leads into the call's arguments and is good only as long as they are.
  static const Json kNull;
  // Checked first, so an accessor that reads a key missing from its row fails on the first call,
  // whatever the page sent.
  if (!row_.takes(key)) return std::unexpected(error(key, "the command does not take this key"));
  if (!args_.is_object()) return std::unexpected(error(key, "the arguments are not a JSON object"));
  auto it = args_.find(key);
  // A key that is present with the value null counts as found, even when required. The typed
  // accessors then refuse it as "expected a string, found null".
  if (it != args_.end()) return &*it;
  if (required) return std::unexpected(error(key, "the key is missing"));
  return &kNull;
}

Result<std::string> Call::text(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  return as<std::string>(key, **v, &Json::is_string, "a string");
}

Result<std::string> Call::path(std::string_view key) const {
  auto v = text(key);
  // A failed decode skips this test and is returned unchanged, so its text stays the one from
  // text().
  if (v && v->find('\0') != std::string::npos)
    return std::unexpected(error(key, "the path contains a NUL character"));
  return v;
}

Result<std::optional<std::string>> Call::optional_text(std::string_view key) const {
  return optional_as<std::string>(key, &Json::is_string, "a string");
}

Result<bool> Call::boolean(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  // Nothing is converted: 1 or "true" is refused, not read as true.
  return as<bool>(key, **v, &Json::is_boolean, "a boolean");
}

Result<std::optional<bool>> Call::optional_boolean(std::string_view key) const {
  return optional_as<bool>(key, &Json::is_boolean, "a boolean");
}

Result<std::optional<double>> Call::optional_number(std::string_view key) const {
  // Whole numbers and fractions both pass. As a double, a whole number beyond 2^53 may lose its
  // last digits.
  return optional_as<double>(key, &Json::is_number, "a number");
}

Result<Json> Call::json_value(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  // Returns a copy, so a caller may move from it without changing the arguments.
  return **v;
}

Result<std::optional<Json>> Call::optional_json(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  // Without a type to check, null is the one value treated specially; arrays, texts and numbers
  // come back as they are.
  if ((*v)->is_null()) return std::optional<Json>();
  return std::optional<Json>(**v);
}

Result<std::vector<std::uint16_t>> Call::port_list(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array())
    return std::unexpected(
        error(key, std::string("expected an array, found ") + (*v)->type_name()));
  std::vector<std::uint16_t> ports;
  for (const Json& p : **v) {
    // The type test must come first, since get would throw on a text. 80.0 is a fraction type and
    // is refused, as is 65536, while 0 and 65535 pass. An unsigned value too large for 64 signed
    // bits turns negative in the conversion and fails the lower bound.
    if (!p.is_number_integer() || p.get<std::int64_t>() < 0 || p.get<std::int64_t>() > 65535)
      return std::unexpected(
          error(key, "expected a port number from 0 to 65535, found " + clip_text(p.dump())));
    ports.push_back(static_cast<std::uint16_t>(p.get<std::int64_t>()));
  }
  // An empty array gives an empty list, and repeated ports stay repeated.
  return ports;
}

Result<Json> Call::record(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(v.error());
  return as<Json>(key, **v, &Json::is_object, "an object");
}

Result<AppState*> Call::state() const {
  // The pointer is loaded once, so the test and the returned value agree even if another thread
  // registers the state meanwhile. The caller does not own it.
  AppState* st = app_.state.load();
  if (!st)
    return std::unexpected("State AppState is not available to command " + std::string(row_.name));
  return st;
}

// The table is a constant with static lifetime, so rows and names taken from this span can be kept
// by jobs that run later.
std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace zembra
