#include "desktop/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <optional>
#include <string_view>

namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// The family fontconfig would use for `generic`, when it is of that kind. The configuration
// lists the families that stand for a generic name before the name itself, and the fallbacks
// of other kinds after it (the "sans-serif" default that every pattern gets): the match counts
// only when it comes before the generic name.
std::optional<std::string> family_for(FcConfig* config, const char* generic) {
  Pattern pattern(FcPatternCreate());
  // Added as a family, not parsed as a font name: "sans-serif" would read as "sans", size "serif".
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(generic));
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config, pattern.get(), &result));
  FcChar8* chosen = nullptr;
  if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &chosen) != FcResultMatch) return std::nullopt;
  const std::string_view family(reinterpret_cast<const char*>(chosen));
  FcChar8* listed = nullptr;
  for (int i = 0; FcPatternGetString(pattern.get(), FC_FAMILY, i, &listed) == FcResultMatch; ++i) {
    const std::string_view name(reinterpret_cast<const char*>(listed));
    if (name == generic) return std::nullopt;
    if (FcStrCmpIgnoreCase(listed, chosen) == 0) return std::string(family);
  }
  return std::nullopt;
}

Json families(FcConfig* config) {
  auto entry = [&](const char* generic) -> Json {
    auto family = family_for(config, generic);
    return family ? Json(*family) : Json(nullptr);
  };
  return Json{{"sans", entry("sans-serif")}, {"serif", entry("serif")}, {"monospace", entry("monospace")}};
}

}  // namespace

Result<Json> font_families(Session&) {
  // Picks up fonts installed since the last call, as the web view's own font lookups do.
  FcInitBringUptoDate();
  return families(nullptr);
}

Json font_families_with(const std::string& config_file) {
  FcConfig* config = FcConfigCreate();
  const bool loaded = FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(config_file.c_str()), FcTrue) &&
                      FcConfigBuildFonts(config);
  Json answer = loaded ? families(config) : Json(nullptr);
  FcConfigDestroy(config);
  return answer;
}
