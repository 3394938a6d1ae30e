// Files created by this process, seen at link time: an executable that links
// FileCreationWatch.cpp (and exports its symbols, so that the libraries'
// calls reach them) takes over open(), openat(), creat(), fopen(), mkstemp()
// and their kin. Unarmed they only pass through; armed, every call that can
// create a file (O_CREAT or O_TMPFILE, a writing fopen(), the mk*temp and
// tmpfile families) is recorded with its path, whoever the user and wherever
// the folder.
#pragma once

#include <string>
#include <vector>

namespace filecreation {

// True when this process's open() and mkstemp() are the recording ones.
bool installed();

void arm();
// Stops recording and gives the paths recorded since arm().
std::vector<std::string> disarm();

}  // namespace filecreation
