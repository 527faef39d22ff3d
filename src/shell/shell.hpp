// The desktop shell over WebKitGTK: windows, the application's own scheme and the event loop.
#pragma once

#include <filesystem>
#include <string>

namespace zembra::shell {

// Switches that only tests set; the program itself runs with the defaults.
struct ShellOptions {
  // A script injected at document end into every frame of every window.
  std::string test_script;
  // Writes the pages' console messages to standard output, each address a sign-in window
  // shows ("SIGN-IN ADDRESS {"origin", "rest"}"), and when a window begins to drop input for a
  // page that stopped taking it ("INPUT STALLED <label>").
  bool console_to_stdout = false;
  // Writes each tooltip text shown on screen to standard output (`TOOLTIP "<text>"`, "" once
  // none is shown).
  bool tooltips_to_stdout = false;
  // The folder that holds our web process extension; empty: the one found from the program's
  // own location.
  std::filesystem::path web_extensions_dir;
  // Assets whose file name starts with this are answered only once a page has fetched
  // kReleaseHeldPath (src/shell/app_shell.hpp), and from then on at once: a test holds back one
  // module the page loads on first use, so that what the page does meanwhile can be seen on any
  // machine. SIGUSR1 releases them too, for a script the page cannot run before it has them.
  // Empty: nothing is held, that path is no asset and SIGUSR1 is left alone.
  std::string held_asset;
};

// Builds the application context and the shell, runs the event loop and ends the process
// with the exit code of the exit request (101 on a fatal start-up error). Never returns.
[[noreturn]] void run(const ShellOptions& options = {});

}  // namespace zembra::shell
