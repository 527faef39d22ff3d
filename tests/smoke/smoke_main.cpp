// The real shell with the test switches on: ZEMBRA_TEST_SCRIPT names a script file that is
// injected into every window's page, the pages' console goes to standard output, and
// ZEMBRA_TEST_HELD_ASSET holds back the assets it names until a page releases them.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/builtins.hpp"
#include "shell/shell.hpp"
#include "updater/updater.hpp"

int main() {
  zembra::shell::ShellOptions options;
  options.console_to_stdout = true;
  options.tooltips_to_stdout = true;
  options.web_extensions_dir = ZEMBRA_WEB_EXTENSIONS_DIR;
  if (const char* path = std::getenv("ZEMBRA_TEST_SCRIPT")) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    options.test_script = text.str();
  }
  // ZEMBRA_TEST_HELD_ASSET: assets whose file name starts with it wait for the page's release.
  if (const char* held = std::getenv("ZEMBRA_TEST_HELD_ASSET")) options.held_asset = held;
  // The updater's checks stay on this machine: a closed loopback port refuses them. It is
  // installed before the shell makes its state, so it has a send loop of its own.
  static zembra::http::SendLoop updater_loop;
  zembra::install_updater(std::make_shared<zembra::updater::Updater>(
      zembra::updater::UpdaterConfig{.endpoint = "https://127.0.0.1:9/zembra/updates/latest.json",
                                     .public_key = "",
                                     .current_version = "0.1.16",
                                     .executable = zembra::updater::own_executable()},
      updater_loop));
  zembra::shell::run(options);
}
