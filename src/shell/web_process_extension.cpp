// A web process extension of ours, loaded by WebKit into every web process the program starts.
// It sets how often the web process's memory allocator hands freed memory back to the system,
// from the values the program passes as the extensions' user data (an a{sv} dictionary; keys
// below). Nothing else: it adds nothing to the pages and keeps no state.
//
// The allocator's settings are plain exported variables of JavaScriptCore's library. They are
// looked up by name when the process starts, so that a WebKit built without them, or with a
// variable of another size, loads this extension and is left exactly as it was.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include <webkit2/webkit-web-extension.h>

namespace {

struct Setting {
  const char* key;     // in the user data
  const char* symbol;  // the allocator's variable
  const char* type;    // the value's type in the user data, the variable's type in C
};

// How often the allocator's scavenger looks for memory to return (milliseconds, a double), and
// how long a page must have stayed unused before it is returned (nanoseconds, a uint64).
constexpr Setting kSettings[] = {
    {"scavengePeriodMs", "pas_scavenger_period_in_milliseconds", "d"},
    {"returnFreedAfterNs", "pas_scavenger_max_epoch_delta", "t"},
};

// The address of the exported 8-byte data object `symbol`; null when there is none.
void* variable(const char* symbol) {
  void* address = dlsym(RTLD_DEFAULT, symbol);
  if (!address) return nullptr;
  Dl_info info;
  void* found = nullptr;
  if (!dladdr1(address, &info, &found, RTLD_DL_SYMENT) || !found) return nullptr;
  const auto* entry = static_cast<const ElfW(Sym)*>(found);
  if (ELF64_ST_TYPE(entry->st_info) != STT_OBJECT || entry->st_size != 8) return nullptr;
  return address;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_VARDICT)) return;

  // Every value is checked and every variable found before any is written: all or nothing.
  struct Write {
    void* to;
    GVariant* value;
  };
  Write writes[std::size(kSettings)] = {};
  bool usable = true;
  for (std::size_t i = 0; i < std::size(kSettings); ++i) {
    const Setting& s = kSettings[i];
    writes[i].value = g_variant_lookup_value(data, s.key, G_VARIANT_TYPE(s.type));
    if (!writes[i].value) continue;
    writes[i].to = variable(s.symbol);
    if (!writes[i].to) usable = false;
  }
  for (Write& w : writes) {
    if (!w.value) continue;
    if (usable) {
      std::uint64_t bits;
      if (g_variant_is_of_type(w.value, G_VARIANT_TYPE_DOUBLE)) {
        double v = g_variant_get_double(w.value);
        std::memcpy(&bits, &v, sizeof bits);
      } else {
        bits = g_variant_get_uint64(w.value);
      }
      // The allocator's own thread may be reading the variable already.
      __atomic_store_n(static_cast<std::uint64_t*>(w.to), bits, __ATOMIC_RELAXED);
    }
    g_variant_unref(w.value);
  }
}
