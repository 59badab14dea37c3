/*
 * Uploads files into a Note Station note in one multipart "set" request, and holds files sent over
 * the byte channel in memory until that request. StagedUpload writes a file's bytes into the
 * session's staging area and returns the id that the page later passes as a file's `bytes`. attach
 * builds the form's text fields, then add_files turns each file entry into a part and a "create"
 * action, failing before anything is sent. The request body's pieces are views into the Upload's
 * storage, so the Upload must outlive the send. Staged items are dropped only once the reply holds
 * the saved note.
 */
#include <deque>

#include "nas/attachments.hpp"
#include "nas/multipart.hpp"
#include "nas/nas_connection.hpp"
#include "nas/web_api.hpp"
#include "util/codec.hpp"

namespace {

// Time limit for the whole upload request: 900 s, that is 15 minutes.
constexpr std::chrono::seconds kUploadLimit{900};

// The web API reads each parameter as JSON text, so an id abc is sent as "abc" with its quotes.
std::string json_text(const std::string& value) { return to_json_text(Json(value)); }

// The upload's parts in order, and the storage their views point into. Deques, because a
// view into a string that a growing vector moved would dangle.
struct Upload {
  std::deque<std::string> texts;
  std::deque<std::vector<std::uint8_t>> files;
  // Holds each staged buffer while a part's view points into it, even if the staging area lets
  // that item go meanwhile.
  std::vector<std::shared_ptr<const std::string>> staged;
  // The ids to drop from staging once the NAS has saved the note.
  std::vector<std::string> staged_ids;
  std::vector<MultipartPart> parts;

  void text(std::string name, std::string value) {
    // emplace_back returns a reference to the string inside the deque, and the part's view keeps
    // pointing at it as more texts are added.
    parts.push_back({std::move(name), std::nullopt, texts.emplace_back(std::move(value))});
  }
};

// Reads and decodes every file before the request is built, so a bad one sends nothing.
Result<void> add_files(Upload& upload, const Json& files, StagingArea& staging) {
  if (!files.is_array()) return fail("attach: argument 'files' must be a list of files");
  Json actions = Json::array();
  std::size_t i = 0;
  for (const Json& file : files) {
    // Parts are named file0, file1 and so on, and the matching action carries the same name, which
    // ties each action to its part.
    const std::string part_name = "file" + std::to_string(i++);
    const auto member = [&](const char* key) -> const Json* {
      return file.is_object() && file.contains(key) ? &file[key] : nullptr;
    };
    const Json* name = member("name");
    const Json* data = member("data");
    const Json* staged = member("bytes");
    const Json* ref = member("ref");
    std::string_view bytes;
    if (staged != nullptr && staged->is_string()) {
      const std::string& id = staged->get_ref<const std::string&>();
      auto held = staging.find(id);
      // find gives a null pointer for an id that was never staged or is gone.
      if (!held) return fail("The file to upload is no longer here; attach it again");
      bytes = *held;
      upload.staged.push_back(std::move(held));
      upload.staged_ids.push_back(id);
    } else if (data != nullptr && data->is_string()) {
      // A bad base64 text returns its error from here, before any request is built.
      const auto& decoded = upload.files.emplace_back(TRY(base64_decode(data->get_ref<const std::string&>())));
      bytes = std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size());
    } else {
      return fail("Missing file data");
    }
    upload.parts.push_back(
        {part_name, name != nullptr && name->is_string() ? name->get<std::string>() : "file", bytes});
    Json action = Json::object();
    action["action"] = "create";
    action["name"] = part_name;
    action["format"] = "raw";
    action["rotate"] = true;
    if (ref != nullptr && ref->is_string()) action["ref"] = *ref;
    actions.push_back(std::move(action));
  }
  // All actions go in one text field after the file parts, as a JSON array.
  upload.text("attachment", to_json_text(actions));
  return {};
}

class StagedUpload : public ByteSink {
 public:
  explicit StagedUpload(StagingArea& staging) : staging_(staging) {}
  // Gives back the room still counted for bytes_; after commit bytes_ is empty, so nothing is
  // released and the room stays with the kept item.
  ~StagedUpload() override { staging_.release(bytes_.size()); }

  void expect(std::uint64_t size) override { bytes_.reserve(static_cast<std::size_t>(size)); }
  Result<void> write(std::string_view piece) override {
    // Room is reserved before the append, so a piece the staging area refuses fails the write and
    // is not kept.
    TRY(staging_.reserve(piece.size()));
    bytes_.append(piece);
    return {};
  }
  Result<Json> commit() override {
    // The room reserved for the bytes now belongs to the staged item.
    std::string id = staging_.keep(std::move(bytes_));
    // Makes sure the moved-from string is empty, so the destructor releases nothing.
    bytes_.clear();
    return Json(std::move(id));
  }

 private:
  StagingArea& staging_;
  std::string bytes_;
};

}  // namespace

Result<std::unique_ptr<ByteSink>> stage_upload(Session& session) {
  return std::make_unique<StagedUpload>(session.staging());
}

Result<Json> attach(Session& session, const std::string& object_id, const std::string& ver,
                    const std::optional<std::string>& token, const Json& files) {
  const std::shared_ptr<NasConnection> connection = session.connection();
  if (!connection) return fail("Not signed in");

  Upload upload;
  upload.text("api", "SYNO.NoteStation.Note");
  upload.text("version", "3");
  upload.text("method", "set");
  upload.text("object_id", json_text(object_id));
  upload.text("ver", json_text(ver));
  upload.text("check_conflict", "true");
  upload.text("commit_msg", R"({"device":"desktop"})");
  if (token) upload.text("token", json_text(*token));
  TRY(add_files(upload, files, session.staging()));

  std::string path = "entry.cgi";
  // The API table's path for the note API is used when it is a text; otherwise the request goes to
  // entry.cgi.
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
  // body's pieces view upload.parts, so both must stay alive until send returns.
  const MultipartBody body(upload.parts, boundary);
  request.body_pieces = body.pieces();
  request.time_limit = kUploadLimit;
  request.max_body = kMaxReplyBytes;

  const HttpResponse response = TRY(connection->client->send(request));
  if (response.over_limit) return fail("The reply from the NAS is too large to read (over 256 MiB)");
  const Json reply = TRY(parse_reply_json(response.body));
  const Json data = TRY(read_envelope(reply));
  // The saved note is the first element of the reply's data.data array.
  const Json* saved = data.is_object() && data.contains("data") && data["data"].is_array() && !data["data"].empty()
                          ? &data["data"][0]
                          : nullptr;
  if (saved == nullptr) return fail("Unexpected reply from the NAS after uploading: the saved note is missing");
  // Runs only after a successful save; on any earlier failure the staged bytes stay, so the same
  // ids can be attached again.
  for (const std::string& id : upload.staged_ids) session.staging().drop(id);
  return *saved;
}
