// The page's files, built into the binary (GResource, compressed) and answered to the web
// view from memory: index.html, styles.css and main.js, the page's modules bundled into one
// script. Every other key is "not found".
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct PageAsset {
  std::string bytes;
  std::string_view mime;
};

// `path` is the request path, e.g. "/index.html". Thread-safe.
std::optional<PageAsset> find_page_asset(std::string_view path);

// The media type the page's files are served with, by extension. JavaScript must be
// text/javascript: WebKit silently refuses a module served as anything else.
std::string_view mime_for(std::string_view path);
