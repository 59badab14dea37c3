// Keeps the one view on the one page it was given, and brings the page back when WebKit's
// web process dies under it. Main thread only.
//
// Navigation: the view loads the start page when the shell asks, and otherwise never leaves
// the loaded document. Form submissions, links and scripted navigations of any frame to any
// other address (our own "index.html?" included) are refused, so a page fault can never
// reload the app and drop unsaved work. Allowed besides: a reload of the current address
// (the page's own, after the PIN reset), a move to another fragment of the same document,
// and the empty documents the page's frames start from. New windows are never opened.
//
// A dead web process (a crash, or the kernel ending it for memory) leaves the window blank
// and every pending call unanswered; the host loads the page again, and the new page finds
// window.__shellRecovered = {reason: "crashed" | "memory"} so it can say what happened.
// Drafts and notes on disk are the host's and survive. A page that dies again and again at
// once is not reloaded forever: the window then says so in plain GTK.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Connects the view's policy and termination signals. `window` is the view's parent, used
// only to show the last-resort message. The guard lives as long as the view.
void install_view_guard(WebKitWebView* view, GtkWidget* window, const char* start_page);

// Loads the start page given to install_view_guard.
void load_start_page(WebKitWebView* view);
