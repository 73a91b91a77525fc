/*
 * Tests the MongodbSim records made by NewMgo, NewMgoWithUser or InitPool. The URI of each
 * record's client pool must carry the hosts, pool size, timeouts, credentials and replica set it
 * was given. Construction must return at once and log nothing, while the driver's monitor contacts
 * the hosts in the background. A password SASLprep refuses must give a null pool and one log line
 * that leaves the password out. Decoding through a record turns arrays into plain lists. Records
 * are kept for the rest of the process and never destroyed.
 */
#include "vaduve/mongodb/mongodb.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/loopback_listener.h"

namespace vaduve::mongodb {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing_support::LoopbackListener;

// Records live as long as the process, as in the program: their client pools are never closed.
MongodbSim* Keep(std::unique_ptr<MongodbSim> record) {
  // Allocated with new and never deleted, so the kept records are never destroyed, not even at
  // exit.
  static auto* kept = new std::vector<std::unique_ptr<MongodbSim>>;
  kept->push_back(std::move(record));
  return kept->back().get();
}

std::string HostPort(const LoopbackListener& listener) {
  return "127.0.0.1:" + std::to_string(listener.port());
}

// Waits up to timeout for a pending connection, then accepts and closes it. poll must report
// exactly one ready descriptor, so a timeout (0) or an error (-1) gives false, as does a failed
// accept.
bool AcceptWithin(const LoopbackListener& listener, milliseconds timeout) {
  pollfd ready{listener.fd(), POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
  int connection = accept(listener.fd(), nullptr, nullptr);
  if (connection < 0) return false;
  close(connection);
  return true;
}

// A loopback port that nothing listens on.
std::string DeadHostPort() {
  // The port is read after Close, so it names a port the listener held but no longer listens on.
  LoopbackListener listener(0, 8);
  listener.Close();
  return HostPort(listener);
}

// Lists hosts in URI order. Placeholder entries, Unix sockets under /dev/null/, are written as
// "<unreachable>" so the cases can name them without their generated paths.
std::vector<std::string> HostsOf(const mongoc_uri_t* uri) {
  std::vector<std::string> hosts;
  for (const mongoc_host_list_t* host = mongoc_uri_get_hosts(uri); host; host = host->next) {
    bool placeholder = host->family == AF_UNIX && std::string(host->host).starts_with("/dev/null/");
    hosts.push_back(placeholder ? "<unreachable>" : host->host_and_port);
  }
  return hosts;
}

// Turns a NULL from the driver's getters into nullopt, so an unset field compares equal to an
// absent optional in the case.
std::optional<std::string> Utf8OrNull(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// One way to build a record and what it must show. hosts is as HostsOf writes it, max_pool_size is
// the URI's maxPoolSize, and pool_capacity is the record's own pool. Credentials and replica set
// are absent from the URI when nullopt.
struct ConnectCase {
  std::string name;
  std::function<std::unique_ptr<MongodbSim>()> make;
  std::vector<std::string> hosts;
  int32_t max_pool_size;
  std::size_t pool_capacity;
  std::optional<std::string> username = std::nullopt;
  std::optional<std::string> password = std::nullopt;
  std::optional<std::string> replica_set = std::nullopt;
};

void PrintTo(const ConnectCase& c, std::ostream* out) { *out << c.name; }

// Sets the fields directly and calls InitPool; it is the only case here with a replica set.
std::unique_ptr<MongodbSim> WithReplicaSet() {
  auto record = std::make_unique<MongodbSim>();
  record->MongodbAddr = "127.0.0.1:1,127.0.0.1:2";
  record->Size = 5;
  record->DbName = "bidding";
  record->ReplSet = "rs0";
  record->InitPool();
  return record;
}

// A user name without a password, or a password without a user name, leaves both out of the URI.
// Size 0 gives the driver kUnlimitedPoolSize and the record's pool a capacity of 0. A blank after
// a comma stays part of the next host entry. An empty entry, from a trailing comma or an empty
// address, becomes the unreachable placeholder.
const std::vector<ConnectCase>& ConnectCases() {
  static const auto* cases = new std::vector<ConnectCase>{
      {.name = "NoAccount",
       .make = [] { return NewMgo("127.0.0.1:1", "qrw", 50); },
       .hosts = {"127.0.0.1:1"},
       .max_pool_size = 50,
       .pool_capacity = 50},
      {.name = "Account",
       .make =
           [] {
             return NewMgoWithUser("127.0.0.1:1,127.0.0.1:2", "bidding", "root", "s3cret", 50);
           },
       .hosts = {"127.0.0.1:1", "127.0.0.1:2"},
       .max_pool_size = 50,
       .pool_capacity = 50,
       .username = "root",
       .password = "s3cret"},
      {.name = "UserWithoutPassword",
       .make = [] { return NewMgoWithUser("127.0.0.1:1", "bidding", "root", "", 50); },
       .hosts = {"127.0.0.1:1"},
       .max_pool_size = 50,
       .pool_capacity = 50},
      {.name = "PasswordWithoutUser",
       .make = [] { return NewMgoWithUser("127.0.0.1:1", "bidding", "", "s3cret", 50); },
       .hosts = {"127.0.0.1:1"},
       .max_pool_size = 50,
       .pool_capacity = 50},
      {.name = "SizeZeroIsNoLimit",
       .make = [] { return NewMgo("127.0.0.1:1", "qrw", 0); },
       .hosts = {"127.0.0.1:1"},
       .max_pool_size = kUnlimitedPoolSize,
       .pool_capacity = 0},
      {.name = "ReplicaSet",
       .make = WithReplicaSet,
       .hosts = {"127.0.0.1:1", "127.0.0.1:2"},
       .max_pool_size = 5,
       .pool_capacity = 5,
       .replica_set = "rs0"},
      {.name = "BlankAfterComma",
       .make = [] { return NewMgo("127.0.0.1:1, 127.0.0.1:2", "qrw", 3); },
       .hosts = {"127.0.0.1:1", " 127.0.0.1:2"},
       .max_pool_size = 3,
       .pool_capacity = 3},
      {.name = "TrailingComma",
       .make = [] { return NewMgo("127.0.0.1:1,", "qrw", 3); },
       .hosts = {"127.0.0.1:1", "<unreachable>"},
       .max_pool_size = 3,
       .pool_capacity = 3},
      {.name = "EmptyAddress",
       .make = [] { return NewMgo("", "qrw", 3); },
       .hosts = {"<unreachable>"},
       .max_pool_size = 3,
       .pool_capacity = 3},
  };
  return *cases;
}

class ConnectOptionsTest : public testing::TestWithParam<ConnectCase> {};

// Each record must be built within 500 ms with no log line, so construction does not wait on any
// host.
TEST_P(ConnectOptionsTest, ReachTheClientAndConnectAtOnceWithoutALogLine) {
  const ConnectCase& c = GetParam();
  testing_support::LogCapture log;
  auto started = steady_clock::now();
  MongodbSim* record = Keep(c.make());
  auto elapsed = steady_clock::now() - started;

  EXPECT_LT(elapsed, milliseconds(500));
  // log.Lines().front() is streamed only when the expectation fails, and then the list is not
  // empty.
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
  ASSERT_NE(record->C, nullptr);

  // A client popped from the pool shows the URI the pool was built from; it is pushed back before
  // the record's own pool is checked.
  mongoc_client_t* client = mongoc_client_pool_pop(record->C);
  const mongoc_uri_t* uri = mongoc_client_get_uri(client);
  EXPECT_EQ(HostsOf(uri), c.hosts);
  // Options every case shares: a 3000 ms connect timeout and a two-hour idle limit, 2 × 3600 ×
  // 1000 = 7,200,000 ms.
  EXPECT_EQ(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 0), 3000);
  EXPECT_EQ(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_MAXPOOLSIZE, 0), c.max_pool_size);
  EXPECT_EQ(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_MAXIDLETIMEMS, 0), 2 * 3600 * 1000);
  EXPECT_EQ(Utf8OrNull(mongoc_uri_get_username(uri)), c.username);
  EXPECT_EQ(Utf8OrNull(mongoc_uri_get_password(uri)), c.password);
  // User name and password alone: the driver's defaults choose mechanism and database.
  EXPECT_FALSE(mongoc_uri_has_option(uri, MONGOC_URI_AUTHMECHANISM));
  EXPECT_FALSE(mongoc_uri_has_option(uri, MONGOC_URI_AUTHSOURCE));
  EXPECT_FALSE(mongoc_uri_has_option(uri, MONGOC_URI_AUTHMECHANISMPROPERTIES));
  EXPECT_EQ(Utf8OrNull(mongoc_uri_get_replica_set(uri)), c.replica_set);
  // directConnection is present only with a replica set, and there it is false. Without one it is
  // absent, so the default of true passed to the getter comes back.
  EXPECT_EQ(mongoc_uri_has_option(uri, MONGOC_URI_DIRECTCONNECTION), c.replica_set.has_value());
  EXPECT_TRUE(mongoc_uri_get_option_as_bool(uri, MONGOC_URI_DIRECTCONNECTION, true) ==
              !c.replica_set.has_value());
  mongoc_client_pool_push(record->C, client);

  // The record's own pool starts empty with the case's capacity, and its options carry a type map
  // with arrays as plain lists.
  ASSERT_NE(record->PoolForTesting(), nullptr);
  EXPECT_EQ(record->PoolForTesting()->Capacity(), c.pool_capacity);
  EXPECT_EQ(record->PoolForTesting()->Size(), 0u);
  ASSERT_TRUE(record->OptionsForTesting().type_map.has_value());
  EXPECT_TRUE(record->OptionsForTesting().type_map->arrays_as_plain_list);

  // now is taken after the record was made, so ShortCtx, set 60 s ahead, and Ctx, set 99,999 hours
  // ahead, each fall within one second below now plus their span.
  auto now = Deadline::Clock::now();
  EXPECT_GT(record->ShortCtx.expires_at, now + std::chrono::seconds(59));
  EXPECT_LE(record->ShortCtx.expires_at, now + std::chrono::seconds(60));
  EXPECT_GT(record->Ctx.expires_at, now + std::chrono::hours(99'999) - std::chrono::seconds(1));
  EXPECT_LE(record->Ctx.expires_at, now + std::chrono::hours(99'999));
}

INSTANTIATE_TEST_SUITE_P(Constructors, ConnectOptionsTest, testing::ValuesIn(ConnectCases()),
                         [](const auto& info) { return info.param.name; });

// Constructors store their arguments unchanged. NewMgo leaves user name, password and replica set
// empty, and NewMgoWithUser sets no replica set.
TEST(ConstructorTest, FieldsHoldTheArguments) {
  MongodbSim* plain = Keep(NewMgo("127.0.0.1:1", "qrw", 7));
  EXPECT_EQ(plain->MongodbAddr, "127.0.0.1:1");
  EXPECT_EQ(plain->DbName, "qrw");
  EXPECT_EQ(plain->Size, 7);
  EXPECT_EQ(plain->UserName, "");
  EXPECT_EQ(plain->Password, "");
  EXPECT_EQ(plain->ReplSet, "");

  MongodbSim* account = Keep(NewMgoWithUser("127.0.0.1:1", "bidding", "root", "pw", 50));
  EXPECT_EQ(account->UserName, "root");
  EXPECT_EQ(account->Password, "pw");
  EXPECT_EQ(account->ReplSet, "");
}

// Nothing is asked of the record, yet both listeners must see a connection within 5 s. The
// driver's monitor connects on its own, and it logs nothing while doing so.
TEST(ConnectTest, MonitoringContactsTheHostsInTheBackground) {
  LoopbackListener first(0, 8);
  LoopbackListener second(0, 8);
  testing_support::LogCapture log;
  MongodbSim* record = Keep(NewMgo(HostPort(first) + "," + HostPort(second), "qrw", 5));
  ASSERT_NE(record->C, nullptr);
  EXPECT_TRUE(AcceptWithin(first, milliseconds(5000)));
  EXPECT_TRUE(AcceptWithin(second, milliseconds(5000)));
  EXPECT_TRUE(log.Lines().empty());
}

// For each refused password, the record is still returned, still quickly, and keeps the password
// in its field. Its pool C stays null, and exactly one log line gives the reason.
TEST(ConnectTest, PasswordRefusedBySaslprepFailsAtOnceWithOneLine) {
  struct Refused {
    std::string password;
    std::string reason;  // what the line says about the password
  };
  for (const Refused& c : std::vector<Refused>{
           {"pw\n", "it holds a control character"},
           {"pw\t", "it holds a control character"},
           {"pw\x7f", "it holds a control character"},
           {"pw\xc2\x85", "it holds a control character"},  // U+0085, a control beyond ASCII
           // Further controls beyond ASCII, from stringprep's own list of them.
           {"pw\xe2\x80\xa8", "it holds a control character"},               // U+2028
           {"pw\xe2\x80\xa9", "it holds a control character"},               // U+2029
           {"pw\xdb\x9d", "it holds a control character"},                   // U+06DD
           {"pw\xe1\xa0\x8e", "it holds a control character"},               // U+180E
           {"pw\xe2\x81\xa1", "it holds a control character"},               // U+2061
           {"pw\xef\xbf\xb9", "it holds a control character"},               // U+FFF9
           {"pw\xf0\x9d\x85\xb3", "it holds a control character"},           // U+1D173
           {"pw\xee\x80\x80", "it holds a prohibited non-ASCII character"},  // private use
           {"pw\xff", "it is not valid UTF-8 text"},
           {"\xd7\x90pw", "it mixes right-to-left text with other characters"},
       }) {
    const std::string& password = c.password;
    SCOPED_TRACE(testing::PrintToString(password));
    testing_support::LogCapture log;
    auto started = steady_clock::now();
    MongodbSim* record = Keep(NewMgoWithUser("127.0.0.1:1", "bidding", "root", password, 50));
    EXPECT_LT(steady_clock::now() - started, milliseconds(500));

    EXPECT_EQ(record->C, nullptr);
    std::vector<std::string> bodies = log.Bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(bodies[0].starts_with("mgo init error: ")) << bodies[0];
    EXPECT_NE(bodies[0].find("password refused by SASLprep: " + c.reason), std::string::npos)
        << bodies[0];
    // This checks the whole line, not only the body checked above, for the password.
    EXPECT_EQ(log.Lines()[0].find(password), std::string::npos) << log.Lines()[0];
    EXPECT_EQ(record->Password, password);
  }
}

// These passwords pass SASLprep even though they are not plain ASCII, so the pool is made and
// nothing is logged.
TEST(ConnectTest, PasswordsSaslprepAcceptsConnect) {
  for (const std::string& password :
       // The last one holds U+FEFF, which the profile maps to nothing before it prohibits.
       std::vector<std::string>{"pässwörd", "with space", "\xe2\x85\xa8", "pw\xef\xbb\xbf"}) {
    testing_support::LogCapture log;
    MongodbSim* record = Keep(NewMgoWithUser("127.0.0.1:1", "bidding", "root", password, 50));
    EXPECT_NE(record->C, nullptr) << password;
    EXPECT_TRUE(log.Lines().empty()) << password;
  }
}

// Decode on a record applies the type map in force for that record. Records from either
// constructor turn every array into a List, including the nested and empty ones.
TEST(DecodeEntryTest, ArraysReadThroughTheRecordBecomePlainLists) {
  // {"n": 1, "rows": [[1, "a"], {"k": [true]}, []]}
  bson_t* document = BCON_NEW("n", BCON_INT32(1), "rows", "[", "[", BCON_INT32(1), BCON_UTF8("a"),
                              "]", "{", "k", "[", BCON_BOOL(true), "]", "}", "[", "]", "]");
  const Document lists = {
      {"n", int32_t{1}},
      {"rows", List{List{int32_t{1}, std::string("a")}, Document{{"k", List{true}}}, List{}}},
  };
  const Document stored = {
      {"n", int32_t{1}},
      {"rows", Document{{"0", Document{{"0", int32_t{1}}, {"1", std::string("a")}}},
                        {"1", Document{{"k", Document{{"0", true}}}}},
                        {"2", Document{}}}},
  };
  EXPECT_EQ(Keep(NewMgo("127.0.0.1:1", "qrw", 1))->Decode(*document), lists);
  EXPECT_EQ(Keep(NewMgoWithUser("127.0.0.1:1", "bidding", "root", "pw", 1))->Decode(*document),
            lists);
  // A record that never connected has no type map in force.
  EXPECT_EQ(MongodbSim().Decode(*document), stored);
  // BCON_NEW returned a heap document that nothing here owns, so it is destroyed by hand.
  bson_destroy(document);
}

// Points fds 1 and 2 at a temporary file until Finish.
class StdStreamsCapture {
 public:
  // Flushes buffered C output first so earlier text stays on the real streams. It then saves fds 1
  // and 2 with dup and points both at the temporary file with dup2.
  StdStreamsCapture() : file_(std::tmpfile()) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    dup2(fileno(file_), 1);
    dup2(fileno(file_), 2);
  }
  // Closing the tmpfile removes it, so Finish must already have given fds 1 and 2 back.
  ~StdStreamsCapture() { std::fclose(file_); }

  // Flushes again so everything written reaches the file, then restores the saved fds and closes
  // the copies. Last, it reads the file from its start one byte at a time.
  std::string Finish() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  std::FILE* file_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// Both streams go to one file, and anything the driver prints while parsing or monitoring would
// land there; the file must stay empty.
TEST(ConnectTest, DriverWritesNothingToStdoutOrStderr) {
  StdStreamsCapture capture;
  // A dead host, an empty entry and an entry the driver would trim: each makes libmongoc
  // want to warn, at parse time or from its monitor.
  MongodbSim* record = Keep(NewMgo(DeadHostPort() + ",,127.0.0.1:1 ", "qrw", 5));
  // Leaves 700 ms for the driver's background monitor to try the hosts before the streams are
  // read.
  std::this_thread::sleep_for(milliseconds(700));
  std::string written = capture.Finish();
  EXPECT_NE(record->C, nullptr);
  EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace vaduve::mongodb
