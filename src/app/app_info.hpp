// What the program tells the page about itself.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/app_config.hpp"
#include "app/invocation.hpp"

namespace zembra {

// Fixed when the program is built.
struct BuildInfo {
  std::string_view build;        // 7 lowercase hex characters of the source revision
  std::string_view commit_date;  // YYYY-MM-DD
  std::string_view target;       // the target triple
  std::string_view shell_version;  // the webview engine's version, three numbers
};
extern const BuildInfo kBuildInfo;

// The `AppInfo` record: name, version, build, commitDate, target, shellVersion, copyright,
// dataDir and notices (an array of sentences for the user, empty when there are none), in this
// order.
OrderedJson app_info(const ApplicationContext& ctx, const std::filesystem::path& data_dir,
                     std::span<const std::string> notices);

}  // namespace zembra
