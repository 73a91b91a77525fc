// Runs the real program, unchanged, in a private network and mount namespace: loopback only,
// a test proxy on 127.0.0.1:7890 and the test authority in place of the system trust store.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/address/temp_dir.h"

namespace {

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

struct BinaryCase {
  std::string name;
  std::string body;    // empty: the server's usual reply
  std::string output;  // for a decoding failure, the label alone
  int exit_status;
};

class AddressBinaryTest : public testing::TestWithParam<BinaryCase> {};

TEST_P(AddressBinaryTest, RunsInAPrivateNetwork) {
  if (!PrivateNamespacesAvailable()) GTEST_SKIP() << "needs root and unshare --net --mount";
  const BinaryCase& test = GetParam();
  address_testing::TempDir dir;
  std::string body_argument;
  if (!test.body.empty()) {
    std::ofstream(dir.File("body.json"), std::ios::binary) << test.body;
    body_argument = " \"$dir/body.json\"";
  }
  // The proxy variables point at a port where nothing listens; the program must not use them.
  const std::string script =
      "set -e\n"
      "dir='" +
      dir.path() +
      "'\n"
      "ip link set lo up\n"
      "'" ADDRESS_TEST_SERVER "' \"$dir\" 7890" +
      body_argument +
      " >\"$dir/server.out\" 2>&1 &\n"
      "server=$!\n"
      "tries=0\n"
      "while [ ! -e \"$dir/ready\" ]; do\n"
      "  tries=$((tries + 1)); [ $tries -lt 500 ] || { kill $server; exit 90; }\n"
      "  sleep 0.01\n"
      "done\n"
      "mount --bind \"$dir/ca.pem\" /etc/ssl/certs/ca-certificates.crt\n"
      "set +e\n"
      "env http_proxy=socks5h://127.0.0.1:9 https_proxy=socks5h://127.0.0.1:9 "
      "HTTPS_PROXY=socks5h://127.0.0.1:9 ALL_PROXY=socks5h://127.0.0.1:9 NO_PROXY='*' "
      "'" ADDRESS_BINARY
      "' >\"$dir/out\" 2>\"$dir/err\" </dev/null\n"
      "echo $? >\"$dir/status\"\n"
      "kill $server\n"
      "wait $server\n";
  std::ofstream(dir.File("run.sh")) << script;

  ASSERT_EQ(Shell("unshare --net --mount sh '" + dir.File("run.sh") + "'"), 0)
      << ReadFile(dir.File("server.out"));

  const std::string output = ReadFile(dir.File("out"));
  if (test.output.ends_with(": ")) {
    EXPECT_TRUE(output.starts_with(test.output)) << output;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  } else {
    EXPECT_EQ(output, test.output);
  }
  EXPECT_EQ(ReadFile(dir.File("err")), "");
  EXPECT_EQ(ReadFile(dir.File("status")), std::to_string(test.exit_status) + "\n");
  EXPECT_EQ(ReadFile(dir.File("socks.log")),
            "methods=0; command=1 type=3 host=nominatim.openstreetmap.org port=443\n");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, AddressBinaryTest,
    testing::Values(
        BinaryCase{"Coordinates", "", "经度: 116.3264\n纬度: 40.0019\n116.326400-40.001900\n", 0},
        BinaryCase{"NoPlace", "[]", "没有找到匹配的地址信息\n", 0},
        BinaryCase{"ErrorObject", R"({"error":"Unable to geocode"})", "解析响应数据失败: ", 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
