// The program's named commands: their table, argument decoding, and where each runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.hpp"
#include "app/invocation.hpp"
#include "host/shell_host.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace zembra {

struct AppState;

// What the shell gives every command besides its arguments. `state` is null until the
// setup hook has registered it.
struct AppHandle {
  const ApplicationContext& context;
  ShellHost& shell;
  Runtime& runtime;
  std::atomic<AppState*> state{nullptr};
};

struct CommandRow;

// Decodes the keys of one call. Each accessor fails with the text the page reads, naming
// the command and the key. A key the command's row does not declare is refused the same way,
// so the table's key lists stay what the decoders read.
class Call {
 public:
  Call(const CommandRow& row, const Json& args, std::string_view window_label, AppHandle& app)
      : row_(row), args_(args), window_label_(window_label), app_(app) {}

  Result<std::string> text(std::string_view key) const;
  // A text naming a file; also refused when it holds a NUL character, where the system would
  // end the path ("a\0b.txt" would name "a").
  Result<std::string> path(std::string_view key) const;
  // Absent or null: nothing.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // Absent or null: nothing.
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  // Absent or null: nothing.
  Result<std::optional<double>> optional_number(std::string_view key) const;
  // Any value, null included; the key must be present.
  Result<Json> json_value(std::string_view key) const;
  // Absent or null: nothing.
  Result<std::optional<Json>> optional_json(std::string_view key) const;
  // An array of whole numbers 0 to 65535.
  Result<std::vector<std::uint16_t>> port_list(std::string_view key) const;
  // A JSON object (the records `req` and `config`).
  Result<Json> record(std::string_view key) const;
  Result<AppState*> state() const;

  AppHandle& app() const { return app_; }
  const Json& args() const { return args_; }
  std::string_view command() const;
  // The label of the window whose page called.
  std::string_view window_label() const { return window_label_; }

 private:
  Result<const Json*> present(std::string_view key) const { return lookup(key, true); }
  // The key's value, null when absent (refused when `required`); fails when the arguments are
  // not an object.
  Result<const Json*> lookup(std::string_view key, bool required = false) const;
  // `v` as a T when `(v.*is)()`, else the error "expected `expected`, found …".
  template <class T>
  Result<T> as(std::string_view key, const Json& v, bool (Json::*is)() const noexcept,
               std::string_view expected) const {
    if (!(v.*is)())
      return std::unexpected(
          error(key, "expected " + std::string(expected) + ", found " + v.type_name()));
    return v.get<T>();
  }
  // The same, nothing for null.
  template <class T>
  Result<std::optional<T>> optional_as(std::string_view key, bool (Json::*is)() const noexcept,
                                       std::string_view expected) const {
    auto v = lookup(key);
    if (!v) return std::unexpected(v.error());
    if ((*v)->is_null()) return std::optional<T>();
    auto value = as<T>(key, **v, is, expected);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }
  std::string error(std::string_view key, std::string_view reason) const;

  const CommandRow& row_;
  const Json& args_;
  std::string_view window_label_;
  AppHandle& app_;
};

// Where a command runs. `Inline`: on the caller's thread (the UI loop), for quick work that
// touches no disk and no network. `Ui`: posted to the UI loop (windows, dialogs). `Task`: the
// runtime's workers. `Blocking`: the blocking pool (credential store, file scans). `Files`:
// the program's own files, one job at a time in call order.
enum class Runs { Inline, Ui, Task, Blocking, Files };

inline constexpr std::size_t kMaxCommandKeys = 6;

struct CommandRow {
  std::string_view name;
  Runs runs;
  // Every key the command decodes, in decoding order; unused places are empty.
  std::array<std::string_view, kMaxCommandKeys> keys{};
  // Decodes the keys in order, then does the work and answers with its value.
  Result<OrderedJson> (*body)(Call&) = nullptr;
  // For commands that answer later (a dialog, a sign-in): decodes, then answers through the
  // responder when the work is done. A row has `body` or `later`.
  void (*later)(Call&, Responder&&) = nullptr;

  bool takes(std::string_view key) const;
};

// For row bodies: null on success, else the failure's text unchanged.
inline Result<OrderedJson> to_null(const Status& s) {
  if (!s) return std::unexpected(s.error());
  return OrderedJson(nullptr);
}

// For row bodies: decodes one input into `var`; the first that fails ends the body with its text.
#define ZEMBRA_TRY(var, expr) \
  auto var = (expr);          \
  if (!var) return std::unexpected(std::move(var).error())

// For the bodies of rows that answer later: decodes one input into `var`; the first that fails
// is answered through the responder `r` with its text.
#define ZEMBRA_TRY_LATER(var, expr) \
  auto var = (expr);                \
  if (!var) return r.reject(std::move(var).error())

// The thirty commands, in the order the command table lists them.
std::span<const CommandRow> command_table();

}  // namespace zembra
