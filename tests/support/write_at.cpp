// Preloaded into a run: another program's write into the folder at the
// KIVO_WRITE_AT'th change the run makes to a file (counted as kill_at.cpp
// counts them): just before that change, KIVO_WRITE_FROM is renamed over
// KIVO_WRITE_TO, as a sync tool or khal replaces a file. Once.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

long writeAt = 0;
long calls = 0;
const char* from = nullptr;
const char* to = nullptr;

using Rename = int (*)(const char*, const char*);

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor(101))) void readPoint() {
    if (const char* value = std::getenv("KIVO_WRITE_AT")) writeAt = std::strtol(value, nullptr, 10);
    from = std::getenv("KIVO_WRITE_FROM");
    to = std::getenv("KIVO_WRITE_TO");
}

void step() {
    static const auto realRename = next<Rename>("rename");
    if (writeAt > 0 && ++calls == writeAt && from && to) realRename(from, to);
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

int rename(const char* source, const char* target) {
    static const auto real = next<Rename>("rename");
    step();
    return real(source, target);
}

int renameat2(int fromDir, const char* source, int toDir, const char* target, unsigned int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    step();
    return real(fromDir, source, toDir, target, flags);
}

int link(const char* source, const char* target) {
    static const auto real = next<int (*)(const char*, const char*)>("link");
    step();
    return real(source, target);
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    step();
    return real(path);
}

}  // extern "C"
