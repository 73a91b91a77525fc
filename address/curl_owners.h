// One owner for each kind of libcurl object that the program holds; each frees its object.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace address {

struct CurlEasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlTextCleanup {
  void operator()(char* text) const { curl_free(text); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;
using CurlList = std::unique_ptr<curl_slist, CurlListCleanup>;
using CurlText = std::unique_ptr<char, CurlTextCleanup>;

// Appends one line to list. On failure the whole list is freed and the answer is empty, so that
// a list is either complete or absent.
inline CurlList AppendToList(CurlList list, const char* line) {
  curl_slist* longer = curl_slist_append(list.get(), line);
  if (longer == nullptr) return nullptr;
  list.release();  // now part of longer
  return CurlList(longer);
}

}  // namespace address
