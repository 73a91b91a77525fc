#include "vaduve/mongodb/client_options.h"

#include <algorithm>
#include <cstdio>

#include "vaduve/mongodb/driver.h"

namespace vaduve::mongodb {
namespace {

constexpr std::string_view kScheme = "mongodb://";

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// True when libmongoc parses `entry` alone into one host that is the entry as written (host
// names compare without case; an entry without a port gets the default one). libmongoc refuses
// empty hosts and port 0, and quietly drops what follows a port ("h:1 " and "h:1:2" become
// "h:1"); such entries are not taken as written.
bool DriverTakesAsWritten(std::string_view entry) {
  // These would change the structure of the URI text rather than name a host.
  if (entry.find_first_of("/?@%") != std::string_view::npos) return false;
  std::string text = std::string(kScheme) + std::string(entry) + "/";
  UriPtr uri(mongoc_uri_new_with_error(text.c_str(), nullptr));
  if (!uri) return false;
  const mongoc_host_list_t* hosts = mongoc_uri_get_hosts(uri.get());
  if (hosts == nullptr || hosts->next != nullptr) return false;
  std::string_view parsed = hosts->host_and_port;
  return EqualsIgnoringAsciiCase(parsed, entry) ||
         EqualsIgnoringAsciiCase(parsed, std::string(entry) + ":27017");
}

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

int32_t PoolSizeOption(uint64_t max_pool_size) {
  // libmongoc does not read 0 as "no limit": a pool made with maxPoolSize 0 hands out a single
  // client. No limit, and any size beyond what the option holds, become its largest value.
  if (max_pool_size == 0 || max_pool_size > static_cast<uint64_t>(kUnlimitedPoolSize)) {
    return kUnlimitedPoolSize;
  }
  return static_cast<int32_t>(max_pool_size);
}

int32_t Milliseconds(std::chrono::milliseconds duration) {
  return static_cast<int32_t>(std::clamp<int64_t>(duration.count(), 0, INT32_MAX));
}

}  // namespace

std::string UriHostText(std::string_view entry) {
  EnsureDriverInitialised();
  if (DriverTakesAsWritten(entry)) return std::string(entry);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(entry)));
  // Percent-escaped slashes make libmongoc read the host as a Unix socket path.
  return std::string("%2Fdev%2Fnull%2Funusable-host-") + hash + ".sock";
}

UriPtr BuildUri(const ClientOptions& options, std::string* error) {
  EnsureDriverInitialised();
  std::string text(kScheme);
  for (std::size_t i = 0; i < options.hosts.size(); ++i) {
    if (i > 0) text += ',';
    text += UriHostText(options.hosts[i]);
  }
  if (options.hosts.empty()) text += UriHostText("");
  text += '/';

  bson_error_t bson_error;
  UriPtr uri(mongoc_uri_new_with_error(text.c_str(), &bson_error));
  if (!uri) {
    *error = std::string("invalid hosts: ") + bson_error.message;
    return nullptr;
  }
  mongoc_uri_t* u = uri.get();
  bool ok = true;
  if (options.connect_timeout) {
    ok &= mongoc_uri_set_option_as_int32(u, MONGOC_URI_CONNECTTIMEOUTMS,
                                         Milliseconds(*options.connect_timeout));
  }
  if (options.max_pool_size) {
    ok &= mongoc_uri_set_option_as_int32(u, MONGOC_URI_MAXPOOLSIZE,
                                         PoolSizeOption(*options.max_pool_size));
  }
  if (!ok) {
    *error = "invalid client options";
    return nullptr;
  }
  if (options.credential) {
    if (!mongoc_uri_set_username(u, options.credential->username.c_str())) {
      *error = "invalid credential: user name is not valid UTF-8";
      return nullptr;
    }
    if (!mongoc_uri_set_password(u, options.credential->password.c_str())) {
      *error = "invalid credential: password is not valid UTF-8";
      return nullptr;
    }
  }
  if (options.replica_set) {
    ok &= mongoc_uri_set_option_as_utf8(u, MONGOC_URI_REPLICASET, options.replica_set->c_str());
  }
  if (options.direct_connection) {
    ok &= mongoc_uri_set_option_as_bool(u, MONGOC_URI_DIRECTCONNECTION, *options.direct_connection);
  }
  if (options.max_idle_time) {
    // libmongoc accepts maxIdleTimeMS but documents it as not implemented: its pooled clients are
    // not closed for idling. It is set all the same so the configuration says what is meant.
    ok &= mongoc_uri_set_option_as_int32(u, MONGOC_URI_MAXIDLETIMEMS,
                                         Milliseconds(*options.max_idle_time));
  }
  if (!ok) {
    *error = "invalid client options";
    return nullptr;
  }
  return uri;
}

}  // namespace vaduve::mongodb
