// The messages the program sends our web process extension (and the extension answers), by
// name. Only the UI process can send them: a page, a frame or a worker has no way to.
#pragma once

namespace zembra::shell {

// Collect the page's JavaScript heap, then hand the memory the web process's allocator holds free
// back to the system now. No parameters; the answer, under the same name, holds a boolean:
// whether the allocator could be asked.
inline constexpr char kReleaseFreeMemoryMessage[] = "release-free-memory";

}  // namespace zembra::shell
