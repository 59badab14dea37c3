#include "nas/attachments.hpp"
#include "nas/nas_connection.hpp"
#include "nas/web_api.hpp"
#include "storage/cache.hpp"
#include "storage/downloads.hpp"
#include "storage/paths.hpp"
#include "util/codec.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kDownloadLimit{300};
constexpr std::string_view kNotPreviewable = "Too large or not an image: use Save instead";
// DSM's refusals are a few dozen bytes; a JSON or text body past this is a file.
constexpr std::size_t kLongestRefusal = std::size_t{1} << 20;

std::string json_text(const std::string& value) { return to_json_text(Json(value)); }

bool may_be_refusal(std::string_view type) { return type.starts_with("application/json") || type.starts_with("text/"); }

// DSM answers a refused download with its JSON envelope instead of the file. Only a JSON
// object with `success` is such an answer; a text or JSON file is still a file.
Result<void> refuse_envelope(std::string_view type, std::string_view body) {
  if (!may_be_refusal(type)) return {};
  const auto reply = parse_reply_json(body);
  if (!reply || !reply->is_object() || !reply->contains("success")) return {};
  TRY(read_envelope(*reply));
  return fail("Unexpected reply while downloading");
}

// Where a saved download's body goes as it arrives. A body that may be DSM's refusal is
// held in memory until it is judged; anything else goes straight to the file, so a large
// download is never held whole. The file is made only once the first bytes of a file are
// here: a refused download makes no file and no folder.
class SaveSink {
 public:
  SaveSink(fs::path downloads, const std::string& name, const std::optional<std::string>& folder)
      : downloads_(std::move(downloads)), name_(name), folder_(folder) {}

  bool take(std::string_view piece, std::string_view type) {
    if (!file_ && may_be_refusal(type) && held_.size() + piece.size() <= kLongestRefusal) {
      held_.append(piece);
      return true;
    }
    return keep(piece);
  }

  Result<fs::path> finish(std::string_view type) {
    if (!error_.empty()) return fail(error_);
    if (!file_) {
      TRY(refuse_envelope(type, held_));
      if (!keep({})) return fail(error_);
    }
    return file_->publish();
  }

  const std::string& error() const { return error_; }

 private:
  bool keep(std::string_view piece) {
    if (!file_) {
      auto made =
          DownloadFile::create(downloads_, name_, folder_ ? std::optional<std::string_view>(*folder_) : std::nullopt);
      if (!made) return stop(made.error());
      file_.emplace(std::move(*made));
      if (!held_.empty()) {
        if (auto written = file_->write(held_); !written) return stop(written.error());
        held_.clear();
        held_.shrink_to_fit();
      }
    }
    if (auto written = file_->write(piece); !written) return stop(written.error());
    return true;
  }
  bool stop(std::string error) {
    error_ = std::move(error);
    return false;
  }

  fs::path downloads_;
  std::string name_;
  std::optional<std::string> folder_;
  std::string held_;
  std::optional<DownloadFile> file_;
  std::string error_;
};

WebApiRequest download_request(const std::string& object_id, const std::string& file_id,
                               const std::optional<std::string>& token, bool thumb) {
  WebApiRequest request;
  request.api = "SYNO.NoteStation.Note";
  request.version = 3;
  request.method = "download";
  request.params = {{"object_id", json_text(object_id)}, {"file_id", json_text(file_id)}, {"format", "raw"}};
  if (token) request.params.emplace_back("token", json_text(*token));
  if (thumb) request.params.emplace_back("thumb", "true");
  request.time_limit = kDownloadLimit;
  return request;
}

struct Preview {
  std::string type;
  std::string bytes;
};

// An attachment fetched for the page: a preview's bytes, or the path of the saved file.
using Fetched = std::variant<Preview, fs::path>;

Result<Fetched> fetch_attachment(Session& session, const std::string& object_id, const std::string& file_id,
                                 const std::string& name, bool save, const std::optional<std::string>& token,
                                 bool thumb, const std::optional<std::string>& folder) {
  const std::shared_ptr<NasConnection> connection = session.connection();
  if (!connection) return fail("Not signed in");

  // A preview opened with a share token is another user's: it is never kept on this device.
  const bool cacheable = thumb && !save && !token;
  const std::string entry = preview_entry_name(object_id, file_id);
  if (cacheable) {
    if (auto cached = read_cache_entry(connection->account_folder, entry)) {
      if (const auto zero = cached->find('\0'); zero != std::string::npos) {
        Preview preview{cached->substr(0, zero), std::move(*cached)};
        preview.bytes.erase(0, zero + 1);
        return preview;
      }
    }
  }

  if (save) {
    SaveSink sink(TRY(downloads_dir()), name, folder);
    WebApiRequest request = download_request(object_id, file_id, token, false);
    request.on_body = [&sink](std::string_view piece, std::string_view type) { return sink.take(piece, type); };
    auto response = web_api_send(*connection, request);
    // A piece the file could not take stopped the download; its reason is the one to tell.
    if (!sink.error().empty()) return fail(sink.error());
    if (!response) return std::unexpected(std::move(response).error());
    return Fetched(TRY(sink.finish(response->content_type)));
  }

  // A preview past the limit is refused anyway, so stop reading it there.
  HttpResponse response = TRY(download_attachment(*connection, object_id, file_id, token, thumb, kMaxPreviewBytes));
  if (response.over_limit) return fail(std::string(kNotPreviewable));
  if (!std::string_view(response.content_type).starts_with("image/") || response.body.size() > kMaxPreviewBytes)
    return fail(std::string(kNotPreviewable));
  if (thumb && !token) {
    std::string stored = response.content_type;
    stored.push_back('\0');
    stored += response.body;
    (void)write_cache_entry(connection->account_folder, entry, stored);  // best effort
  }
  return Preview{std::move(response.content_type), std::move(response.body)};
}

}  // namespace

Result<HttpResponse> download_attachment(const NasConnection& connection, const std::string& object_id,
                                         const std::string& file_id, const std::optional<std::string>& token,
                                         bool thumb, std::size_t max_body) {
  WebApiRequest request = download_request(object_id, file_id, token, thumb);
  request.max_body = max_body;
  HttpResponse response = TRY(web_api_send(connection, request));
  if (!response.over_limit) TRY(refuse_envelope(response.content_type, response.body));
  return response;
}

std::string preview_entry_name(const std::string& object_id, const std::string& file_id) {
  return "att:" + object_id + ":" + file_id + ":thumb";
}

Result<ByteReply> attachment_bytes(Session& session, const std::string& object_id, const std::string& file_id,
                                   const std::string& name, bool save, const std::optional<std::string>& token,
                                   bool thumb, const std::optional<std::string>& folder) {
  Fetched fetched = TRY(fetch_attachment(session, object_id, file_id, name, save, token, thumb, folder));
  if (auto* path = std::get_if<fs::path>(&fetched)) return ByteReply(Json(path->string()));
  auto& preview = std::get<Preview>(fetched);
  return ByteReply(OutgoingBytes{std::move(preview.type), std::move(preview.bytes)});
}

Result<Json> attachment(Session& session, const std::string& object_id, const std::string& file_id,
                        const std::string& name, bool save, const std::optional<std::string>& token, bool thumb,
                        const std::optional<std::string>& folder) {
  Fetched fetched = TRY(fetch_attachment(session, object_id, file_id, name, save, token, thumb, folder));
  if (auto* path = std::get_if<fs::path>(&fetched)) return path->string();
  const auto& preview = std::get<Preview>(fetched);
  return "data:" + preview.type + ";base64," + base64_encode(preview.bytes);
}
