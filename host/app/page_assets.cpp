#include "app/page_assets.hpp"

#include <gio/gio.h>

#include <memory>

extern "C" GResource* quillberry_page_get_resource(void);

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The served page is flat: one "/" then a plain file name. Anything else ("/", "//x",
// "/.hidden", "/a/../b", a module's folder) can only be a mistake or a probe and is not found.
bool plain_key(std::string_view path) {
  if (path.size() < 2 || path[0] != '/' || path[1] == '.') return false;
  for (char c : path.substr(1)) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string_view mime_for(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::optional<PageAsset> find_page_asset(std::string_view path) {
  if (!plain_key(path)) return std::nullopt;
  // Referencing the resource keeps its object file (and its auto-registration) linked in.
  GResource* resource = quillberry_page_get_resource();
  const std::string key = "/page" + std::string(path);
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> data(
      g_resource_lookup_data(resource, key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr), g_bytes_unref);
  if (!data) return std::nullopt;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(data.get(), &size));
  return PageAsset{std::string(bytes, size), mime_for(path)};
}
