/*
 * Forwards a page's Web API call to the signed-in NAS connection, and only for Note Station APIs.
 */
#include "nas/api.hpp"

#include "nas/web_api.hpp"

bool is_note_station_api(std::string_view name) {
  constexpr std::string_view prefix = "SYNO.NoteStation.";
  // The name must be longer than the prefix, so "SYNO.NoteStation." alone is refused.
  return name.size() > prefix.size() && name.starts_with(prefix);
}

Result<Json> api(Session& session, const std::string& name, std::uint64_t version, const std::string& method,
                 const JsonObject& params, bool post) {
  if (!is_note_station_api(name)) return fail("only Note Station APIs are allowed");
  // This shared_ptr copy keeps the connection alive until the request returns.
  const std::shared_ptr<NasConnection> connection = session.connection();
  if (!connection) return fail("Not signed in");
  WebApiRequest request;
  request.api = name;
  request.version = version;
  request.method = method;
  request.params = json_params(params.value);
  request.post = post;
  return web_api_request(*connection, request);
}
