// The connect operation: a libmongoc client pool from client options, without contacting a host.
#pragma once

#include <mongoc/mongoc.h>

#include <string>

#include "vaduve/mongodb/client_options.h"
#include "vaduve/mongodb/deadline.h"

namespace vaduve::mongodb {

struct ConnectResult {
  // Set on success; owned by the caller.
  mongoc_client_pool_t* pool = nullptr;
  // Set on failure; never holds the password.
  std::string error;
};

// Checks the options, prepares the credential, creates the pool and starts its background
// monitoring of every host, then returns. It waits for no host, so `deadline` only guards
// against being called once it has passed.
ConnectResult Connect(const ClientOptions& options, const Deadline& deadline);

// `text` with every occurrence of `secret` left out, also those that leaving one out creates.
std::string WithoutSecret(std::string text, const std::string& secret);

}  // namespace vaduve::mongodb
