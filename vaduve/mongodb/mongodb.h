// The connection record of one document store: its settings, its client and its deadlines.
#pragma once

#include <mongoc/mongoc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/queue/bounded_queue.h"
#include "vaduve/mongodb/client_options.h"
#include "vaduve/mongodb/deadline.h"
#include "vaduve/mongodb/decode.h"

namespace vaduve::mongodb {

class MongodbSim {
 public:
  // Comma-separated host:port entries.
  std::string MongodbAddr;
  // Connections per host (0: no limit) and the capacity of `pool`.
  int64_t Size = 0;
  std::string DbName;
  // The connected client pool; null until a connect succeeds. A raw pointer on purpose: the
  // record owns the pool, but it is never destroyed, because the client and its background
  // monitoring are meant to last until the process ends, whatever happens to the record.
  mongoc_client_pool_t* C = nullptr;
  Deadline Ctx;
  // Handed to the connect.
  Deadline ShortCtx;

 private:
  std::unique_ptr<platform::BoundedQueue<bool>> pool;

 public:
  std::string UserName;
  std::string Password;
  std::string ReplSet;

  // Builds the client options from the fields and connects. A failure is logged and leaves `C`
  // as it was; nothing is retried or reported to the caller.
  void InitPool();

  // Decodes a document read through `C` by the type map the client was connected with: stored
  // arrays come back as plain Lists, at every depth. The way to read values of no fixed type
  // from this record. Before InitPool no type map is in force and arrays keep their stored form.
  Document Decode(const bson_t& document) const;

  // Null before InitPool.
  const platform::BoundedQueue<bool>* PoolForTesting() const { return pool.get(); }
  // The options of the last connect.
  const ClientOptions& OptionsForTesting() const { return options_; }

 private:
  ClientOptions options_;
};

std::unique_ptr<MongodbSim> NewMgoWithUser(const std::string& addr, const std::string& db,
                                           const std::string& uname, const std::string& upwd,
                                           int64_t size);

// The same without an account.
std::unique_ptr<MongodbSim> NewMgo(const std::string& addr, const std::string& db, int64_t size);

}  // namespace vaduve::mongodb
