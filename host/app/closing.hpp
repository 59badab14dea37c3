// Closing never loses a keystroke. The window's close button, the view's own close (the page
// or the test driver), SIGTERM, SIGHUP, SIGINT and the desktop session's end first ask the
// page to put the open note and its unsent edits somewhere safe, wait for the answer for at
// most kCloseDeadline, and only then end. The page writes a draft to disk within a fraction of
// a second of typing, so a NAS that hangs past the deadline costs nothing: the draft is there.
//
// The page hears the request as the DOM event "shell:closing" on its window, with
//   detail.reason     "window", "signal" or "session"
//   detail.waitUntil  a function taking a promise; the host waits until every promise handed
//                     to it has settled (fulfilled or not), or until the deadline.
//   detail.keepOpen   a function: the window's close is taken back once the promises have
//                     settled (an edit that could be neither sent nor kept must not end
//                     silently). Closes by signal or by the session's end go on regardless.
// "session" means the desktop session is about to end: the page saves, but the window stays
// (the session manager may still cancel the logout), and the logout waits for the answer.
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>

inline constexpr std::chrono::milliseconds kCloseDeadline{2000};

class Closing;

// Takes over the window's close and the termination signals. When the page has answered (or
// the deadline has passed) the window is destroyed, which ends the application's main loop.
std::shared_ptr<Closing> install_closing(GtkApplication* app, GtkWindow* window, WebKitWebView* view);

// For an activation (the program started again) that arrives while the window is closing: a
// close the user asked for is taken back and the window shows again, so the new start is not
// lost to a process that is about to end. A close by signal goes on. Returns whether the window
// stays.
bool take_back_close(Closing& closing);

// Ends the program as a termination signal does (the page is asked first; a start meanwhile does
// not take it back): for a restart into an installed update.
void end_program(Closing& closing);
