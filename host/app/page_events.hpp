// Events the shell sends to the page. The note frame is sandboxed without scripts, and
// WebKit then runs none of the page's listeners inside it either: a key pressed or a link
// clicked in a note never reaches the page. The shell sees both before WebKit does and tells
// the page, which decides what they mean (it knows whether the note frame has the focus and
// whether the note is editable).
//
// Delivered as DOM events on the page's window:
//   "shell:key"   detail {key, ctrlKey, metaKey, shiftKey, altKey} for Ctrl/Meta combinations
//                 and Escape; the key is lower case like KeyboardEvent.key for letters. While
//                 the page says the note frame has the keyboard (__shell.noteFocused(true)),
//                 also Tab and Shift+Tab as key "Tab", and those WebKit never sees: in the
//                 frame's design mode it would type a tab character, and the page decides
//                 instead (indent inside a list, else move to the next or previous control).
//   "shell:link"  detail {url, editable, ctrlKey, metaKey, x, y} for a primary click on a link,
//                 x and y in the view's CSS pixels.
//   "shell:drag"  detail {files: true} when files dragged from another program enter the view.
// and, sent by the shell's other parts through send_page_event:
//   "shell:new-note"  detail {} when the desktop's "New note" action asks for a new note.
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include "util/json.hpp"

void install_page_events(WebKitWebView* view);

// What the page last said about the note frame having the keyboard.
void set_note_focused(WebKitWebView* view, bool focused);

// Dispatches `name` with `detail` on the page's window once the page has finished loading
// (at once when it has), so a request made while the program starts is not lost.
void send_page_event(WebKitWebView* view, const char* name, const Json& detail);
