#include "vaduve/mongodb/connect.h"

#include <optional>

#include "vaduve/mongodb/driver.h"
#include "vaduve/mongodb/saslprep.h"

namespace vaduve::mongodb {
namespace {

// SCRAM-SHA-256 prepares the password with SASLprep (RFC 4013); a password the profile refuses
// can never authenticate, so the connect refuses it at once.
bool PasswordPassesSaslprep(const std::string& password, std::string* error) {
  const std::optional<std::string> refusal = SaslprepRefusal(password);
  if (!refusal) return true;
  *error = "error preparing credential: password refused by SASLprep: " + *refusal;
  return false;
}

ConnectResult ConnectUnredacted(const ClientOptions& options, const Deadline& deadline) {
  EnsureDriverInitialised();
  ConnectResult result;
  if (deadline.Expired()) {
    result.error = "context deadline exceeded";
    return result;
  }
  if (options.credential && !PasswordPassesSaslprep(options.credential->password, &result.error)) {
    return result;
  }
  UriPtr uri = BuildUri(options, &result.error);
  if (!uri) return result;

  bson_error_t bson_error;
  mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri.get(), &bson_error);
  if (pool == nullptr) {
    result.error = bson_error.message;
    return result;
  }
  // The pool starts its monitoring threads on the first pop. A pop does not wait for servers,
  // and a fresh pool has room for it.
  mongoc_client_pool_push(pool, mongoc_client_pool_pop(pool));
  result.pool = pool;
  return result;
}

}  // namespace

std::string WithoutSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret)) {
    text.erase(at, secret.size());
  }
  return text;
}

ConnectResult Connect(const ClientOptions& options, const Deadline& deadline) {
  ConnectResult result = ConnectUnredacted(options, deadline);
  if (options.credential) {
    result.error = WithoutSecret(std::move(result.error), options.credential->password);
  }
  return result;
}

}  // namespace vaduve::mongodb
