// Reading what the user typed as a NAS address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// White space removed from both ends, then every "/" at the end.
std::string trimmed_address(std::string_view typed);

// The addresses tried for a typed address that is not a QuickConnect ID, in order. Without
// a port, DSM's own port comes first, then the scheme's standard one:
// "mynas" -> "https://mynas:5001", "https://mynas"; "http://10.0.0.2/" -> ":5000", then none.
std::vector<std::string> candidate_addresses(std::string_view typed);
