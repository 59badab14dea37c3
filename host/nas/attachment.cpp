#include "nas/attachments.hpp"
#include "nas/nas_connection.hpp"
#include "nas/web_api.hpp"
#include "storage/cache.hpp"
#include "storage/downloads.hpp"
#include "util/codec.hpp"

namespace {

constexpr std::chrono::seconds kDownloadLimit{300};
constexpr std::string_view kNotPreviewable = "Too large or not an image: use Save instead";

std::string json_text(const std::string& value) { return to_json_text(Json(value)); }

std::string data_url(std::string_view type, std::string_view bytes) {
  return "data:" + std::string(type) + ";base64," + base64_encode(bytes);
}

// DSM answers a refused download with its JSON envelope instead of the file. Only a JSON
// object with `success` is such an answer; a text or JSON file is still a file.
Result<void> refuse_envelope(const HttpResponse& response) {
  const std::string_view type = response.content_type;
  if (!type.starts_with("application/json") && !type.starts_with("text/")) return {};
  const auto reply = parse_reply_json(response.body);
  if (!reply || !reply->is_object() || !reply->contains("success")) return {};
  TRY(read_envelope(*reply));
  return fail("Unexpected reply while downloading");
}

}  // namespace

Result<HttpResponse> download_attachment(const NasConnection& connection, const std::string& object_id,
                                         const std::string& file_id, const std::optional<std::string>& token,
                                         bool thumb, std::size_t max_body) {
  WebApiRequest request;
  request.api = "SYNO.NoteStation.Note";
  request.version = 3;
  request.method = "download";
  request.params = {{"object_id", json_text(object_id)}, {"file_id", json_text(file_id)}, {"format", "raw"}};
  if (token) request.params.emplace_back("token", json_text(*token));
  if (thumb) request.params.emplace_back("thumb", "true");
  request.time_limit = kDownloadLimit;
  request.max_body = max_body;
  HttpResponse response = TRY(web_api_send(connection, request));
  if (!response.over_limit) TRY(refuse_envelope(response));
  return response;
}

std::string preview_entry_name(const std::string& object_id, const std::string& file_id) {
  return "att:" + object_id + ":" + file_id + ":thumb";
}

Result<Json> attachment(Session& session, const std::string& object_id, const std::string& file_id,
                        const std::string& name, bool save, const std::optional<std::string>& token, bool thumb,
                        const std::optional<std::string>& folder) {
  const std::shared_ptr<NasConnection> connection = session.connection();
  if (!connection) return fail("Not signed in");

  // A preview opened with a share token is another user's: it is never kept on this device.
  const bool cacheable = thumb && !save && !token;
  const std::string entry = preview_entry_name(object_id, file_id);
  if (cacheable) {
    if (const auto cached = read_cache_entry(connection->account_folder, entry)) {
      if (const auto zero = cached->find('\0'); zero != std::string::npos)
        return data_url(std::string_view(*cached).substr(0, zero), std::string_view(*cached).substr(zero + 1));
    }
  }

  // A preview past the limit is refused anyway, so stop reading it there.
  const HttpResponse response =
      TRY(download_attachment(*connection, object_id, file_id, token, thumb && !save, save ? 0 : kMaxPreviewBytes));
  if (response.over_limit) return fail(std::string(kNotPreviewable));

  if (save) {
    const auto path =
        TRY(save_to_downloads(name, folder ? std::optional<std::string_view>(*folder) : std::nullopt, response.body));
    return path.string();
  }
  if (!std::string_view(response.content_type).starts_with("image/") || response.body.size() > kMaxPreviewBytes)
    return fail(std::string(kNotPreviewable));
  if (thumb && !token) {
    std::string stored = response.content_type;
    stored.push_back('\0');
    stored += response.body;
    (void)write_cache_entry(connection->account_folder, entry, stored);  // best effort
  }
  return data_url(response.content_type, response.body);
}
