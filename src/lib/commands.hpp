// The program's named commands: exact-name dispatch, argument decoding, and where each runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_config.hpp"
#include "lib/invocation.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "lib/shell_host.hpp"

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

// Decodes the keys of one call. Each accessor fails with the text the page reads, naming
// the command and the key.
class Call {
 public:
  Call(std::string_view command, const Json& args, AppHandle& app)
      : command_(command), args_(args), app_(app) {}

  Result<std::string> text(std::string_view key) const;
  // Absent or null: nothing.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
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
  std::string_view command() const { return command_; }

 private:
  Result<const Json*> present(std::string_view key) const;
  std::string error(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const Json& args_;
  AppHandle& app_;
};

enum class Runs { Inline, Task, Blocking };

struct CommandRow {
  std::string_view name;
  Runs runs;
  // Decodes the keys in order, then does the work.
  Result<OrderedJson> (*body)(Call&);
};

// The thirty commands, in the order the command table lists them.
std::span<const CommandRow> command_table();

// The single entry point of the commands. Quick commands answer before it returns; the
// others are spawned on the runtime, detached. Returns false when the name is not exactly
// one of the commands; the invocation is then left untouched for the caller to refuse.
bool invoke_handler(AppHandle& app, Invocation&& invocation);

// The shell's answer to a name that is not a command.
std::string command_not_found_text(std::string_view name);

}  // namespace zembra
