// The shell's built-in commands that pages call as "plugin:<group>|<command>": windows,
// events, dialogs, the opener and restart. They are rows of the same kind as the program's
// commands, named "<group>|<command>"; the dispatcher checks each call against the permission
// table before it looks here.
#pragma once

#include <span>
#include <string_view>

#include "app/commands.hpp"

namespace zembra {

constexpr std::string_view kBuiltinPrefix = "plugin:";

// True for names of the form "plugin:<group>|<command>".
bool is_builtin(std::string_view name);

// The built-ins this build has. Every row runs on the UI loop.
std::span<const CommandRow> builtin_table();

}  // namespace zembra
