// The shell's built-in commands that pages call as "plugin:<group>|<command>": windows,
// events, dialogs, the opener and restart. They are rows of the same kind as the program's
// commands, named "<group>|<command>"; the dispatcher checks each call against the permission
// table before it looks here.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "app/commands.hpp"

namespace zembra {

constexpr std::string_view kBuiltinPrefix = "plugin:";

// True for names of the form "plugin:<group>|<command>".
bool is_builtin(std::string_view name);

// The built-ins this build has. They run on the UI loop, but for the updater's check and
// download, which wait for the network on a task worker.
std::span<const CommandRow> builtin_table();

namespace updater {
class Updater;
}
// Replaces the updater the built-ins use (made from the configuration otherwise): tests and
// the test bridge point it at their own loopback server.
void install_updater(std::shared_ptr<updater::Updater> u);

}  // namespace zembra
