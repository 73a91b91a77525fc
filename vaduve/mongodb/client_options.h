// The options of a MongoDB client, set one by one, and their translation into a libmongoc URI.
#pragma once

#include <mongoc/mongoc.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vaduve/mongodb/decode.h"

namespace vaduve::mongodb {

struct Credential {
  std::string username;
  std::string password;
};

// Unset options leave libmongoc's defaults in force.
struct ClientOptions {
  std::optional<TypeMap> type_map;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::vector<std::string> hosts;
  // Connections per host; 0 means no limit.
  std::optional<uint64_t> max_pool_size;
  // User name and password alone: libmongoc then negotiates the mechanism and authenticates
  // against "admin".
  std::optional<Credential> credential;
  std::optional<std::string> replica_set;
  std::optional<bool> direct_connection;
  std::optional<std::chrono::milliseconds> max_idle_time;
};

struct UriDeleter {
  void operator()(mongoc_uri_t* uri) const { mongoc_uri_destroy(uri); }
};
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDeleter>;

// The largest maxPoolSize libmongoc holds; it stands for "no limit".
inline constexpr int32_t kUnlimitedPoolSize = INT32_MAX;

// Builds the URI through libmongoc's setters, so that the credential is never pasted into URI
// text. On failure answers null and sets `error`, which never holds the password.
UriPtr BuildUri(const ClientOptions& options, std::string* error);

// What a host entry becomes in the URI's host list: the entry itself where libmongoc takes it
// exactly as written, otherwise a Unix socket path under /dev/null (a file, so the path cannot
// exist) that names no reachable host and is never looked up on the network. Identical entries
// map alike and different ones apart, as real hosts do.
std::string UriHostText(std::string_view entry);

}  // namespace vaduve::mongodb
