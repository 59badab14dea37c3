// The page's files, built into the binary (GResource, compressed) and answered to the web
// view from memory. Only the files under page/ exist; every other key is "not found".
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
