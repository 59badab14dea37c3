// The byte channel's transport in the window: POST requests from the page to
// quillberry://app/.bytes/<command>. The arguments travel as JSON in a header, the bytes as
// the request's body; the reply is the command's bytes, or its JSON result, or its error
// text with a failing status.
//
// Who may call: only a request carrying the per-process key, which only the script the
// host puts into the page's top frame knows (in a closure, never in a URL or the DOM), and
// only while the view shows our own page. The note frame is same-origin with the page, but
// it runs no scripts and cannot set a header: an <img> or a link in a note that points here
// is an ordinary GET without the key and is refused. A page of another origin would need a
// CORS grant for the header, which is never given.
//
// Why a request body and not the bridge's messages: WebKitGTK turns typed arrays posted to
// a message handler into plain objects with one member per byte, and cannot hand a Blob's
// body to a scheme handler at all (the UI process has no blob registry), so the page sends
// ArrayBuffer pieces; see HACKING.md for the figures.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "bridge/byte_channel.hpp"

inline constexpr std::string_view kBytesPath = "/.bytes/";
// The most one request may carry; the page sends larger uploads in pieces.
inline constexpr std::size_t kMaxPiece = std::size_t{32} << 20;

struct ByteScheme {
  ByteChannel* channel = nullptr;
  WebKitWebView* view = nullptr;
  const std::string* key = nullptr;  // the top frame's key (BridgeGlue::frame_key)
};

// Main thread only. Answers one request whose path begins with kBytesPath; replies from
// asynchronous commands are posted back to the main loop.
void serve_bytes(WebKitURISchemeRequest* request, const ByteScheme& scheme);
