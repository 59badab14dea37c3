#include "nas/attachments.hpp"

#include "nas/multipart.hpp"
#include "nas/nas_connection.hpp"
#include "nas/web_api.hpp"
#include "util/codec.hpp"

namespace {

constexpr std::chrono::seconds kUploadLimit{900};

std::string json_text(const std::string& value) { return to_json_text(Json(value)); }

// Reads and decodes every file before the request is built, so a bad one sends nothing.
Result<std::vector<MultipartPart>> file_parts(const Json& files, Json& actions) {
  if (!files.is_array()) return fail("attach: argument 'files' must be a list of files");
  std::vector<MultipartPart> parts;
  std::size_t i = 0;
  for (const Json& file : files) {
    const std::string part_name = "file" + std::to_string(i++);
    const Json* name = file.is_object() && file.contains("name") ? &file["name"] : nullptr;
    const Json* data = file.is_object() && file.contains("data") ? &file["data"] : nullptr;
    const Json* ref = file.is_object() && file.contains("ref") ? &file["ref"] : nullptr;
    if (data == nullptr || !data->is_string()) return fail("Missing file data");
    const std::vector<std::uint8_t> bytes = TRY(base64_decode(data->get<std::string>()));
    parts.push_back(MultipartPart{part_name, name != nullptr && name->is_string() ? name->get<std::string>() : "file",
                                  std::string(bytes.begin(), bytes.end())});
    Json action = Json::object();
    action["action"] = "create";
    action["name"] = part_name;
    action["format"] = "raw";
    action["rotate"] = true;
    if (ref != nullptr && ref->is_string()) action["ref"] = *ref;
    actions.push_back(std::move(action));
  }
  return parts;
}

}  // namespace

Result<Json> attach(Session& session, const std::string& object_id, const std::string& ver,
                    const std::optional<std::string>& token, const Json& files) {
  const std::shared_ptr<NasConnection> connection = session.connection();
  if (!connection) return fail("Not signed in");

  std::vector<MultipartPart> parts = {
      {"api", std::nullopt, "SYNO.NoteStation.Note"},
      {"version", std::nullopt, "3"},
      {"method", std::nullopt, "set"},
      {"object_id", std::nullopt, json_text(object_id)},
      {"ver", std::nullopt, json_text(ver)},
      {"check_conflict", std::nullopt, "true"},
      {"commit_msg", std::nullopt, R"({"device":"desktop"})"},
  };
  if (token) parts.push_back({"token", std::nullopt, json_text(*token)});
  Json actions = Json::array();
  for (auto& part : TRY(file_parts(files, actions))) parts.push_back(std::move(part));
  parts.push_back({"attachment", std::nullopt, to_json_text(actions)});

  std::string path = "entry.cgi";
  if (const auto entry = connection->api_table.find("SYNO.NoteStation.Note");
      entry != connection->api_table.end() && entry->is_object() && entry->contains("path") &&
      (*entry)["path"].is_string())
    path = (*entry)["path"].get<std::string>();

  const std::string boundary = multipart_boundary();
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = connection->base + "/" + path + "?_sid=" + form_escape(connection->session_id);
  request.headers = web_api_headers(*connection);
  request.content_type = "multipart/form-data; boundary=" + boundary;
  request.body = multipart_body(parts, boundary);
  parts.clear();  // the files now live in the body only
  request.time_limit = kUploadLimit;
  request.max_body = kMaxReplyBytes;

  const HttpResponse response = TRY(connection->client->send(request));
  if (response.over_limit) return fail("The reply from the NAS is too large to read (over 256 MiB)");
  const Json reply = TRY(parse_reply_json(response.body));
  const Json data = TRY(read_envelope(reply));
  const Json* saved = data.is_object() && data.contains("data") && data["data"].is_array() && !data["data"].empty()
                          ? &data["data"][0]
                          : nullptr;
  if (saved == nullptr) return fail("Unexpected reply from the NAS after uploading: the saved note is missing");
  return *saved;
}
