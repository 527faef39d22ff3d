/*
 * Takes a page's call, finds the row for its name and runs it where the row asks. Plain names go
 * to the program's table, while prefixed ones pass the permission check and then go to the
 * built-ins. The invocation, with its arguments and responder, moves into one job, so it lives
 * until the row has run. answer_later and hand_on give the same scheduling and error answers to
 * work started outside a row.
 */
#include "app/dispatch.hpp"

#include <exception>

#include "app/builtins.hpp"
#include "lib/text.hpp"

namespace zembra {
namespace {

const CommandRow* find_row(std::span<const CommandRow> table, std::string_view name) {
  for (const CommandRow& row : table)
    if (row.name == name) return &row;
  return nullptr;
}

void answer(Responder& r, Result<OrderedJson> out) {
  if (out)
    r.resolve(*out);
  else
    r.reject(std::move(out).error());
}

// Runs `work`, which answers `r` or hands it on; what it throws is answered as an error of
// `command`. A responder already handed on answers for itself: this only reaches an
// unanswered one.
template <class Work>
void guarded(Responder& r, std::string_view command, Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    r.reject("Command " + std::string(command) + " failed: " + e.what());
  } catch (...) {
    r.reject("Command " + std::string(command) + " failed");
  }
}

// Runs one row on the calling thread and answers it, whatever happens inside.
void run_row(const CommandRow& row, AppHandle& app, Invocation& inv) {
  guarded(inv.responder, inv.name, [&] {
    // The Call only refers to the arguments, which go away with the job. A row that answers later
    // must copy what its callback needs.
    Call call(row, inv.args, inv.window_label, app);
    if (row.later) return row.later(call, std::move(inv.responder));
    answer(inv.responder, row.body(call));
  });
}

template <class Job>
void schedule_job(AppHandle& app, Runs runs, Job&& job) {
  switch (runs) {
    case Runs::Inline:
      return job();
    case Runs::Ui:
      return app.shell.post(std::move(job));
    case Runs::Task:
      return app.runtime.spawn(std::move(job));
    case Runs::Blocking:
      return app.runtime.spawn_blocking(std::move(job));
    case Runs::Files:
      return app.runtime.spawn_file_job(std::move(job));
  }
}

void schedule(const CommandRow& row, AppHandle& app, Invocation&& invocation) {
  // The row is kept by pointer, so it must belong to a table that outlives the job; a table built
  // for one call would dangle.
  schedule_job(app, row.runs, [row = &row, &app, inv = std::move(invocation)]() mutable {
    run_row(*row, app, inv);
  });
}

}  // namespace

void answer_later(AppHandle& app, Runs runs, std::string command, Responder responder,
                  std::move_only_function<Result<OrderedJson>()> work) {
  schedule_job(
      app, runs,
      [command = std::move(command), r = std::move(responder), work = std::move(work)]() mutable {
        guarded(r, command, [&] { answer(r, work()); });
      });
}

void hand_on(AppHandle& app, Runs runs, std::string command, Responder responder,
             std::move_only_function<void(Responder&&)> work) {
  schedule_job(
      app, runs,
      [command = std::move(command), r = std::move(responder), work = std::move(work)]() mutable {
        // Moving here only passes a reference. If `work` throws before it takes the responder
        // over, `r` is still whole and carries the error.
        guarded(r, command, [&] { work(std::move(r)); });
      });
}

CommandTables app_command_tables() { return {command_table(), builtin_table()}; }

std::string command_not_found_text(std::string_view name) {
  return "Command " + clip_text(name) + " not found";
}

void dispatch(AppHandle& app, Invocation invocation, bool local_page, const CommandTables& tables) {
  if (invocation.name.empty()) return invocation.responder.reject("Malformed command call");
  if (!is_builtin(invocation.name)) {
    const CommandRow* row = find_row(tables.commands, invocation.name);
    if (!row) return invocation.responder.reject(command_not_found_text(invocation.name));
    return schedule(*row, app, std::move(invocation));
  }
  // is_builtin has vouched for the prefix, so cutting its seven characters is in range:
  // "plugin:window|close" becomes "window|close", the form the permissions and the table use.
  std::string full(std::string_view(invocation.name).substr(kBuiltinPrefix.size()));
  // The webview has no label of its own here: each window shows one webview under its label.
  if (Status allowed = check_access(app.context.permissions, full, invocation.window_label,
                                    invocation.window_label, local_page);
      !allowed)
    return invocation.responder.reject(FailureKind::Refused, allowed.error());
  // Looked up after the permission check, so a name that is both denied and absent is answered as
  // refused.
  const CommandRow* row = find_row(tables.builtins, full);
  if (!row) return invocation.responder.reject("Not available in this build: " + clip_text(full));
  schedule(*row, app, std::move(invocation));
}

}  // namespace zembra
