/*
 * Defines write(), fsync() and fdatasync() with C linkage so that calls in this process land here,
 * and passes them on to the next definition found by the dynamic linker. An atomic flag lets
 * unarmed calls through without taking the lock. Armed calls lock the shared state, compare the
 * descriptor's path with the wanted text, and then cut short, fail or forward the call. Write and
 * sync faults can be armed together, but they share one path text, so the later arming decides it
 * for both.
 */
#include "WriteFaults.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using SyncFn = int (*)(int);

struct Faults {
    std::mutex lock;
    std::string pathPart;
    bool writesArmed = false;
    bool syncArmed = false;
    std::size_t limit = 0;
    std::size_t accepted = 0;
    int writeError = 0;
    int syncError = 0;
};

// Built on first use, because write() may be called before this file's own static objects are
// constructed.
Faults& faults()
{
    static Faults f;
    return f;
}

std::atomic<bool> g_armed{false};

template <typename Fn>
Fn next(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Finds the path through the descriptor's link under /proc/self/fd. readlink() adds no terminator,
// so the string is built from the returned length.
bool matches(int fd, const std::string& part)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    return std::string(target, std::size_t(n)).find(part) != std::string::npos;
}

int failingSync(int fd, SyncFn real)
{
    if (g_armed.load()) {
        Faults& f = faults();
        std::lock_guard<std::mutex> hold(f.lock);
        if (f.syncArmed && matches(fd, f.pathPart)) {
            errno = f.syncError;
            return -1;
        }
    }
    return real(fd);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    static const WriteFn real = next<WriteFn>("write");
    if (g_armed.load()) {
        Faults& f = faults();
        std::unique_lock<std::mutex> hold(f.lock);
        if (f.writesArmed && matches(fd, f.pathPart)) {
            // With a limit of 10 and 7 bytes accepted, a write of 8 stores 3 and returns 3; the
            // next one finds no room and fails.
            const std::size_t room = f.limit > f.accepted ? f.limit - f.accepted : 0;
            if (room == 0) {
                errno = f.writeError;
                return -1;
            }
            const std::size_t take = size < room ? size : room;
            // The lock stays held during the real write, so two threads cannot use the same room.
            const ssize_t n = real(fd, data, take);
            if (n > 0)
                f.accepted += std::size_t(n);
            return n;
        }
    }
    return real(fd, data, size);
}

int fsync(int fd)
{
    static const SyncFn real = next<SyncFn>("fsync");
    return failingSync(fd, real);
}

int fdatasync(int fd)
{
    static const SyncFn real = next<SyncFn>("fdatasync");
    return failingSync(fd, real);
}

}  // extern "C"

namespace writefaults {

bool installed()
{
    // Our own definition is what the dynamic linker hands out for "write".
    return reinterpret_cast<void*>(dlsym(RTLD_DEFAULT, "write")) == reinterpret_cast<void*>(&::write);
}

void failWritesAfter(const std::string& pathPart, std::size_t bytes, int error)
{
    Faults& f = faults();
    std::lock_guard<std::mutex> hold(f.lock);
    f.pathPart = pathPart;
    f.writesArmed = true;
    f.limit = bytes;
    f.accepted = 0;
    f.writeError = error;
    g_armed = true;
}

void failSync(const std::string& pathPart, int error)
{
    Faults& f = faults();
    std::lock_guard<std::mutex> hold(f.lock);
    f.pathPart = pathPart;
    f.syncArmed = true;
    f.syncError = error;
    // Also restarts the byte count, so write faults that are already armed get their full limit
    // again.
    f.accepted = 0;
    g_armed = true;
}

void disarm()
{
    Faults& f = faults();
    std::lock_guard<std::mutex> hold(f.lock);
    // The byte count is kept, so bytesAccepted() can still be read after disarming.
    f.writesArmed = f.syncArmed = false;
    g_armed = false;
}

std::size_t bytesAccepted()
{
    Faults& f = faults();
    std::lock_guard<std::mutex> hold(f.lock);
    return f.accepted;
}

}  // namespace writefaults
