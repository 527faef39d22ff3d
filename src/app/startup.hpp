// Start-up and shutdown decisions that do not depend on the window system.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "app/app_config.hpp"
#include "lib/result.hpp"

namespace zembra {

struct AppState;

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kExitFatal = 101;
// The exit code of a program that ended with a change its page had not yet stored (the close
// gave up waiting, or a file write was still running).
constexpr int kExitUnsaved = 3;

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it. Fails with the
// line to print when the thread cannot be created or `build` throws.
Result<ApplicationContext> run_context_thread(std::function<ApplicationContext()> build);

enum class WindowEvent { CloseRequested, Destroyed, Other };
enum class RunEvent { Ready, Exit, Other };

// Asks `exit(0)` when the window labelled exactly "main" is destroyed; ignores the rest.
void on_main_window_event(std::string_view label, WindowEvent event,
                          const std::function<void(int)>& exit);

// On the exit event stops `state` (`AppState::stop`: every MCP session closed, the services
// stopped in order), when there is a state.
void on_run_event(RunEvent event, AppState* state);

}  // namespace zembra
