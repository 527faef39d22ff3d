// libcurl, loaded when the program first sends. Linking it would load it and everything it
// links (its TLS, SSH, LDAP and Kerberos libraries, several of them with start-up work of their
// own) into every process at start, including a window nobody sends from. Instead the program
// defines the libcurl functions it calls, and each one forwards to libcurl's own, which the
// first call loads. Nothing else in the program changes: it includes <curl/curl.h> and calls
// libcurl as usual.
//
// These definitions stay inside the program (hidden, though the program exports its other
// symbols), so that libcurl, once loaded, calls its own functions and not these.
#include <dlfcn.h>
#include <limits.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstdarg>

// Only libcurl's own declarations come after this: the system headers it includes are in.
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

namespace {

// libcurl's library name with the ABI version every release since 7.16 has kept.
constexpr char kLibrary[] = "libcurl.so.4";

// libcurl's functions the program calls, as libcurl defines them.
struct Api {
  decltype(&curl_global_init) global_init;
  decltype(&curl_version_info) version_info;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_setopt) multi_setopt;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_cleanup) multi_cleanup;
};

// Loads libcurl and finds every function; null (once said on standard error) when the
// library, one of its functions, or a release at least as new as the one built against is
// missing.
const Api* load() {
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "zembra: nothing can be sent: %s\n", ::dlerror());
    return nullptr;
  }
  static Api api;
  bool complete = true;
  auto find = [&]<class Fn>(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(::dlsym(library, name));
    if (!fn) {
      fprintf(stderr, "zembra: nothing can be sent: %s has no %s\n", kLibrary, name);
      complete = false;
    }
  };
  find(api.global_init, "curl_global_init");
  find(api.version_info, "curl_version_info");
  find(api.easy_init, "curl_easy_init");
  find(api.easy_setopt, "curl_easy_setopt");
  find(api.easy_getinfo, "curl_easy_getinfo");
  find(api.easy_perform, "curl_easy_perform");
  find(api.easy_cleanup, "curl_easy_cleanup");
  find(api.easy_strerror, "curl_easy_strerror");
  find(api.slist_append, "curl_slist_append");
  find(api.slist_free_all, "curl_slist_free_all");
  find(api.multi_init, "curl_multi_init");
  find(api.multi_setopt, "curl_multi_setopt");
  find(api.multi_add_handle, "curl_multi_add_handle");
  find(api.multi_remove_handle, "curl_multi_remove_handle");
  find(api.multi_perform, "curl_multi_perform");
  find(api.multi_poll, "curl_multi_poll");
  find(api.multi_wakeup, "curl_multi_wakeup");
  find(api.multi_info_read, "curl_multi_info_read");
  find(api.multi_cleanup, "curl_multi_cleanup");
  if (!complete) return nullptr;
  const curl_version_info_data* version = api.version_info(CURLVERSION_NOW);
  if (!version || version->version_num < LIBCURL_VERSION_NUM) {
    fprintf(stderr, "zembra: nothing can be sent: libcurl %s is older than %s\n",
            version ? version->version : "(unknown)", LIBCURL_VERSION);
    return nullptr;
  }
  // OpenSSL, loaded with libcurl, would otherwise free its tables in an exit handler while
  // the send loop's thread may still be using them (a process that ended during the loop's
  // warm-up crashed on its way out); the process's end frees them anyway.
  if (auto init =
          reinterpret_cast<decltype(&OPENSSL_init_crypto)>(::dlsym(library, "OPENSSL_init_crypto")))
    init(OPENSSL_INIT_NO_ATEXIT, nullptr);
  return &api;
}

const Api* api() {
  static const Api* loaded = load();
  return loaded;
}

// Hands an option's value to libcurl's `set`: a long, a curl_off_t or a pointer (to data or to
// a function), by the option's number, as libcurl reads it.
template <class Code, class Handle, class Option>
Code set_option(Code (*set)(Handle*, Option, ...), Handle* handle, Option option, va_list args) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(args, long));
  if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
    return set(handle, option, va_arg(args, curl_off_t));
  return set(handle, option, va_arg(args, void*));
}

}  // namespace

extern "C" {

// Parenthesised names: <curl/curl.h> also defines some of them as type-checking macros.

CURLcode(curl_global_init)(long flags) {
  const Api* a = api();
  return a ? a->global_init(flags) : CURLE_FAILED_INIT;
}

CURL*(curl_easy_init)() {
  const Api* a = api();
  return a ? a->easy_init() : nullptr;
}

CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  const Api* a = api();
  if (!a) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc = set_option(a->easy_setopt, curl, option, args);
  va_end(args);
  return rc;
}

// Every piece of information is written through a pointer.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  const Api* a = api();
  if (!a) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode rc = a->easy_getinfo(curl, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

CURLcode(curl_easy_perform)(CURL* curl) {
  const Api* a = api();
  return a ? a->easy_perform(curl) : CURLE_FAILED_INIT;
}

void(curl_easy_cleanup)(CURL* curl) {
  if (const Api* a = api()) a->easy_cleanup(curl);
}

const char*(curl_easy_strerror)(CURLcode code) {
  const Api* a = api();
  return a ? a->easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist*(curl_slist_append)(curl_slist* list, const char* text) {
  const Api* a = api();
  return a ? a->slist_append(list, text) : nullptr;
}

void(curl_slist_free_all)(curl_slist* list) {
  if (const Api* a = api()) a->slist_free_all(list);
}

CURLM*(curl_multi_init)() {
  const Api* a = api();
  return a ? a->multi_init() : nullptr;
}

CURLMcode(curl_multi_setopt)(CURLM* multi, CURLMoption option, ...) {
  const Api* a = api();
  if (!a) return CURLM_INTERNAL_ERROR;
  va_list args;
  va_start(args, option);
  CURLMcode rc = set_option(a->multi_setopt, multi, option, args);
  va_end(args);
  return rc;
}

CURLMcode(curl_multi_add_handle)(CURLM* multi, CURL* curl) {
  const Api* a = api();
  return a ? a->multi_add_handle(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_remove_handle)(CURLM* multi, CURL* curl) {
  const Api* a = api();
  return a ? a->multi_remove_handle(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_perform)(CURLM* multi, int* running) {
  const Api* a = api();
  return a ? a->multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_poll)(CURLM* multi, curl_waitfd extra[], unsigned count, int timeout_ms,
                           int* ready) {
  const Api* a = api();
  return a ? a->multi_poll(multi, extra, count, timeout_ms, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_wakeup)(CURLM* multi) {
  const Api* a = api();
  return a ? a->multi_wakeup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg*(curl_multi_info_read)(CURLM* multi, int* queued) {
  const Api* a = api();
  return a ? a->multi_info_read(multi, queued) : nullptr;
}

CURLMcode(curl_multi_cleanup)(CURLM* multi) {
  const Api* a = api();
  return a ? a->multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

}  // extern "C"
