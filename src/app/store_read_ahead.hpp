// The stores read once before the page asks for them: the main window's page reads all four
// at start, and the workspace can be megabytes, so its text (and the packing it needs to cross)
// is made ready while the page is still loading.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/invocation.hpp"
#include "lib/files.hpp"

namespace zembra {

// Thread-safe. Each store's early answer is given once, and only while its file is the one that
// was read (same stamp) and the program has not written that store since.
class StoreReadAhead {
 public:
  // Reads every store of `data_dir`, each stamped before and after its read (a file that
  // changed while it was read is not kept); a large text is packed as it will be handed over. A
  // store that cannot be read is left to the page's own read, which reports the error.
  void fill(const std::filesystem::path& data_dir);
  // `store_read`'s answer for `name`, taken out: the text (null when there is no file), packed
  // when large; nothing when there is no early read of it or its file is no longer as read.
  std::optional<Answer> take(const std::filesystem::path& data_dir, std::string_view name);
  // The program writes `name`: its early read no longer tells what the file holds.
  void forget(std::string_view name);

 private:
  struct Entry {
    FileStamp stamp;
    // The text, when the file exists and it is small enough to go inline.
    std::optional<std::string> text;
    std::shared_ptr<const std::vector<std::string>> packed;
  };
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;  // guarded by mutex_
};

struct AppHandle;

// Queues `fill` of the state's data folder on the files strand, ahead of any command: the
// page's `store_read`s then queue behind it and take its answers, and a write queued after it
// cannot be overtaken. Nothing happens without a state.
void start_store_read_ahead(AppHandle& app);

}  // namespace zembra
