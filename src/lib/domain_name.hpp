// Domain names in the ASCII form DNS, URLs and cookies compare them in.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace zembra {

// The ASCII (IDNA, nontransitional) form of `domain`, lower case: "Bücher.DE" gives
// "xn--bcher-kva.de"; an ASCII name is only lowered unless it holds punycode labels, which
// are checked. Fails with "invalid international domain name".
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace zembra
