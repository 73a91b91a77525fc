#include "address/lookup.h"

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <new>
#include <string_view>

#include "address/coordinate_format.h"
#include "address/http_fetch.h"
#include "address/proxy.h"
#include "address/query_encoding.h"
#include "address/reply_decoding.h"

namespace address {
namespace {

constexpr char kProgramVersion[] = "1.0";
constexpr char kPlace[] = "北京市海淀区清华大学";

}  // namespace

std::string UserAgent() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return std::string("address/") + kProgramVersion + " libcurl/" +
         (info != nullptr && info->version != nullptr ? info->version : "unknown");
}

std::string RequestUrl(std::string_view service_host) {
  const QueryParams params{
      {"q", {kPlace}},           {"format", {"json"}},   {"limit", {"1"}},
      {"addressdetails", {"1"}}, {"namedetails", {"1"}},
  };
  return "https://" + std::string(service_host) + "/search?" + EncodeQuery(params);
}

namespace {

// The steps of a run that can fail, each with its own failure line.
enum class Stage { kGet, kReadBody, kDecode };

// The failure line of stage with description; a failed GET names url. Written piece by piece,
// so that it needs no memory of its own: it may be the answer to running out of it.
int PrintFailure(std::ostream& out, Stage stage, std::string_view url, const char* description) {
  switch (stage) {
    case Stage::kGet:
      out << "发生了错误:err Get";
      if (!url.empty()) out << " \"" << url << '"';
      out << ": " << description << '\n';
      break;
    case Stage::kReadBody:
      out << "读取响应失败: " << description << '\n';
      break;
    case Stage::kDecode:
      out << "解析响应数据失败: " << description << '\n';
      break;
  }
  out.flush();
  return 1;
}

int PrintFailure(std::ostream& out, Stage stage, const std::string& description) {
  return PrintFailure(out, stage, {}, description.c_str());
}

// The failure line of a step, for a GET that failed before the run had made its URL too: the URL
// is then made here, and left out only when there is no memory to make it.
int PrintFailure(std::ostream& out, Stage stage, std::string_view service_host,
                 std::string_view url, const char* description) {
  std::string made;
  if (stage == Stage::kGet && url.empty()) {
    try {
      made = RequestUrl(service_host);
    } catch (const std::bad_alloc&) {
    }
    url = made;
  }
  return PrintFailure(out, stage, url, description);
}

int Lookup(const LookupSettings& settings, std::ostream& out, Stage& stage, std::string& url_str) {
  url_str = RequestUrl(settings.service_host);
  const FetchSettings fetch{FixedProxy(settings.proxy_text),
                            std::chrono::milliseconds(kLookupTimeLimitMs), UserAgent(),
                            settings.ca_bundle};

  FetchResult fetched = HttpGet(fetch, url_str);
  // The status is deliberately not looked at: whatever body arrives is decoded.
  switch (fetched.outcome) {
    case FetchResult::Outcome::kRequestFailed:
      out << "发生了错误:err " << fetched.error << '\n';
      out.flush();
      return 1;
    case FetchResult::Outcome::kBodyFailed:
      return PrintFailure(out, Stage::kReadBody, fetched.error);
    case FetchResult::Outcome::kReply:
      break;
  }

  stage = Stage::kDecode;
  // Only the first place is printed, so no other is kept.
  const DecodedReply decoded = DecodeReply(fetched.body.view(), 1);
  fetched.body.Release();
  if (!decoded.ok()) return PrintFailure(out, Stage::kDecode, decoded.error);
  if (decoded.results.empty()) {
    out << "没有找到匹配的地址信息\n";
    out.flush();
    return 0;
  }
  const NominationResponse& first = decoded.results.front();
  const double lo = ParseCoordinate(first.Longitude);
  const double la = ParseCoordinate(first.Latitude);
  // Made before anything is printed, so that the lines come whole or not at all.
  const std::string strs = CombineCoordinates(lo, la);
  out << "经度: " << first.Longitude << '\n';
  out << "纬度: " << first.Latitude << '\n';
  out << strs << '\n';
  out.flush();
  return 0;
}

}  // namespace

int RunLookup(const LookupSettings& settings, std::ostream& out) {
  // Whatever is thrown, running out of memory above all, ends the run with the failure line of
  // the step under way. A failure of the body read is answered by the fetch itself.
  Stage stage = Stage::kGet;
  std::string url_str;
  try {
    return Lookup(settings, out, stage, url_str);
  } catch (const std::bad_alloc&) {
    return PrintFailure(out, stage, settings.service_host, url_str, "out of memory");
  } catch (const std::exception& error) {
    return PrintFailure(out, stage, settings.service_host, url_str, error.what());
  }
}

int PrintGetFailure(std::ostream& out, std::string_view service_host, const char* description) {
  return PrintFailure(out, Stage::kGet, service_host, {}, description);
}

}  // namespace address
