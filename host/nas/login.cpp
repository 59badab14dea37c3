/*
 * Signs in to DSM for one ticket. It finds the first address that answers SYNO.API.Info, or a
 * QuickConnect relay, and checks that Note Station is listed. It then posts SYNO.API.Auth with a
 * typed or saved password and either a one-time code or a saved device token, saves the
 * credential, and as its last step offers the connection to the session's
 * install_connection_if_newest. The session arbitrates tickets and holds the account folder and
 * the connection. The ticket is checked on entry and again at install.
 */
#include "nas/login.hpp"

#include <cstdio>
#include <utility>

#include "nas/address.hpp"
#include "nas/credentials.hpp"
#include "nas/nas_connection.hpp"
#include "nas/web_api.hpp"
#include "storage/accounts.hpp"
#include "storage/paths.hpp"
#include "util/utf8_text.hpp"

namespace {

// Returned both when the ticket is stale on entry and when a newer sign-in took over while this
// one was talking to the NAS.
constexpr std::string_view kSuperseded = "Superseded by a newer sign-in";

// The sign-in's diagnostic lines are the only thing the host writes to standard error, and
// never carry a password. One call per line so concurrent sign-ins do not interleave.
void diagnose(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

const char* yes_no(bool value) { return value ? "true" : "false"; }

// Compares through account_key rather than raw text. A list that fails to load counts as empty,
// and entries without a string url and user are skipped.
bool in_saved_accounts(Session& session, std::string_view url, std::string_view user) {
  const Json list = accounts_load(session).value_or(Json::array());
  if (!list.is_array()) return false;
  const std::string key = account_key(url, user);
  for (const Json& account : list) {
    if (!account.is_object()) continue;
    const auto u = account.find("url");
    const auto n = account.find("user");
    if (u == account.end() || n == account.end() || !u->is_string() || !n->is_string()) continue;
    if (account_key(u->get<std::string>(), n->get<std::string>()) == key) return true;
  }
  return false;
}

// Nothing when the value is not an object or the member is missing or not a string; text_member
// turns that into an empty string.
std::optional<std::string> optional_text_member(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string text_member(const Json& object, const char* name) {
  return optional_text_member(object, name).value_or(std::string());
}

// The first candidate that answers SYNO.API.Info is the NAS; each failure moves on.
Result<std::pair<std::string, Json>> find_nas(const std::vector<std::string>& candidates,
                                              const std::shared_ptr<HttpClient>& client,
                                              const std::optional<std::string>& origin) {
  // Seen only when the candidate list is empty; otherwise each failure overwrites it, so the final
  // error names the last address tried.
  std::string last_error = "no address to try";
  for (const std::string& candidate : candidates) {
    NasConnection probe;
    probe.base = candidate + "/webapi";
    probe.origin = origin;
    probe.client = client;
    // Holds only SYNO.API.Info at query.cgi, version 1, enough to address the one request the
    // probe makes before the real table is known.
    probe.api_table = Json{{"SYNO.API.Info", Json{{"path", "query.cgi"}, {"maxVersion", 1}}}};
    WebApiRequest query;
    query.api = "SYNO.API.Info";
    query.version = 1;
    query.method = "query";
    query.params = {{"query", "all"}};
    auto table = web_api_request(probe, query);
    if (table) return std::pair{candidate, std::move(*table)};
    last_error = std::move(table).error();
  }
  return fail("Could not reach the NAS: " + last_error);
}

}  // namespace

// Matches the whole error text exactly, so a longer message yields nothing. Codes 403 and 404 give
// page codes rather than sentences; 408 to 410 share one sentence.
std::optional<std::string> refusal_sentence(std::string_view error) {
  static constexpr std::pair<std::string_view, std::string_view> kRefusals[] = {
      {"DSM error 400", "Wrong username or password"},
      {"DSM error 401", "This account is disabled on the NAS"},
      {"DSM error 402", "This account is not allowed to sign in from here"},
      {"DSM error 403", "OTP_REQUIRED"},
      {"DSM error 404", "OTP_WRONG"},
      {"DSM error 406", "This NAS requires two-step verification. Set it up in DSM first, then sign in here"},
      {"DSM error 407", "The NAS has blocked this address after too many failed sign-ins"},
      {"DSM error 408", "The password has expired. Change it in DSM, then sign in here"},
      {"DSM error 409", "The password has expired. Change it in DSM, then sign in here"},
      {"DSM error 410", "The password has expired. Change it in DSM, then sign in here"},
  };
  for (const auto& [code, sentence] : kRefusals)
    if (error == code) return std::string(sentence);
  return std::nullopt;
}

// JSON may store maxVersion as unsigned or as signed, hence two branches. A negative, fractional,
// string or absent value falls through to 6. Examples: 3 gives 3, 9 gives 7.
std::uint64_t auth_version(const Json& api_table) {
  if (api_table.is_object()) {
    const auto auth = api_table.find("SYNO.API.Auth");
    if (auth != api_table.end() && auth->is_object()) {
      const auto max = auth->find("maxVersion");
      if (max != auth->end() && max->is_number_unsigned()) return std::min<std::uint64_t>(max->get<std::uint64_t>(), 7);
      if (max != auth->end() && max->is_number_integer() && max->get<std::int64_t>() >= 0)
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(max->get<std::int64_t>()), 7);
    }
  }
  return 6;
}

namespace {

// Set at most once, before the first sign-in; only read after that.
NasNetwork& run_network() {
  static NasNetwork network;
  return network;
}

}  // namespace

void use_nas_network(NasNetwork network) { run_network() = std::move(network); }

Result<Json> login(Session& session, const std::string& url, const std::string& user, const std::string& pass,
                   const std::string& otp, bool insecure, std::uint64_t ticket) {
  return login_through(run_network(), session, url, user, pass, otp, insecure, ticket);
}

Result<Json> login_through(const NasNetwork& network, Session& session, const std::string& url, const std::string& user,
                           const std::string& pass, const std::string& otp, bool insecure, std::uint64_t ticket) {
  // A sign-in older than one already started is dropped before it does anything.
  session.raise_ticket(ticket);
  // The ticket is raised on the session first, so only a ticket below one already seen stops here.
  if (ticket < session.latest_ticket()) return fail(std::string(kSuperseded));

  // Set before the password is checked, so a sign-in that fails below still leaves the session
  // pointing at this account's folder.
  const auto root = TRY(cache_root());
  const std::filesystem::path account_folder = root / account_folder_name(url, user);
  session.set_account_folder(account_folder);

  const std::optional<SavedCredential> saved = read_saved_credential(url, user);
  const std::string code = trim_white_space(otp);
  const std::string saved_device = saved && saved->device_id ? *saved->device_id : std::string();
  // Only yes/no flags are logged, never the password, code or device token.
  diagnose(std::string("login: typed_pass=") + yes_no(!pass.empty()) + " code=" + yes_no(!code.empty()) +
           " saved_pass=" + yes_no(saved && saved->pass) + " saved_device=" + yes_no(!saved_device.empty()));

  // A silent re-sign-in may use the saved password only for an account the user keeps in
  // the list; a keychain entry alone is not an invitation.
  std::string password = pass;
  if (password.empty() && saved && saved->pass && in_saved_accounts(session, url, user)) password = *saved->pass;
  if (password.empty()) return fail("Enter your password");

  const std::optional<std::string> qc_id = quickconnect_id(url, network.quickconnect.domain);
  ClientOptions options;
  // Checks are off only when the user asked and the address is not a QuickConnect ID; a relay is
  // always verified, whatever `insecure` says.
  options.verify_certificates = !(insecure && !qc_id);
  options.ca_file = network.ca_file;
  options.connect_to = network.connect_to;
  const std::shared_ptr<HttpClient> client = TRY(HttpClient::create(options));

  std::vector<std::string> candidates;
  std::optional<std::string> origin;
  if (qc_id) {
    // Through QuickConnect the relay is the only candidate, and it also becomes the origin sent on
    // every later request.
    const std::string relay = TRY(resolve_quickconnect(*client, network.quickconnect, *qc_id));
    candidates = {relay};
    origin = relay;
  } else {
    candidates = candidate_addresses(url);
  }

  auto [address, api_table] = TRY(find_nas(candidates, client, origin));
  // A non-object table becomes empty so the lookup cannot misbehave, and it then fails as a NAS
  // without Note Station; a null entry also counts as missing.
  if (!api_table.is_object()) api_table = Json::object();
  const auto note = api_table.find("SYNO.NoteStation.Note");
  if (note == api_table.end() || note->is_null()) return fail("Note Station is not installed on this NAS");

  auto connection = std::make_shared<NasConnection>();
  connection->base = address + "/webapi";
  connection->account_folder = account_folder;
  connection->origin = origin;
  connection->client = client;
  connection->api_table = std::move(api_table);

  WebApiRequest auth;
  auth.api = "SYNO.API.Auth";
  auth.version = auth_version(connection->api_table);
  auth.method = "login";
  auth.post = true;
  auth.params = {{"account", user}, {"passwd", password},         {"session", "NoteStation"},
                 {"format", "sid"}, {"enable_syno_token", "yes"}, {"device_name", "Quillberry"}};
  // A typed code asks DSM for a device token to keep; without one, the saved device id is sent
  // instead. The two are never sent together.
  if (!code.empty()) {
    auth.params.emplace_back("otp_code", code);
    auth.params.emplace_back("enable_device_token", "yes");
  } else if (!saved_device.empty()) {
    auth.params.emplace_back("device_id", saved_device);
  }
  auto reply = web_api_request(*connection, auth);
  diagnose("login: Auth v" + std::to_string(auth.version) + " -> " + (reply ? std::string("ok") : reply.error()));
  if (!reply) {
    // Known refusals become a sentence or page code; any other failure passes through unchanged.
    if (auto sentence = refusal_sentence(reply.error())) return fail(std::move(*sentence));
    return std::unexpected(std::move(reply).error());
  }

  // DSM names the device token `device_id` on newer versions and `did` on older ones.
  std::string device_token = saved_device;
  if (auto id = optional_text_member(*reply, "device_id"))
    device_token = std::move(*id);
  else if (auto did = optional_text_member(*reply, "did"))
    device_token = std::move(*did);
  connection->session_id = text_member(*reply, "sid");
  connection->token = text_member(*reply, "synotoken");

  Json result = nullptr;
  // Saved before the install; a keychain failure does not undo the sign-in but turns the result
  // into a warning text.
  const std::optional<std::string> refused = save_credential(url, user, password, device_token);
  diagnose("login: keychain save -> " + (refused ? *refused : std::string("ok")));
  if (refused)
    result = "Signed in, but the login could not be saved to the keychain (" + *refused +
             "). You will need to sign in again next time.";

  // Installed last, so a sign-in overtaken by a newer ticket during its requests reports
  // Superseded.
  if (!session.install_connection_if_newest(ticket, std::move(connection))) return fail(std::string(kSuperseded));
  return result;
}
