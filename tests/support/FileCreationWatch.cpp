/*
 * Puts wrappers with the C library's own names in front of its file-creating calls. Each wrapper
 * looks up the next definition of its name once, keeps that pointer, and forwards the arguments
 * and result unchanged. Calls that can create a file also go through record(), which appends a
 * line to one mutex-guarded list while the atomic flag is set. arm() empties that list and sets
 * the flag; disarm() clears the flag and hands back a copy.
 */
#include "FileCreationWatch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

std::atomic<bool> g_armed{false};

// Built on first use, because a wrapper can be called while other static objects are still being
// constructed.
std::mutex& lock()
{
    static std::mutex m;
    return m;
}

std::vector<std::string>& created()
{
    static std::vector<std::string> paths;
    return paths;
}

void record(const char* what, const char* path)
{
    // Checked before the lock, so that unarmed calls touch neither the mutex nor the list.
    if (!g_armed.load())
        return;
    std::lock_guard<std::mutex> hold(lock());
    created().push_back(std::string(what) + " " + (path ? path : "(none)"));
}

bool creates(int flags)
{
#ifdef O_TMPFILE
    // O_TMPFILE shares bits with O_DIRECTORY, so all of its bits must be set; a plain test for
    // nonzero would also count opening a directory.
    if ((flags & O_TMPFILE) == O_TMPFILE)
        return true;
#endif
    return flags & O_CREAT;
}

template <typename Fn>
Fn next(const char* name)
{
    // RTLD_NEXT skips this definition; a default lookup could find the wrapper itself and recurse
    // without end.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Callers pass a mode only with creating flags, so the argument is read only then; otherwise 0
// stands in for it.
mode_t modeOf(int flags, va_list args)
{
    return creates(flags) ? mode_t(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    // Recorded before the real call, so an attempt that fails is listed too.
    if (creates(flags))
        record("open", path);
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (creates(flags))
        record("open64", path);
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (creates(flags))
        record("openat", path);
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...)
{
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (creates(flags))
        record("openat64", path);
    return real(dir, path, flags, mode);
}

int creat(const char* path, mode_t mode)
{
    static const auto real = next<int (*)(const char*, mode_t)>("creat");
    record("creat", path);
    return real(path, mode);
}

int creat64(const char* path, mode_t mode)
{
    static const auto real = next<int (*)(const char*, mode_t)>("creat64");
    record("creat64", path);
    return real(path, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    // Modes such as "wb" or "a+" can create a file; "r+" needs an existing one and is not
    // recorded.
    if (mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a')))
        record("fopen", path);
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    if (mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a')))
        record("fopen64", path);
    return real(path, mode);
}

int mkstemp(char* pattern)
{
    static const auto real = next<int (*)(char*)>("mkstemp");
    // Runs first because it replaces the X's in the pattern, so the entry shows the final name.
    const int fd = real(pattern);
    record("mkstemp", pattern);
    return fd;
}

int mkstemp64(char* pattern)
{
    static const auto real = next<int (*)(char*)>("mkstemp64");
    const int fd = real(pattern);
    record("mkstemp64", pattern);
    return fd;
}

int mkostemp(char* pattern, int flags)
{
    static const auto real = next<int (*)(char*, int)>("mkostemp");
    const int fd = real(pattern, flags);
    record("mkostemp", pattern);
    return fd;
}

int mkstemps(char* pattern, int suffix)
{
    static const auto real = next<int (*)(char*, int)>("mkstemps");
    const int fd = real(pattern, suffix);
    record("mkstemps", pattern);
    return fd;
}

char* mkdtemp(char* pattern)
{
    static const auto real = next<char* (*)(char*)>("mkdtemp");
    char* dir = real(pattern);
    record("mkdtemp", pattern);
    return dir;
}

FILE* tmpfile()
{
    static const auto real = next<FILE* (*)()>("tmpfile");
    record("tmpfile", nullptr);
    return real();
}

}  // extern "C"

namespace filecreation {

bool installed()
{
    // Resolves names as the libraries' calls do and compares the result with the wrappers here;
    // unexported wrappers would not match.
    return reinterpret_cast<void*>(dlsym(RTLD_DEFAULT, "mkstemp")) == reinterpret_cast<void*>(&::mkstemp) &&
           reinterpret_cast<void*>(dlsym(RTLD_DEFAULT, "open64")) == reinterpret_cast<void*>(&::open64);
}

void arm()
{
    std::lock_guard<std::mutex> hold(lock());
    created().clear();
    g_armed = true;
}

std::vector<std::string> disarm()
{
    // Cleared before the copy, so calls that begin later add nothing. The list itself stays until
    // the next arm().
    g_armed = false;
    std::lock_guard<std::mutex> hold(lock());
    return created();
}

}  // namespace filecreation
