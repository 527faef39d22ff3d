/*
 * Builds the application context on a separate thread, and maps window and run events to exiting
 * and stopping. The job lives on the caller's stack and is shared with the thread by pointer,
 * which holds only because the caller joins before it reads the result or returns.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <exception>
#include <optional>

#include "app/app_state.hpp"
#include "lib/os_error.hpp"

namespace zembra {
namespace {

struct ContextJob {
  std::function<ApplicationContext()> build;
  std::optional<ApplicationContext> result;
  std::string failure;
};

// Catches everything, since an exception leaving a thread's start function would end the program.
// An empty `result` is what marks the failure.
void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = job->build();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

Result<ApplicationContext> run_context_thread(std::function<ApplicationContext()> build) {
  ContextJob job{std::move(build), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  // pthread functions return the error code instead of setting errno. No thread exists here, so
  // there is nothing to join.
  if (err != 0)
    return std::unexpected("unable to create thread with 8MiB stack: " + os_error_text(err));
  pthread_setname_np(thread, "build-context");  // at most 15 characters
  pthread_join(thread, nullptr);
  if (!job.result)
    return std::unexpected("the generated application context failed during its creation: " +
                           job.failure);
  return std::move(*job.result);
}

void on_main_window_event(std::string_view label, WindowEvent event,
                          const std::function<void(int)>& exit) {
  if (label == "main" && event == WindowEvent::Destroyed) exit(0);
}

void on_run_event(RunEvent event, AppState* state) {
  if (event == RunEvent::Exit && state) state->stop();
}

}  // namespace zembra
