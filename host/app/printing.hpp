// Printing a note. The page asks by calling print() on the note frame's window (Ctrl+P);
// WebKit then prints that frame's document alone, not the app around it, through the
// system's print dialog, so "Print to File" gives a PDF of the note.
//
// The shell adds what a desktop app is expected to do: the dialog opens on the printer and
// paper chosen last time in this run of the program, and a PDF is named after the note (the
// page keeps its document title set to the open note's title) and goes to Documents, or to
// the folder the last one went to.
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

void install_printing(WebKitWebView* view);

// A file name (without extension) for a printed note's title: no folder separators, no
// control characters, not hidden, not empty, at most 120 characters.
std::string print_file_name(std::string_view title);
