// The one way a page's call reaches a command, for the shell and the test bridge alike.
#pragma once

#include <span>

#include "app/commands.hpp"

namespace zembra {

// The rows a dispatcher looks names up in: the program's commands and the shell's built-ins
// (named "<group>|<command>", called as "plugin:<group>|<command>").
struct CommandTables {
  std::span<const CommandRow> commands;
  std::span<const CommandRow> builtins;
};

// The program's own tables.
CommandTables app_command_tables();

// Answers `invocation` exactly once. A built-in is first checked against the permission table
// for the calling window and `local_page` (whether the caller shows the application's own
// page); a refusal is answered at once. Then the row runs where its `runs` says; a name that
// is in neither table is answered "Command <name> not found" (a granted built-in this build
// lacks: "Not available in this build: <group>|<command>"). Whatever a command throws is
// caught here and answered as its error. Any thread may call; the caller's thread is taken
// to be the UI loop for `Runs::Inline`.
void dispatch(AppHandle& app, Invocation invocation, bool local_page,
              const CommandTables& tables = app_command_tables());

// For rows that decode on the caller's thread and go on elsewhere: runs `work` where `runs`
// says and answers `responder` with its result; what `work` throws is answered as an error of
// `command`, as `dispatch` does.
void answer_later(AppHandle& app, Runs runs, std::string command, Responder responder,
                  std::move_only_function<Result<OrderedJson>()> work);

// For rows whose work answers through the responder itself, later or from elsewhere: runs
// `work` where `runs` says; what it throws before it has handed the responder on is answered
// as an error of `command`.
void hand_on(AppHandle& app, Runs runs, std::string command, Responder responder,
             std::move_only_function<void(Responder&&)> work);

// The shell's answer to a name that is not a command; a long name is cut by `clip_text`.
std::string command_not_found_text(std::string_view name);

}  // namespace zembra
