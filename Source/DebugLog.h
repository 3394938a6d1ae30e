#pragma once
// Console logging for diagnostics: one line on standard error of the form
// "<thread>/<function> (<file>:<line>) <message>", where <thread> is the
// current thread's name or, for a thread without one, its identity, and
// <file> the last path component. A line feed is added when the format lacks one.

#include <cstdarg>
#include <string>

#if defined(__GNUC__)
#define MV_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define MV_PRINTF_FORMAT(fmt, args)
#endif

void DebugLog(const char* file, int line, const char* function, const char* format, ...) MV_PRINTF_FORMAT(4, 5);

// The line DebugLog writes, for the calling thread.
std::string DebugLogLine(const char* file, int line, const char* function, const char* format, ...)
    MV_PRINTF_FORMAT(4, 5);
std::string DebugLogLineV(const char* file, int line, const char* function, const char* format, va_list args);

#define MV_DEBUG_LOG(...) DebugLog(__FILE__, __LINE__, __func__, __VA_ARGS__)
