// Which note fonts this desktop can offer. A Linux desktop has no fixed set of families:
// fontconfig knows what is installed and which family stands for each generic kind. A kind is
// offered only when a font of that kind is installed; otherwise fontconfig would quietly put a
// sans font in place of "serif", and the choice would do nothing it says.
#pragma once

#include <string>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// {"sans": family or null, "serif": family or null, "monospace": family or null}, the family
// names as fontconfig's current configuration resolves the generic names.
Result<Json> font_families(Session& session);

// The same against the fontconfig configuration file `config_file` (for tests).
Json font_families_with(const std::string& config_file);
