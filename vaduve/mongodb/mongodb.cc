/*
 * Builds and connects the client of one document store. NewMgo and NewMgoWithUser fill a
 * MongodbSim record's fields and then call InitPool, so the fields must be set before InitPool
 * runs. InitPool turns the fields into ClientOptions and connects with the record's 60-second
 * ShortCtx deadline. It keeps those options in options_, so Decode reads documents with the same
 * type map the client was connected with.
 */
#include "vaduve/mongodb/mongodb.h"

#include <chrono>
#include <string_view>
#include <vector>

#include "platform/log/logger.h"
#include "vaduve/mongodb/connect.h"

namespace vaduve::mongodb {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Every piece, empty ones included: "" gives one empty entry, "a," gives "a" and "".
std::vector<std::string> SplitAtComma(std::string_view text) {
  // Once no comma is left, comma is npos and npos - start overshoots, which substr clamps, so the
  // last piece runs to the end: "a,b" gives "a", then "b".
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    std::size_t comma = text.find(',', start);
    pieces.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

}  // namespace

void MongodbSim::InitPool() {
  ClientOptions options;
  options.type_map = TypeMap{.arrays_as_plain_list = true};
  options.connect_timeout = seconds(3);
  options.hosts = SplitAtComma(MongodbAddr);
  // An unsigned 64-bit number, as the client reads it.
  options.max_pool_size = static_cast<uint64_t>(Size);
  // A user name without a password, or the reverse, connects without any credential.
  if (!UserName.empty() && !Password.empty()) {
    options.credential = Credential{UserName, Password};
  }
  // With a replica set named, the client discovers its members instead of talking to the listed
  // host alone.
  if (!ReplSet.empty()) {
    options.replica_set = ReplSet;
    options.direct_connection = false;
  }
  // The queue is made before the connect, so it exists even when the connect fails.
  pool = std::make_unique<platform::BoundedQueue<bool>>(static_cast<std::size_t>(Size));
  options.max_idle_time = hours(2);
  Ctx = Deadline::After(hours(99'999));
  ShortCtx = Deadline::After(seconds(60));
  // Stored before connecting, so OptionsForTesting and Decode see them even after a failed
  // connect.
  options_ = options;

  ConnectResult connected = Connect(options_, ShortCtx);
  if (connected.pool == nullptr) {
    platform::log::Println("mgo init error:", connected.error);
    return;
  }
  // Set only on success; a failure leaves any earlier pool in place.
  C = connected.pool;
}

Document MongodbSim::Decode(const bson_t& document) const {
  // value_or applies only while no options carry a type map, that is before InitPool.
  return DecodeDocument(&document, options_.type_map.value_or(TypeMap{}));
}

std::unique_ptr<MongodbSim> NewMgoWithUser(const std::string& addr, const std::string& db,
                                           const std::string& uname, const std::string& upwd,
                                           int64_t size) {
  auto record = std::make_unique<MongodbSim>();
  record->MongodbAddr = addr;
  record->Size = size;
  record->DbName = db;
  record->UserName = uname;
  record->Password = upwd;
  record->InitPool();
  return record;
}

std::unique_ptr<MongodbSim> NewMgo(const std::string& addr, const std::string& db, int64_t size) {
  auto record = std::make_unique<MongodbSim>();
  record->MongodbAddr = addr;
  record->Size = size;
  record->DbName = db;
  record->InitPool();
  return record;
}

}  // namespace vaduve::mongodb
