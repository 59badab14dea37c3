// Texts for requests that did not complete. The page decides between "work offline" and
// "ask the user" by words in them, so each kind of failure carries its word: "dns error",
// "timed out", "connection", a certificate word; and "error sending request" always. The
// cause chain follows, down to the operating system's message.
#pragma once

#include <string>
#include <string_view>

// `curl_code` is a CURLcode; `detail` is curl's error buffer (may be empty); `os_errno` is
// the system error curl saw (0 for none); `got_reply` is true once a status line arrived.
std::string transport_error_text(int curl_code, std::string_view url, std::string_view detail, int os_errno,
                                 bool got_reply);

// The address as shown in error texts: no user name or password, no query (it may carry
// the session id) and no fragment.
std::string url_for_display(std::string_view url);
