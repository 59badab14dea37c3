/*
 * Exports a note's page and attachments into a chosen folder, picking where each attachment's
 * bytes come from by `source`. A PutAttachment callback supplies each file: copied from the local
 * store, downloaded from the NAS, or none.
 */
#include "nas/export_note.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "nas/attachments.hpp"
#include "storage/export_note.hpp"
#include "storage/local_store.hpp"

namespace fs = std::filesystem;

namespace {

// Each attachment from the NAS, written once it has arrived whole.
PutAttachment download_from(std::shared_ptr<NasConnection> connection, std::string object_id) {
  // The lambda holds its own shared connection and id, so both stay valid for every call
  // export_note_to makes.
  return [connection = std::move(connection), object_id = std::move(object_id)](
             const std::string& key, const fs::path& target) -> Result<bool> {
    // No token, full file rather than thumb, and limit 0: the whole attachment is read into memory
    // before it is written.
    const HttpResponse response = TRY(download_attachment(*connection, object_id, key, std::nullopt, false, 0));
    TRY(write_new_export_file(target, response.body));
    return true;
  };
}

}  // namespace

Result<Json> export_note(Session& session, const std::string& folder, const JsonObject& note_arg,
                         const std::string& source) {
  const Json& note = note_arg.value;
  // Answers false for every attachment; it stays in place for "demo" and any other source.
  PutAttachment put = [](const std::string&, const fs::path&) -> Result<bool> { return false; };
  if (source == "local") {
    put = copy_from_store(TRY(local_root()), note);
  } else if (source == "nas") {
    auto connection = session.connection();
    if (!connection) return fail("Not signed in");
    // A note without a text object_id is downloaded with an empty id.
    const auto id = note.is_object() ? note.find("object_id") : note.end();
    put = download_from(std::move(connection),
                        id != note.end() && id->is_string() ? id->get<std::string>() : std::string());
  }
  const fs::path page = TRY(export_note_to(fs::path(folder), note, put));
  return page.string();
}
