// A web process extension of ours, loaded by WebKit into every web process the program starts.
// It sets how often the web process's memory allocator hands freed memory back to the system,
// from the values the program passes as the extensions' user data (an a{sv} dictionary; keys
// below), and, when the program asks (kReleaseFreeMemoryMessage, which only the UI process can
// send), collects the page's JavaScript heap and has the allocator hand back what it then holds
// free at once, on a thread of its own. Nothing else: it adds nothing to the pages and keeps no
// state.
//
// The allocator's settings are plain exported variables of JavaScriptCore's library; its call to
// give memory back and the collection are exported functions. They are looked up by name, so that
// a WebKit built without them, or with a variable of another size, loads this extension and is
// left exactly as it was.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>

#include <webkit2/webkit-web-extension.h>

#include "shell/web_process_messages.hpp"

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

// The address of the exported symbol `symbol` of ELF type `type` (and, for data, of `size`
// bytes); null when there is none.
void* exported(const char* symbol, unsigned type, std::size_t size = 0) {
  void* address = dlsym(RTLD_DEFAULT, symbol);
  if (!address) return nullptr;
  Dl_info info;
  void* found = nullptr;
  if (!dladdr1(address, &info, &found, RTLD_DL_SYMENT) || !found) return nullptr;
  const auto* entry = static_cast<const ElfW(Sym)*>(found);
  if (ELF64_ST_TYPE(entry->st_info) != type || (size && entry->st_size != size)) return nullptr;
  return address;
}

// The address of the exported 8-byte data object `symbol`; null when there is none.
void* variable(const char* symbol) { return exported(symbol, STT_OBJECT, 8); }

// The allocator's own call that returns every free page now, whatever its pace; it runs on the
// calling thread and takes the allocator's locks as its scavenger thread does.
using ReleaseNow = void (*)();
// JavaScriptCore's full collection of a context's heap, finished (swept) before it returns.
using CollectNow = void (*)(JSContextRef);

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), zembra::shell::kReleaseFreeMemoryMessage))
    return FALSE;
  auto release =
      reinterpret_cast<ReleaseNow>(exported("pas_scavenger_run_synchronously_now", STT_FUNC));
  auto collect =
      reinterpret_cast<CollectNow>(exported("JSSynchronousGarbageCollectForDebugging", STT_FUNC));
  // What the page stopped using is garbage in its JavaScript heap until a collection frees it,
  // and that heap collects on its own schedule: collect it first (this is the page's thread),
  // so that the scavenger finds its freed blocks too.
  if (release && collect) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context =
        webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context) collect(context);
  }
  if (!release) {
    webkit_user_message_send_reply(
        message, webkit_user_message_new(zembra::shell::kReleaseFreeMemoryMessage,
                                         g_variant_new_boolean(false)));
    return TRUE;
  }
  // Handing the free pages back takes tens of milliseconds (over 100 on a busy machine): it
  // runs on a thread of its own, as the allocator's own scavenger does, so that the page goes
  // on meanwhile. The reply waits for it, and is sent from the page's thread.
  g_object_ref(message);
  std::thread([release, message] {
    release();
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* m = WEBKIT_USER_MESSAGE(data);
          webkit_user_message_send_reply(
              m, webkit_user_message_new(zembra::shell::kReleaseFreeMemoryMessage,
                                         g_variant_new_boolean(true)));
          g_object_unref(m);
          return G_SOURCE_REMOVE;
        },
        message);
  }).detach();
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);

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
