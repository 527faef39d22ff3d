/*
 * Builds the record as ordered JSON, so the order of the assignments is the order of the members
 * in the output.
 */
#include "app/app_info.hpp"

#include "lib/text.hpp"

namespace zembra {

OrderedJson app_info(const ApplicationContext& ctx, const std::filesystem::path& data_dir,
                     std::span<const std::string> notices) {
  OrderedJson info = OrderedJson::object();
  info["name"] = ctx.package.name;
  info["version"] = to_string(ctx.package.version);
  info["build"] = kBuildInfo.build;
  info["commitDate"] = kBuildInfo.commit_date;
  info["target"] = kBuildInfo.target;
  info["shellVersion"] = kBuildInfo.shell_version;
  info["copyright"] = ctx.package.copyright;
  // A folder name need not be UTF-8 on Linux; JSON text must be.
  info["dataDir"] = utf8_lossy(data_dir.string());
  // Created before the loop so that with no notices the member is an empty array rather than
  // missing.
  info["notices"] = OrderedJson::array();
  for (const std::string& notice : notices) info["notices"].push_back(utf8_lossy(notice));
  return info;
}

}  // namespace zembra
