// Moving a note's attachments: `attach` uploads files into a note in one multipart save,
// `attachment` downloads one, into Downloads or as an image data URL for display.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "nas/http_client.hpp"
#include "nas/nas_connection.hpp"
#include "util/bytes.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// Previews are handed to the page as data URLs; beyond this the page must use Save.
inline constexpr std::size_t kMaxPreviewBytes = 41943040;  // 40 MiB

// Asynchronous. `files` is the page's array of {name, bytes, ref?}, `bytes` naming bytes
// staged over the byte channel (Session::staging), or {name, data (base64), ref?}; read
// leniently: a missing name uploads as "file", a file with neither fails with "Missing file
// data", and all files are checked before anything is sent. Staged bytes are let go once
// the NAS has them. Returns the saved note as the NAS answers it.
Result<Json> attach(Session& session, const std::string& object_id, const std::string& ver,
                    const std::optional<std::string>& token, const Json& files);

// Asynchronous. `save`: the full path of the file written into Downloads; otherwise
// "data:<type>;base64,<bytes>" of an image. Small previews (thumb, no token) are kept in
// the account's encrypted cache and later answered from it without the network.
Result<Json> attachment(Session& session, const std::string& object_id, const std::string& file_id,
                        const std::string& name, bool save, const std::optional<std::string>& token, bool thumb,
                        const std::optional<std::string>& folder);

// One attachment's bytes from the NAS (the preview-size image with `thumb`); reading stops past
// `max_body` (0: no limit) with the reply marked over the limit. DSM's refusal sent in place
// of the file fails with its error text.
Result<HttpResponse> download_attachment(const NasConnection& connection, const std::string& object_id,
                                         const std::string& file_id, const std::optional<std::string>& token,
                                         bool thumb, std::size_t max_body);

// The same download for the byte channel: `save` gives the saved file's path (JSON), a
// preview gives the picture's bytes and media type. A saved download is streamed into the
// file as it arrives (never held whole), and a failed one leaves no file.
Result<ByteReply> attachment_bytes(Session& session, const std::string& object_id, const std::string& file_id,
                                   const std::string& name, bool save, const std::optional<std::string>& token,
                                   bool thumb, const std::optional<std::string>& folder);

// Bytes in: one file for a later `attach`, held in memory (Session::staging). The result
// is the text that names it in `attach`'s `bytes`.
Result<std::unique_ptr<ByteSink>> stage_upload(Session& session);

// The cache entry name of a preview: "att:" + note + ":" + file + ":thumb".
std::string preview_entry_name(const std::string& object_id, const std::string& file_id);
