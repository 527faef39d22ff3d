// Whether a domain is a public suffix ("com", "co.uk", "github.io"), under which no site may
// set a cookie for others.
#pragma once

#include <string_view>

namespace zembra::cookies {

// `domain` in lower case, without a leading or trailing dot. Uses the newest list libpsl
// knows (the system's file or its built-in copy), private suffixes included. A single label
// that the list does not know ("localhost", "test", "internal") counts as a public suffix.
// Thread-safe.
bool is_public_suffix(std::string_view domain);

}  // namespace zembra::cookies
