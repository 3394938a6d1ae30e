/*
 * Each call funnels into DebugLogLineV: the variadic functions only pack their arguments into a
 * va_list. It formats the caller's message first, then places the result behind the thread,
 * function and file prefix, and DebugLog writes the finished string in one call. Text is measured
 * before it is stored, so no fixed buffer length cuts a message short.
 */
#include "DebugLog.h"

#include <QThread>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::string formatV(const char* format, va_list args) {
  if (!format) return {};
  va_list copy;
  // The measuring pass uses up the list it reads, so it gets a copy and args stays unread for the
  // pass that writes.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // Covers an empty result as well as the negative value of a formatting error; the log line then
  // ends in a bare line feed.
  if (n <= 0) return {};
  // One more for the terminating null: "abc" gives n = 3, a buffer of 4 and a string of 3.
  std::vector<char> buffer(std::size_t(n) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), std::size_t(n));
}

std::string format(const char* fmt, ...) MV_PRINTF_FORMAT(1, 2);
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = formatV(fmt, args);
  va_end(args);
  return s;
}

const char* lastPathComponent(const char* file) {
  if (!file) return "";
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

}  // namespace

std::string DebugLogLineV(const char* file, int line, const char* function, const char* fmt, va_list args) {
  std::string message = formatV(fmt, args);
  // The empty test must come first, since back() on an empty string is undefined.
  if (message.empty() || message.back() != '\n') message.push_back('\n');
  const char* fn = function ? function : "";
  const QThread* thread = QThread::currentThread();
  const QByteArray name = thread ? thread->objectName().toUtf8() : QByteArray();
  if (!name.isEmpty())
    return format("%s/%s (%s:%d) %s", name.constData(), fn, lastPathComponent(file), line, message.c_str());
  return format("%p/%s (%s:%d) %s", static_cast<const void*>(QThread::currentThreadId()), fn,
                lastPathComponent(file), line, message.c_str());
}

std::string DebugLogLine(const char* file, int line, const char* function, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = DebugLogLineV(file, line, function, fmt, args);
  va_end(args);
  return s;
}

void DebugLog(const char* file, int line, const char* function, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string s = DebugLogLineV(file, line, function, fmt, args);
  va_end(args);
  std::fputs(s.c_str(), stderr);
}
