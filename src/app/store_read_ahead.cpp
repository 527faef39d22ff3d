#include "app/store_read_ahead.hpp"

#include <exception>
#include <utility>

#include "app/app_state.hpp"
#include "app/commands.hpp"

namespace zembra {
namespace {

// zlib's default: the workspace is packed before the page asks, so its time is not waited
// for, and a quarter fewer bytes cross (9.4 MB of JSON: 0.89 MB against 1.15 MB at level 1).
constexpr int kPackLevel = 6;

}  // namespace

void StoreReadAhead::fill(const std::filesystem::path& data_dir) {
  for (std::string_view name : kStoreNames) {
    auto path = store_path(data_dir, name);
    if (!path) continue;
    std::optional<FileStamp> before = file_stamp(*path);
    if (!before) continue;
    auto text = read_own_file(*path);
    if (!text) continue;
    std::optional<FileStamp> after = file_stamp(*path);
    if (!after || *after != *before || text->has_value() != before->exists) continue;
    Entry entry{*before, std::move(*text), nullptr};
    if (entry.text && entry.text->size() > kInlineAnswerLimit) {
      try {
        entry.packed = std::make_shared<const std::vector<std::string>>(pack_text_answer(*entry.text, kPackLevel));
      } catch (const std::exception&) {
        continue;  // out of memory or threads: the page's read packs it again, or says why not
      }
      entry.text.reset();
    }
    std::scoped_lock lock(mutex_);
    entries_.insert_or_assign(std::string(name), std::move(entry));
  }
}

std::optional<Answer> StoreReadAhead::take(const std::filesystem::path& data_dir, std::string_view name) {
  Entry entry;
  {
    std::scoped_lock lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    entry = std::move(it->second);
    entries_.erase(it);
  }
  auto path = store_path(data_dir, name);
  if (!path) return std::nullopt;
  std::optional<FileStamp> now = file_stamp(*path);
  if (!now || *now != entry.stamp) return std::nullopt;
  if (!entry.stamp.exists) return Answer{true, json_text(OrderedJson(nullptr))};
  if (entry.packed) return Answer{true, std::string(), true, std::move(entry.packed)};
  return Answer{true, std::move(*entry.text), true};
}

void StoreReadAhead::forget(std::string_view name) {
  std::scoped_lock lock(mutex_);
  if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
}

void start_store_read_ahead(AppHandle& app) {
  AppState* state = app.state.load();
  if (!state) return;
  app.runtime.spawn_file_job([state] { state->read_ahead.fill(state->data_dir); });
}

}  // namespace zembra
