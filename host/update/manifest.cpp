/*
 * Builds the manifest address and reads the server's JSON answer into a Release. expand_endpoint
 * fills the placeholders of the channel's endpoint; read_manifest compares the offered version
 * with the running one, picks the package entry for this platform, and requires an HTTPS url and a
 * signature that decodes to text. replace_all and signature_text serve those two steps.
 */
#include "update/manifest.hpp"

#include <strings.h>

#include <array>

#include "update/semver.hpp"
#include "util/codec.hpp"
#include "util/json.hpp"

namespace {

constexpr const char* kBadSignature = "The update's signature could not be read";

void replace_all(std::string& text, std::string_view what, std::string_view with, bool ignore_case) {
  // After a replacement the scan resumes past the inserted text, so a value containing a
  // placeholder is not expanded again. Replacing "{{arch}}" in "a{{arch}}b" by "x86_64" gives
  // "ax86_64b", with at continuing at the "b".
  for (std::size_t at = 0; at + what.size() <= text.size();) {
    // strncasecmp is reached only when at least what.size() bytes remain, so it never reads past
    // the text; "%7b%7barch%7d%7d" matches as well.
    const bool match = ignore_case ? strncasecmp(text.data() + at, what.data(), what.size()) == 0
                                   : std::string_view(text).substr(at, what.size()) == what;
    if (!match) {
      ++at;
      continue;
    }
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

// The manifest carries the signature file base64-encoded; a signature file pasted as it
// is (four lines of text) is taken too.
Result<std::string> signature_text(const Json& value) {
  if (!value.is_string()) return fail(kBadSignature);
  const auto& text = value.get_ref<const std::string&>();
  // Raw signature text is recognised only by its first line's prefix; anything else must be valid
  // base64.
  if (text.starts_with("untrusted comment:")) return text;
  auto decoded = base64_decode(text);
  if (!decoded) return fail(kBadSignature);
  return std::string(decoded->begin(), decoded->end());
}

bool is_https(const std::string& url) { return url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0; }

}  // namespace

UpdatePlatform this_platform() {
  UpdatePlatform p;
#if defined(__x86_64__)
  p.arch = "x86_64";
#elif defined(__aarch64__)
  p.arch = "aarch64";
#elif defined(__i386__)
  p.arch = "i686";
#elif defined(__arm__)
  p.arch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  p.arch = "riscv64";
#else
  p.arch = "unknown";
#endif
  return p;
}

std::string expand_endpoint(std::string_view endpoint, std::string_view current_version,
                            const UpdatePlatform& platform) {
  std::string url(endpoint);
  const std::array<std::pair<std::string_view, std::string_view>, 4> values{{
      {"current_version", current_version},
      {"target", platform.target},
      {"arch", platform.arch},
      {"bundle_type", platform.bundle_type},
  }};
  for (const auto& [name, value] : values) {
    // Each name is replaced in both spellings before the next name is handled.
    replace_all(url, "{{" + std::string(name) + "}}", value, false);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value, true);
  }
  return url;
}

Result<std::optional<Release>> read_manifest(std::string_view body, std::string_view current,
                                             const UpdatePlatform& platform) {
  const Json manifest = Json::parse(body, nullptr, false);
  if (!manifest.is_object()) return fail("The update server's answer could not be read");
  const auto version = manifest.find("version");
  const auto offered = version != manifest.end() && version->is_string()
                           ? parse_semver(version->get_ref<const std::string&>())
                           : std::nullopt;
  if (!offered) return fail("The update server named no valid version");
  const auto running = parse_semver(current);
  // When the running version does not parse, any valid offered version counts as newer.
  if (running && compare_semver(*offered, *running) <= 0) return std::optional<Release>{};

  const std::string key = platform.target + "-" + platform.arch;
  const Json* entry = nullptr;
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    // The more specific key is tried first: on x86_64, "linux-x86_64-deb", then "linux-x86_64"; a
    // matching entry that is not an object is skipped.
    for (const std::string& name : {key + "-" + platform.bundle_type, key}) {
      if (const auto it = platforms->find(name); it != platforms->end() && it->is_object()) {
        entry = &*it;
        break;
      }
    }
  } else if (manifest.contains("url")) {
    entry = &manifest;
  }
  const auto url = entry ? entry->find("url") : manifest.end();
  if (entry == nullptr || url == entry->end() || !url->is_string() || !entry->contains("signature"))
    return fail("There is no update for this system (" + key + ")");
  Release release;
  release.version = version->get<std::string>();
  release.url = url->get<std::string>();
  if (!is_https(release.url)) return fail("The update's address is not HTTPS");
  // The signature is only turned into text here; parsing it as minisign is left to
  // parse_minisign_signature.
  release.signature = TRY(signature_text(entry->at("signature")));
  return std::optional<Release>(std::move(release));
}
