// Injected disk faults for tests: an executable that links WriteFaults.cpp
// (and exports its symbols) takes over write() and fsync() for the whole
// process. Unarmed, both pass straight through to the system. Armed, they act
// only on files whose path contains the given text: writes fail once the
// given number of bytes has been accepted (a disk that fills up, or an I/O
// error), or fsync() fails (data the disk could not store).
#pragma once

#include <cstddef>
#include <string>

namespace writefaults {

// True when this process's write() and fsync() are the injecting ones.
bool installed();

// Writes to matching files accept `bytes` bytes in all, then fail with `error`
// (a write that crosses the limit is cut short, as on a filling disk).
void failWritesAfter(const std::string& pathPart, std::size_t bytes, int error);
// fsync() and fdatasync() of matching files fail with `error`.
void failSync(const std::string& pathPart, int error);
// Back to passing everything through.
void disarm();

// Bytes accepted so far by matching files since the last arming.
std::size_t bytesAccepted();

}  // namespace writefaults
