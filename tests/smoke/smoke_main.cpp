// The real shell with the test switches on: ZEMBRA_TEST_SCRIPT names a script file that is
// injected into every window's page, and the pages' console goes to standard output.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/shell.hpp"

int main() {
  zembra::shell::ShellOptions options;
  options.console_to_stdout = true;
  if (const char* path = std::getenv("ZEMBRA_TEST_SCRIPT")) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    options.test_script = text.str();
  }
  zembra::shell::run(options);
}
