// Pieces of the weekly cycle (intake, composition) that its two source files and its
// tests share, beyond what maker.h offers.
#pragma once

// newest_file keeps the name listing of each directory it has looked at, so that a run
// over hundreds of segments reads each directory once. A listing is read again when
// the directory's status shows a change; the cycle also drops every listing itself
// whenever it adds, moves or removes a file, so that it never misses its own changes
// on a file system with coarse time stamps.
void forget_dir_listings();
// The errno of the directory listing that the last newest_file could not read (already
// logged), or 0: a file that could not be looked for is not a file that is missing.
int newest_file_error();

// remove_blanks (every blank, tab and control character removed in place), with a quick
// path for a text that holds none of them.
void remove_blanks_fast(char* text);
