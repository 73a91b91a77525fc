/*
 * Follows a GET through its redirects under one deadline fixed at the start, with one
 * SingleRequester sending every request. Each round checks the scheme, asks settings.proxy about
 * the current URL, checks the deadline and sends. It then either turns the reply into a
 * FetchResult or builds the next URL from the Location. The Referer, current and current_url carry
 * from one round to the next, and the Referer is computed from the pair of URLs before current
 * moves on.
 */
#include "address/http_fetch.h"

#include "address/single_request.h"
#include "address/url_parts.h"

namespace address {
namespace {

using Clock = std::chrono::steady_clock;

// Every description starts with the method and the URL, as in Get "URL": invalid URL.
FetchResult RequestFailed(const std::string& url, const std::string& reason) {
  FetchResult result;
  result.outcome = FetchResult::Outcome::kRequestFailed;
  result.error = "Get \"" + url + "\": " + reason;
  return result;
}

std::string TimeLimitText(std::chrono::milliseconds limit) {
  return "time limit of " + std::to_string(limit.count()) + " ms exceeded";
}

// The Referer of a follow-up: the previous URL without credentials or fragment, none when
// going from https to http.
std::string RefererFor(const UrlParts& previous, const UrlParts& next) {
  if (previous.Scheme() == "https" && next.Scheme() == "http") return {};
  return previous.WithoutCredentialsAndFragment();
}

}  // namespace

FetchResult HttpGet(const FetchSettings& settings, const std::string& url) {
  // One deadline covers the whole chain, so time used by earlier redirects shrinks what later ones
  // get.
  const Clock::time_point deadline = Clock::now() + settings.time_limit;
  SingleRequester requester({settings.user_agent, settings.ca_bundle});
  UrlParts current;
  if (!current.Set(url)) return RequestFailed(url, "invalid URL");
  std::string current_url = url;
  std::string referer;

  // requests counts the request about to be sent, starting at 1.
  for (int requests = 1;; ++requests) {
    const std::string scheme = current.Scheme();
    if (scheme != "http" && scheme != "https") {
      return RequestFailed(current_url, "unsupported protocol scheme \"" + scheme + "\"");
    }
    // A proxy error ends the fetch before anything is sent to that URL.
    const ProxyChoice proxy = settings.proxy(current_url);
    if (!proxy.error.empty()) return RequestFailed(current_url, "proxyconnect: " + proxy.error);
    // Checked before each send, so a chain that has used up its time fails naming the URL it would
    // have asked next.
    if (Clock::now() >= deadline) {
      return RequestFailed(current_url,
                           TimeLimitText(settings.time_limit) + " while awaiting headers");
    }

    SingleReply reply = requester.Send({current_url, proxy.url, referer, deadline});
    switch (reply.outcome) {
      case SingleReply::Outcome::kComplete: {
        FetchResult result;
        result.outcome = FetchResult::Outcome::kReply;
        result.status = reply.status;
        result.body = std::move(reply.body);
        return result;
      }
      case SingleReply::Outcome::kFailedBeforeReply:
        // A time-out before the reply is reported as the time limit; any other failure keeps the
        // requester's own text.
        return RequestFailed(current_url, reply.timed_out ? TimeLimitText(settings.time_limit) +
                                                                " while awaiting headers"
                                                          : reply.error);
      case SingleReply::Outcome::kFailedInBody: {
        FetchResult result;
        result.outcome = FetchResult::Outcome::kBodyFailed;
        result.status = reply.status;
        result.error = reply.timed_out
                           ? TimeLimitText(settings.time_limit) + " while reading the body"
                           : reply.error;
        return result;
      }
      case SingleReply::Outcome::kRedirect:
        break;
    }

    UrlParts next;
    // next begins from the current URL and then takes the Location, so a failure of either Set is
    // reported as a Location that cannot be parsed.
    if (!next.Set(current_url) || !next.Set(reply.location)) {
      return RequestFailed(current_url,
                           "failed to parse Location header \"" + reply.location + "\"");
    }
    const std::string next_url = next.Url();
    // With kMaxRequests at 10, a tenth reply that is a redirect ends the fetch here, naming the
    // URL it pointed to, so no eleventh request is made.
    if (requests >= kMaxRequests) {
      return RequestFailed(next_url,
                           "stopped after " + std::to_string(kMaxRequests) + " redirects");
    }
    // Computed from current before current is replaced.
    referer = RefererFor(current, next);
    current.Set(next_url);
    current_url = next_url;
  }
}

}  // namespace address
