// Preloaded into a run: something happens at the Nth change the run makes to
// a file (a write to a file, not to a standard stream; a sync, a rename, a
// link or an unlink), counted from 1:
//
//   KIVO_KILL_AT=N   the process is killed (SIGKILL, as a closed laptop lid
//                    or a timer's timeout ends it) just before it
//   KIVO_WRITE_AT=N  another program's write: KIVO_WRITE_FROM is renamed
//                    over KIVO_WRITE_TO just before it, as a sync tool or
//                    khal replaces a file; once
//
// Unset or 0: never.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

long killAt = 0;
long writeAt = 0;
const char* writeFrom = nullptr;
const char* writeTo = nullptr;
long calls = 0;

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

long numberOf(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::strtol(value, nullptr, 10) : 0;
}

__attribute__((constructor(101))) void readPoints() {
    killAt = numberOf("KIVO_KILL_AT");
    writeAt = numberOf("KIVO_WRITE_AT");
    writeFrom = std::getenv("KIVO_WRITE_FROM");
    writeTo = std::getenv("KIVO_WRITE_TO");
}

void step() {
    static const auto realRename = next<int (*)(const char*, const char*)>("rename");
    ++calls;
    if (calls == killAt) syscall(SYS_kill, getpid(), SIGKILL);
    if (calls == writeAt && writeFrom && writeTo) realRename(writeFrom, writeTo);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd > 2) step();
    return real(fd, bytes, count);
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    step();
    return real(fd);
}

int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    step();
    return real(fd);
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    step();
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    step();
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    step();
    return real(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("link");
    step();
    return real(from, to);
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    step();
    return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    step();
    return real(dir, path, flags);
}

}  // extern "C"
