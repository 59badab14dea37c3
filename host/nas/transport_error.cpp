#include "nas/transport_error.hpp"

#include <curl/curl.h>

#include <cstring>

namespace {

// The word the page looks for comes first; curl's own description follows as the cause.
std::string_view kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "dns error";
    case CURLE_COULDNT_CONNECT:
      return "connection failed";
    case CURLE_OPERATION_TIMEDOUT:
      return "operation timed out";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return "invalid peer certificate";
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
      return "could not load the trusted certificates";
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS connection failed";
    case CURLE_SEND_ERROR:
      return "connection error while sending";
    case CURLE_RECV_ERROR:
      return "connection error while receiving";
    case CURLE_GOT_NOTHING:
      return "connection closed before a reply";
    case CURLE_PARTIAL_FILE:
      return "connection closed before the whole reply arrived";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "connection error (HTTP/2)";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_URL_MALFORMAT:
      return "invalid address";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "unsupported address scheme";
    case CURLE_WEIRD_SERVER_REPLY:
      return "the server did not answer in HTTP";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    default:
      return "";
  }
}

bool contains_nocase(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

}  // namespace

std::string url_for_display(std::string_view url) {
  std::string_view rest = url;
  std::string out;
  if (const auto sep = rest.find("://"); sep != std::string_view::npos) {
    out.append(rest.substr(0, sep + 3));
    rest.remove_prefix(sep + 3);
    const auto authority_end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  }
  out.append(rest.substr(0, rest.find_first_of("?#")));
  return out;
}

std::string transport_error_text(int curl_code, std::string_view url, std::string_view detail, int os_errno,
                                 bool got_reply) {
  const auto code = static_cast<CURLcode>(curl_code);
  // Every transport failure carries "error sending request", also one that broke off in the
  // middle of the reply: the page reads them all alike as a NAS it cannot reach now.
  std::string text = "error sending request for url (";
  text += url_for_display(url);
  text += ")";
  if (got_reply) text += ": the reply broke off";
  std::string_view kind = kind_of(code);
  if (kind.empty()) kind = curl_easy_strerror(code);
  text += ": ";
  text += kind;
  std::string cause(detail);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
  if (cause.empty() && kind != curl_easy_strerror(code)) cause = curl_easy_strerror(code);
  if (!cause.empty()) text += ": " + cause;
  if (os_errno != 0) {
    // curl's buffer often ends in its own summary ("Couldn't connect to server"); the
    // system's message is the last cause, unless curl already quoted it.
    char buffer[256];
    const char* os_text = strerror_r(os_errno, buffer, sizeof buffer);  // GNU form: thread-safe
    if (!contains_nocase(cause, os_text)) text += std::string(": ") + os_text;
  }
  return text;
}
