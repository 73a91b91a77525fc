// Runs the real program, unchanged, in a private network and mount namespace: loopback only,
// a test proxy on 127.0.0.1:7890 and the test authority in place of the system trust store.
// Every run has an environment that would change what the program does if it were read.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/address/gzip.h"
#include "tests/address/temp_dir.h"
#include "tests/support/address_space_limit.h"

namespace {

// A run ends this long after the start at the latest, however busy the machine: the program's
// 3-second limit, and time to start and end a sanitizer build on a loaded machine.
constexpr int kLatestEndMs = 3000 + 6000;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PrivateNamespacesAvailable() {
  return geteuid() == 0 && Shell("unshare --net --mount true >/dev/null 2>&1") == 0 &&
         access("/etc/ssl/certs/ca-certificates.crt", F_OK) == 0;
}

// About 16 MB of gzip, members one after another, that unpacks to 16 GiB of zero bytes; made
// once. Far more than can be unpacked within the limit, so the run ends while it unpacks.
const std::string& GzipBomb() {
  static const std::string bomb = [] {
    const std::string member = address_testing::GzipOfZeros(std::size_t{1} << 30);
    std::string members;
    for (int i = 0; i < 16; ++i) members += member;
    return members;
  }();
  return bomb;
}

// Settings that, were they read, would send the program elsewhere, make its TLS handshake fail,
// have its TLS secrets written out or have libraries write debug lines to standard error while
// they are loaded, before main.
constexpr char kHostileEnvironment[] =
    "http_proxy=socks5h://127.0.0.1:9 https_proxy=socks5h://127.0.0.1:9 "
    "HTTPS_PROXY=socks5h://127.0.0.1:9 ALL_PROXY=socks5h://127.0.0.1:9 NO_PROXY='*' "
    "SSLKEYLOGFILE=\"$dir/keys/tls.keys\" OPENSSL_CONF=\"$dir/openssl.cnf\" "
    "SSL_CERT_FILE=\"$dir/none.pem\" SSL_CERT_DIR=\"$dir/none\" CURL_CA_BUNDLE=\"$dir/none.pem\" "
    "CURL_SSL_BACKEND=none P11_KIT_DEBUG=all GNUTLS_DEBUG_LEVEL=99";

// Offers the server no cipher that it takes, so that a handshake under it fails.
constexpr char kBreakingOpensslConfig[] =
    "openssl_conf = settings\n"
    "[settings]\n"
    "ssl_conf = tls\n"
    "[tls]\n"
    "system_default = tls_defaults\n"
    "[tls_defaults]\n"
    "Ciphersuites = TLS_AES_128_CCM_8_SHA256\n"
    "CipherString = eNULL\n";

// What the service answers.
enum class Reply {
  kBody,      // the body of the case, or the usual reply when it is empty
  kGzipBomb,  // the gzip bomb, marked as gzip-coded
  kEndless,   // the usual reply over and over, uncoded, without end
};

struct BinaryCase {
  std::string name;
  Reply reply;
  std::string body;
  // The whole output, or for a failure one line after one of the labels that end in ": ".
  std::vector<std::string> outputs;
  int exit_status;
  int address_space_mib;  // 0: no limit
};

class AddressBinaryTest : public testing::TestWithParam<BinaryCase> {};

TEST_P(AddressBinaryTest, RunsInAPrivateNetwork) {
  if (!PrivateNamespacesAvailable()) GTEST_SKIP() << "needs root and unshare --net --mount";
  const BinaryCase& test = GetParam();
  if (test.address_space_mib != 0 && !testing_support::kAddressSpaceLimitWorks) {
    GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
  }
  address_testing::TempDir dir;
  std::filesystem::create_directory(dir.File("keys"));
  std::ofstream(dir.File("openssl.cnf")) << kBreakingOpensslConfig;
  std::string server_arguments;
  if (test.reply == Reply::kGzipBomb) {
    std::ofstream(dir.File("body"), std::ios::binary) << GzipBomb();
    server_arguments = " \"$dir/body\" --gzip";
  } else if (test.reply == Reply::kEndless) {
    server_arguments = " --endless";
  } else if (!test.body.empty()) {
    std::ofstream(dir.File("body"), std::ios::binary) << test.body;
    server_arguments = " \"$dir/body\"";
  }
  const std::string limit =
      test.address_space_mib == 0
          ? std::string()
          : "prlimit --as=" + std::to_string(std::size_t(test.address_space_mib) << 20) + " -- ";
  const std::string script =
      "set -e\n"
      "dir='" +
      dir.path() +
      "'\n"
      "ip link set lo up\n"
      "'" ADDRESS_TEST_SERVER "' \"$dir\" 7890" +
      server_arguments +
      " >\"$dir/server.out\" 2>&1 &\n"
      "server=$!\n"
      "tries=0\n"
      "while [ ! -e \"$dir/ready\" ]; do\n"
      "  tries=$((tries + 1)); [ $tries -lt 3000 ] || { kill $server; exit 90; }\n"
      "  sleep 0.01\n"
      "done\n"
      "mount --bind \"$dir/ca.pem\" /etc/ssl/certs/ca-certificates.crt\n"
      "set +e\n"
      "start=$(date +%s%N)\n" +
      limit + "env " + kHostileEnvironment +
      " '" ADDRESS_BINARY
      "' >\"$dir/out\" 2>\"$dir/err\" </dev/null\n"
      "echo $? >\"$dir/status\"\n"
      "echo $((($(date +%s%N) - start) / 1000000)) >\"$dir/elapsed_ms\"\n"
      "kill $server\n"
      "wait $server\n";
  std::ofstream(dir.File("run.sh")) << script;

  ASSERT_EQ(Shell("unshare --net --mount sh '" + dir.File("run.sh") + "'"), 0)
      << ReadFile(dir.File("server.out"));

  const std::string output = ReadFile(dir.File("out"));
  bool expected = false;
  for (const std::string& accepted : test.outputs) {
    expected = expected || (accepted.ends_with(": ") ? output.starts_with(accepted) &&
                                                           output.find('\n') + 1 == output.size()
                                                     : output == accepted);
  }
  EXPECT_TRUE(expected) << output;
  EXPECT_EQ(ReadFile(dir.File("err")), "");
  EXPECT_EQ(ReadFile(dir.File("status")), std::to_string(test.exit_status) + "\n");
  EXPECT_EQ(ReadFile(dir.File("socks.log")),
            "methods=0; command=1 type=3 host=nominatim.openstreetmap.org port=443\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("keys"))) << "TLS secrets were written out";
  EXPECT_LT(std::stoi(ReadFile(dir.File("elapsed_ms"))), kLatestEndMs);
}

const std::string kCoordinates = "经度: 116.3264\n纬度: 40.0019\n116.326400-40.001900\n";
const std::string kReadFailed = "读取响应失败: ";
const std::string kDecodeFailed = "解析响应数据失败: ";
const std::string kOutOfTime =
    kReadFailed + "time limit of 3000 ms exceeded while reading the body\n";
const std::string kOutOfMemory = kReadFailed + "out of memory\n";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, AddressBinaryTest,
    testing::Values(
        BinaryCase{"Coordinates", Reply::kBody, "", {kCoordinates}, 0, 0},
        BinaryCase{"NoPlace", Reply::kBody, "[]", {"没有找到匹配的地址信息\n"}, 0, 0},
        BinaryCase{
            "ErrorObject", Reply::kBody, R"({"error":"Unable to geocode"})", {kDecodeFailed}, 1, 0},
        // The limit ends both, unless memory runs out first.
        BinaryCase{"GzipBomb", Reply::kGzipBomb, "", {kOutOfTime, kOutOfMemory}, 1, 0},
        BinaryCase{"EndlessReply", Reply::kEndless, "", {kOutOfTime, kOutOfMemory}, 1, 0},
        BinaryCase{"CoordinatesInLittleAddressSpace", Reply::kBody, "", {kCoordinates}, 0, 256},
        BinaryCase{"GzipBombInLittleAddressSpace", Reply::kGzipBomb, "", {kReadFailed}, 1, 256},
        BinaryCase{"EndlessReplyInLittleAddressSpace", Reply::kEndless, "", {kReadFailed}, 1, 256}),
    [](const auto& info) { return info.param.name; });

}  // namespace
