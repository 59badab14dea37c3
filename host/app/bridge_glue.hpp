// Connects the web view's script message handler to the dispatcher.
// Main thread only; replies from asynchronous commands are posted back to the main loop.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "bridge/dispatcher.hpp"

inline constexpr const char* kBridgeHandler = "quillberry";
// The shell's own one-way messages from the page (not commands).
inline constexpr const char* kShellHandler = "quillberryShell";

struct BridgeGlue {
  Dispatcher* dispatcher = nullptr;
  WebKitWebView* view = nullptr;
  // A per-process secret known only to the script the host puts into the page's top frame.
  // Messages without it come from some other frame and are refused.
  std::string frame_key;
  // Started with --automation: the page is told, so it can offer the tests their read-only view.
  bool automation = false;
};

// Registers the handler and the top-frame script that defines window.__shell.
void install_bridge(WebKitUserContentManager* manager, BridgeGlue* glue);

// The frozen `__shell.app` object as script text: name, version and identifier, and
// `automation: true` only for a start under automation.
std::string app_info_script(bool automation);
