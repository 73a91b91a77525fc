#include "address/lookup.h"

#include <curl/curl.h>

#include <chrono>

#include "address/coordinate_format.h"
#include "address/http_fetch.h"
#include "address/proxy.h"
#include "address/query_encoding.h"
#include "address/reply_decoding.h"

namespace address {
namespace {

constexpr char kProgramVersion[] = "1.0";
constexpr char kPlace[] = "北京市海淀区清华大学";

void PrintLine(std::ostream& out, const std::string& first, const std::string& second) {
  out << first << ' ' << second << '\n';
}

}  // namespace

std::string UserAgent() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return std::string("address/") + kProgramVersion + " libcurl/" +
         (info != nullptr && info->version != nullptr ? info->version : "unknown");
}

int RunLookup(const LookupSettings& settings, std::ostream& out) {
  const FetchSettings fetch{FixedProxy(settings.proxy_text),
                            std::chrono::milliseconds(kLookupTimeLimitMs), UserAgent(),
                            settings.ca_bundle};
  const QueryParams params{
      {"q", {kPlace}},           {"format", {"json"}},   {"limit", {"1"}},
      {"addressdetails", {"1"}}, {"namedetails", {"1"}},
  };
  const std::string url_str = "https://" + settings.service_host + "/search?" + EncodeQuery(params);

  const FetchResult fetched = HttpGet(fetch, url_str);
  // The status is deliberately not looked at: whatever body arrives is decoded.
  switch (fetched.outcome) {
    case FetchResult::Outcome::kRequestFailed:
      PrintLine(out, "发生了错误:err", fetched.error);
      out.flush();
      return 1;
    case FetchResult::Outcome::kBodyFailed:
      PrintLine(out, "读取响应失败:", fetched.error);
      out.flush();
      return 1;
    case FetchResult::Outcome::kReply:
      break;
  }

  const DecodedReply decoded = DecodeReply(fetched.body);
  if (!decoded.ok()) {
    PrintLine(out, "解析响应数据失败:", decoded.error);
    out.flush();
    return 1;
  }
  if (decoded.results.empty()) {
    out << "没有找到匹配的地址信息\n";
    out.flush();
    return 0;
  }
  const NominationResponse& first = decoded.results.front();
  PrintLine(out, "经度:", first.Longitude);
  PrintLine(out, "纬度:", first.Latitude);
  const double lo = ParseCoordinate(first.Longitude);
  const double la = ParseCoordinate(first.Latitude);
  out << CombineCoordinates(lo, la) << '\n';
  out.flush();
  return 0;
}

}  // namespace address
