#include "storage/open_url.hpp"

#include <gio/gio.h>

#include <array>
#include <memory>

namespace {

bool has_allowed_scheme(std::string_view url) {
  constexpr std::array<std::string_view, 3> kSchemes = {"http://", "https://", "mailto:"};
  // "mailto:" is the shortest allowed prefix at 7 characters, so anything shorter cannot match.
  if (url.size() < 7) return false;
  for (std::string_view scheme : kSchemes) {
    if (url.size() >= scheme.size() && g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0) return true;
  }
  return false;
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

Result<Json> open_url(Session&, const std::string& url) {
  if (!has_allowed_scheme(url)) return fail("Only web and mail links can be opened");
  // The handler gets the address exactly as the page gave it, capitals and all.
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
    // Owns the GError so that it is freed when the function returns.
    std::unique_ptr<GError, GErrorFree> error(raw);
    return fail(error && error->message ? error->message : "Could not open the link");
  }
  return nullptr;
}
