/*
 * Loads libcurl at run time with dlopen and binds the functions the downloads call into a table of
 * pointers. A missing symbol or a failed global initialisation closes the library again and
 * becomes an error. curl_library keeps one load result in a function-local static, so a failed
 * load is also returned to every later caller.
 */
#include "curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace lw::download {

namespace {

template <typename F>
bool bind(void* handle, const char* symbol, F& f) {
  f = reinterpret_cast<F>(::dlsym(handle, symbol));
  return f != nullptr;
}

}  // namespace

Result<CurlLibrary> load_curl(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Error{std::string("cannot load the HTTP client library: ") + (why ? why : name)};
  }
  CurlLibrary lib{};
  CURLcode (*global_init)(long) = nullptr;
  std::string missing;
  auto need = [&](const char* symbol, auto& f) {
    // Only the first missing symbol is named, though every binding is still tried.
    if (!bind(handle, symbol, f) && missing.empty()) missing = symbol;
  };
  need("curl_global_init", global_init);
  need("curl_easy_init", lib.easy_init);
  need("curl_easy_setopt", lib.easy_setopt);
  need("curl_easy_perform", lib.easy_perform);
  need("curl_easy_cleanup", lib.easy_cleanup);
  need("curl_easy_strerror", lib.easy_strerror);
  need("curl_slist_append", lib.slist_append);
  need("curl_slist_free_all", lib.slist_free_all);
  if (!missing.empty()) {
    ::dlclose(handle);
    return Error{std::string("the HTTP client library ") + name + " has no " + missing};
  }
  // Reached only when every symbol is bound, so global_init is non-null here.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    ::dlclose(handle);
    return Error{"cannot initialise the HTTP client library"};
  }
  // The handle stays open: the functions are used as long as the program runs.
  return lib;
}

const Result<CurlLibrary>& curl_library() {
  // A static's initialisation runs once even when downloads start together.
  static const Result<CurlLibrary> lib = load_curl("libcurl.so.4");
  return lib;
}

}  // namespace lw::download
