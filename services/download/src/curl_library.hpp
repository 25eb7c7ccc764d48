// libcurl, loaded on the first download: linked into the program, it and the
// libraries it pulls in (TLS, LDAP, SSH, RTMP) cost every start about 20 ms.
#pragma once

#include <curl/curl.h>

#include "lw/result.hpp"

namespace lw::download {

// The libcurl calls the downloads make.
struct CurlLibrary {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Loads the library `name` and initialises it; each call loads anew.
Result<CurlLibrary> load_curl(const char* name);

// The system's libcurl, loaded and initialised once, by the first caller.
const Result<CurlLibrary>& curl_library();

}  // namespace lw::download
