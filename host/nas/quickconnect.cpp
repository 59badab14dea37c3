/*
 * Turns what the user typed into a QuickConnect ID and resolves it to a relay base address.
 * Resolution runs three steps in order: get_server_info on the global host names a control host,
 * request_tunnel there gives a region and ping path, and a GET of that path checks that the relay
 * answers. Host names from the service are filtered before they become URLs.
 */
#include "nas/quickconnect.hpp"

#include "nas/address.hpp"
#include "nas/web_api.hpp"
#include "util/json.hpp"

const QuickConnectService kQuickConnect{"quickconnect.to", "global.quickconnect.to"};

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters, digits and hyphens only; used both for IDs and for the relay region.
bool is_id(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!ascii_alnum(c) && c != '-') return false;
  return true;
}

// The service's answers name hosts that the sign-in then talks to, password included; a
// name that could smuggle in a user part or a path ("x@elsewhere/") must not become a URL.
bool is_host_name(std::string_view text) {
  // The colon and brackets admit a port and an IPv6 literal.
  if (text.empty()) return false;
  for (const char c : text)
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != ':' && c != '[' && c != ']') return false;
  return true;
}

// A one-entry array. stop_when_success is true only for request_tunnel.
std::string lookup_body(std::string_view command, const std::string& id) {
  Json entry = Json::object();
  entry["version"] = 1;
  entry["command"] = command;
  entry["id"] = "mainapp_https";
  entry["serverID"] = id;
  entry["stop_when_error"] = false;
  entry["stop_when_success"] = command == "request_tunnel";
  entry["is_gofile"] = false;
  entry["path"] = "";
  return to_json_text(Json::array({entry}));
}

// One lookup; the answer object (the first element of the reply's array).
Result<Json> lookup(const HttpClient& client, const std::string& host, std::string_view command,
                    const std::string& id) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = "https://" + host + "/Serv.php";
  request.content_type = "application/json";
  request.body = lookup_body(command, id);
  request.max_body = kMaxReplyBytes;
  const HttpResponse response = TRY(client.send(request));
  if (response.over_limit) return fail("QuickConnect sent a reply too large to read");
  const Json reply = TRY(parse_reply_json(response.body));
  // The first array element, or null when the reply is not a non-empty array.
  const Json answer = reply.is_array() && !reply.empty() ? reply[0] : Json(nullptr);
  const Json errno_value = answer.is_object() && answer.contains("errno") ? answer["errno"] : Json(nullptr);
  // Only an integer errno of 0 passes; a missing errno is reported as null.
  if (!(errno_value.is_number_integer() && errno_value.get<std::int64_t>() == 0))
    return fail("QuickConnect ID \"" + id + "\" was not found (" + to_json_text(errno_value) + ")");
  return answer;
}

std::optional<std::string> text_at(const Json& answer, const char* outer, const char* inner) {
  if (!answer.is_object()) return std::nullopt;
  const auto o = answer.find(outer);
  if (o == answer.end() || !o->is_object()) return std::nullopt;
  const auto i = o->find(inner);
  if (i == o->end() || !i->is_string()) return std::nullopt;
  return i->get<std::string>();
}

}  // namespace

std::optional<std::string> quickconnect_id(std::string_view typed, std::string_view domain) {
  const std::string trimmed = trimmed_address(typed);
  std::string_view rest = trimmed;
  // Exact, case-sensitive scheme test: "HTTPS://mynas" is an address.
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.starts_with("http://"))
    rest.remove_prefix(7);

  std::string_view candidate;
  const std::string domain_slash = std::string(domain) + "/";
  const std::string dot_domain = "." + std::string(domain);
  if (rest.starts_with(domain_slash)) {
    candidate = rest.substr(domain_slash.size());
  } else if (rest.find(dot_domain) != std::string_view::npos) {
    // Takes the text before the first dot, wherever the domain appears.
    candidate = rest.substr(0, rest.find('.'));
  } else if (rest.find_first_of(":./") == std::string_view::npos) {
    candidate = rest;
  } else {
    return std::nullopt;
  }
  // Rejects, for example, "mynas/notes" left after the domain slash.
  if (!is_id(candidate)) return std::nullopt;
  return std::string(candidate);
}

Result<std::string> resolve_quickconnect(const HttpClient& client, const QuickConnectService& service,
                                         const std::string& id) {
  const Json server_info = TRY(lookup(client, service.global_host, "get_server_info", id));
  const auto control_host = text_at(server_info, "env", "control_host");
  if (!control_host || !is_host_name(*control_host)) return fail("QuickConnect gave no control host");

  const Json tunnel = TRY(lookup(client, *control_host, "request_tunnel", id));
  const auto region = text_at(tunnel, "env", "relay_region");
  auto ping_path = text_at(tunnel, "server", "pingpong_path");
  if (!region || !ping_path || !is_id(*region)) return fail("QuickConnect gave no relay");
  // The path is appended directly to the host, so it needs the slash.
  if (!ping_path->starts_with("/")) ping_path->insert(0, "/");

  const std::string base = "https://" + id + "." + *region + "." + service.domain;
  HttpRequest check;
  check.url = base + *ping_path;
  check.headers = {{"Origin", base}, {"Referer", base}};
  check.max_body = 64 * 1024;  // the body is not read; a long one just ends the check early
  // Any HTTP status counts as an answer; only a transport failure ends resolution.
  TRY(client.send(check));
  return base;
}
