/*
 * portlock.cpp - who owns a port across processes.
 *
 * A process that starts a session on a port tied to a bus file owns the port
 * until its last session there ends: it holds an exclusive advisory lock on
 * the lock file beside the bus file (bus-T-N.txt.lock; flock on Linux,
 * LockFileEx on Windows) and keeps its pid in that file as decimal text. The
 * bus file itself is replaced by rename on every write, so it cannot carry
 * the lock. The operating system drops the lock when the owner dies; the
 * lock file stays (removing it could let two processes lock two different
 * files of one name), empty after a clean release, holding a dead pid after
 * a crash, which means nothing once nobody holds the lock.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "mxsim_internal.h"

namespace mxsim {

namespace {

constexpr int kPidTextMax = 24; /* "2147483647\n" with room to spare */

/* Windows locks are mandatory for the bytes they cover, so the lock covers
 * one byte far beyond the pid text (locking past the end of a file is
 * allowed): readers of the pid never touch it. */
#if defined(_WIN32)
constexpr DWORD kLockOffset = 0x7FFFFFFF;

OVERLAPPED LockRange() {
    OVERLAPPED range;
    ZeroMemory(&range, sizeof range);
    range.Offset = kLockOffset;
    return range;
}

HANDLE OpenLockFile(const std::string &path, bool create) {
    DWORD access = create ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

/* Exclusive lock without waiting: LOCK_TAKEN, LOCK_BUSY or LOCK_FAILED. */
LockTry TryLock(HANDLE h) {
    OVERLAPPED range = LockRange();
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) return LOCK_TAKEN;
    return GetLastError() == ERROR_LOCK_VIOLATION ? LOCK_BUSY : LOCK_FAILED;
}

void Unlock(HANDLE h) {
    OVERLAPPED range = LockRange();
    UnlockFileEx(h, 0, 1, 0, &range);
}

/* Replaces the content of the lock file by text. */
bool SetContent(HANDLE h, const char *text, int length) {
    DWORD written = 0;
    if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    if (!SetEndOfFile(h)) return false;
    return length == 0 || (WriteFile(h, text, (DWORD)length, &written, nullptr) && written == (DWORD)length);
}
#else
int OpenLockFile(const std::string &path, bool create) {
    return create ? open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

LockTry TryLock(int fd) {
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LOCK_TAKEN;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? LOCK_BUSY : LOCK_FAILED;
    }
}

void Unlock(int fd) { flock(fd, LOCK_UN); }

bool SetContent(int fd, const char *text, int length) {
    if (ftruncate(fd, 0) != 0) return false;
    return length == 0 || pwrite(fd, text, (size_t)length, 0) == (ssize_t)length;
}
#endif

bool ValidHandle(intptr_t h) {
#if defined(_WIN32)
    return (HANDLE)h != INVALID_HANDLE_VALUE;
#else
    return h >= 0;
#endif
}

void CloseLockFile(intptr_t h) {
#if defined(_WIN32)
    CloseHandle((HANDLE)h);
#else
    close((int)h);
#endif
}

#if defined(_WIN32)
HANDLE Native(intptr_t h) { return (HANDLE)h; }
#else
int Native(intptr_t h) { return (int)h; }
#endif

/* The pid text of the lock file; 0 when it holds none. */
int32_t ParsePid(const char *text, int length) {
    int64_t pid = 0;
    int digits = 0;
    for (int i = 0; i < length && text[i] >= '0' && text[i] <= '9' && digits < 10; i++, digits++)
        pid = pid * 10 + (text[i] - '0');
    return digits > 0 && pid > 0 && pid <= INT32_MAX ? (int32_t)pid : 0;
}

} // namespace

int32_t OwnPid() {
#if defined(_WIN32)
    return (int32_t)GetCurrentProcessId();
#else
    return (int32_t)getpid();
#endif
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string LockFilePath(int type, int number) { return BusFilePath(type, number) + ".lock"; }

LockTry LockTake(const std::string &path, PortLock &lock) {
    if (lock.held) return LOCK_TAKEN;
    MakeParentDir(path);
    intptr_t h = (intptr_t)OpenLockFile(path, true);
    if (!ValidHandle(h)) return LOCK_FAILED;
    LockTry t = TryLock(Native(h));
    if (t == LOCK_TAKEN) {
        char text[kPidTextMax];
        int n = snprintf(text, sizeof text, "%ld\n", (long)OwnPid());
        if (!SetContent(Native(h), text, n)) {
            Unlock(Native(h));
            t = LOCK_FAILED;
        }
    }
    if (t != LOCK_TAKEN) {
        CloseLockFile(h);
        return t;
    }
    lock.handle = h;
    lock.held = true;
    return LOCK_TAKEN;
}

void LockRelease(PortLock &lock) {
    if (!lock.held) return;
    SetContent(Native(lock.handle), "", 0); /* no pid: nobody owns the port */
    Unlock(Native(lock.handle));
    CloseLockFile(lock.handle);
    lock = PortLock();
}

bool LockHeldElsewhere(const std::string &path) {
    intptr_t h = (intptr_t)OpenLockFile(path, false);
    if (!ValidHandle(h)) return false; /* no lock file: nobody ever owned the port */
    LockTry t = TryLock(Native(h));
    if (t == LOCK_TAKEN) Unlock(Native(h));
    CloseLockFile(h);
    return t == LOCK_BUSY;
}

int32_t LockHolderPid(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    char text[kPidTextMax];
    int n = (int)fread(text, 1, sizeof text, f);
    fclose(f);
    return ParsePid(text, n);
}

} // namespace mxsim
