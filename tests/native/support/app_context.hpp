// The application context built from the program's own generated configuration and assets,
// built once for the whole test run.
#pragma once

#include "app/app_config.hpp"
#include "app/assets.hpp"

namespace zembra {

inline const ApplicationContext& built_in_context() {
  static const ApplicationContext context = build_generated_context(embedded_web_assets());
  return context;
}

}  // namespace zembra
