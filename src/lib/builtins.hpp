// The shell's built-in commands that pages call ("plugin:<group>|<command>"), each checked
// against the permission table before it does anything.
#pragma once

#include <string_view>

#include "lib/commands.hpp"
#include "lib/permissions.hpp"

namespace zembra {

constexpr std::string_view kBuiltinPrefix = "plugin:";

// True for names of the form "plugin:<group>|<command>".
bool is_builtin(std::string_view name);

// Answers one built-in call: refused unless the table grants the command to the calling
// window and the page is the application's own; then run on the UI loop (dialogs answer
// when the user has chosen).
void invoke_builtin(AppHandle& app, const PermissionTable& table, Invocation invocation,
                    bool local_page);

}  // namespace zembra
