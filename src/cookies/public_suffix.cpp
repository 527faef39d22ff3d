#include "cookies/public_suffix.hpp"

#include <libpsl.h>

#include <memory>
#include <string>

namespace zembra::cookies {

namespace {

struct PslDeleter {
  void operator()(psl_ctx_t* ctx) const { psl_free(ctx); }
};

// The system's list is newer than the copy compiled into libpsl when the publicsuffix
// package is updated; libpsl picks the newer one. Loaded once, read-only afterwards.
const psl_ctx_t* list() {
  static const std::unique_ptr<psl_ctx_t, PslDeleter> latest(psl_latest(nullptr));
  return latest ? latest.get() : psl_builtin();
}

}  // namespace

bool is_public_suffix(std::string_view domain) {
  const psl_ctx_t* ctx = list();
  // Without any list, fall back to the rule every list starts with: a single label is a suffix.
  if (!ctx) return domain.find('.') == std::string_view::npos;
  std::string text(domain);
  return psl_is_public_suffix2(ctx, text.c_str(), PSL_TYPE_ANY) != 0;
}

}  // namespace zembra::cookies
