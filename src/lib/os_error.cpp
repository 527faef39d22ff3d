#include "lib/os_error.hpp"

#include <cstring>

namespace zembra {

std::string os_error_text(int code) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (" + std::to_string(code) + ")";
}

}  // namespace zembra
