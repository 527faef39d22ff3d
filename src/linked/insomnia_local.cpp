/*
 * Rebuilds the current state of Insomnia's data from its append-only line files and gathers it
 * into one resource list. The folder is found first; then workspace metadata and projects are read
 * into lookup maps by id, because the workspace documents are completed from both as they are
 * copied. Each file is replayed on its own and a missing one adds nothing, so a missing folder is
 * the only error returned.
 */
#include "linked/insomnia_local.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "lib/json.hpp"
#include "lib/json_parse.hpp"
#include "lib/text.hpp"

namespace zembra {
namespace fs = std::filesystem;

std::optional<fs::path> find_insomnia_dir(const EnvReader& env) {
  fs::path roaming = roaming_app_data_dir(env);
  for (const char* name : {"Insomnia", "insomnia"}) {
    std::error_code ec;
    // The error_code overload keeps an unreadable folder from throwing; it counts as not found and
    // the next name is tried.
    if (fs::is_regular_file(roaming / name / "insomnia.Workspace.db", ec)) return roaming / name;
  }
  return std::nullopt;
}

std::vector<Json> read_insomnia_db(const fs::path& dir, const std::string& kind) {
  std::ifstream in(dir / ("insomnia." + kind + ".db"), std::ios::binary);
  if (!in) return {};
  std::vector<std::string> order;
  std::set<std::string> ordered;
  std::map<std::string, Json> live;
  std::string line;
  while (std::getline(in, line)) {
    std::size_t a = line.find_first_not_of(" \t\r\n\f\v");
    if (a == std::string::npos) continue;
    std::size_t b = line.find_last_not_of(" \t\r\n\f\v");
    Json doc = parse_json_or_discarded(std::string_view(line).substr(a, b - a + 1));
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("_id") || !doc["_id"].is_string()) continue;
    std::string id = doc["_id"].get<std::string>();
    // A deletion drops the live document but leaves its id in `ordered`, so one added again later
    // returns to its first place.
    if (doc.contains("$$deleted") && doc["$$deleted"] == true) {
      live.erase(id);
      continue;
    }
    // A later line replaces the earlier document but not its place: lines A, B, A2, where A and A2
    // share an id, give A2, B.
    if (ordered.insert(id).second) order.push_back(id);
    live[id] = std::move(doc);
  }
  std::vector<Json> out;
  for (const std::string& id : order)
    if (auto it = live.find(id); it != live.end()) out.push_back(it->second);
  return out;
}

Result<nlohmann::ordered_json> read_insomnia_local(const EnvReader& env) {
  auto dir = find_insomnia_dir(env);
  if (!dir)
    return std::unexpected(std::string(
        "Couldn't find Insomnia's data on this computer. Is Insomnia installed, and has it been opened at least once?"));
  std::map<std::string, Json> active_environment;
  for (const Json& meta : read_insomnia_db(*dir, "WorkspaceMeta"))
    if (meta.contains("parentId") && meta["parentId"].is_string() && meta.contains("activeEnvironmentId"))
      active_environment[meta["parentId"].get<std::string>()] = meta["activeEnvironmentId"];
  std::map<std::string, Json> project_name;
  for (const Json& project : read_insomnia_db(*dir, "Project"))
    if (project.contains("name")) project_name[project["_id"].get<std::string>()] = project["name"];

  Json resources = Json::array();
  for (auto [kind, type] : {std::pair{"Workspace", "workspace"}, {"RequestGroup", "request_group"},
                            {"Request", "request"}, {"Environment", "environment"}}) {
    for (Json doc : read_insomnia_db(*dir, kind)) {
      doc["_type"] = type;
      if (std::string_view(kind) == "Workspace") {
        // Reading `_id` needs no check, since read_insomnia_db drops documents without a string
        // id.
        auto active = active_environment.find(doc["_id"].get<std::string>());
        if (active != active_environment.end() && !active->second.is_null()) doc["activeEnvironmentId"] = active->second;
        if (doc.contains("parentId") && doc["parentId"].is_string()) {
          auto project = project_name.find(doc["parentId"].get<std::string>());
          if (project != project_name.end()) doc["projectName"] = project->second;
        }
      }
      resources.push_back(std::move(doc));
    }
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // nlohmann's dump throws on invalid UTF-8 by default, and a folder name may hold such bytes.
  out["dir"] = utf8_lossy(dir->string());
  out["resources"] = nlohmann::ordered_json(resources);
  return out;
}

}  // namespace zembra
