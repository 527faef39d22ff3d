// The data of the Insomnia desktop application on this computer, read without writing
// anything: its database files hold one JSON document per line, appended as things change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"
#include "lib/user_dirs.hpp"

namespace zembra {

// The first of <roaming>/Insomnia and <roaming>/insomnia that holds insomnia.Workspace.db.
std::optional<std::filesystem::path> find_insomnia_dir(const EnvReader& env);
// The live documents of one kind's file, each once, where it first appeared; deleted ones
// left out, damaged lines skipped.
std::vector<nlohmann::json> read_insomnia_db(const std::filesystem::path& dir, const std::string& kind);
// {dir, resources}: workspaces (with their active environment and project name), folders,
// requests and environments, in the shape of an export's resource list.
Result<nlohmann::ordered_json> read_insomnia_local(const EnvReader& env);

}  // namespace zembra
