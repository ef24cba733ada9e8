// The floor for a run over the data file: read every line, then write them all
// back to a new file beside it, flushed and synced, and rename that over the
// old one. It is what any safe rewrite of a line file must at least do, and
// nothing more: no parsing, no dates, no sorting.
//
//   kivo_floor FILE
//   kivo_floor --files DIR COUNT BYTES
//
// The second form is the floor for a first export into an empty folder: it
// writes COUNT files of BYTES bytes into DIR (made if missing), each as a
// temporary file beside its name, written, synced and renamed, then syncs the
// folder once. What it takes is the disk's price of one safe file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> readLines(const char* path) {
    std::vector<std::string> lines;
    std::FILE* in = std::fopen(path, "r");
    if (!in) {
        std::perror(path);
        std::exit(1);
    }
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&buffer, &capacity, in)) >= 0) {
        if (length > 0 && buffer[length - 1] == '\n') --length;
        lines.emplace_back(buffer, static_cast<size_t>(length));
    }
    std::free(buffer);
    std::fclose(in);
    return lines;
}

// Fails (exit 1) without touching the old file.
void rewrite(const std::string& path, const std::vector<std::string>& lines) {
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    std::FILE* out = ::fdopen(fd, "w");
    bool ok = out != nullptr;
    for (const std::string& line : lines) {
        if (!ok) break;
        ok = std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fputc('\n', out) != EOF;
    }
    ok = ok && std::fflush(out) == 0 && ::fsync(fd) == 0;
    ok = (out ? std::fclose(out) == 0 : ::close(fd) == 0) && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::perror(path.c_str());
        ::unlink(temporary.c_str());
        std::exit(1);
    }
}

[[noreturn]] void fail(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

void writeFiles(const std::string& dir, long count, size_t bytes) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) fail(dir);
    const std::string body(bytes, 'x');
    for (long i = 0; i < count; ++i) {
        const std::string path = dir + "/" + std::to_string(i) + ".ics";
        const std::string temporary = path + ".tmp";
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) fail(temporary);
        bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) fail(path);
    }
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) fail(dir);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--files") {
        writeFiles(argv[2], std::atol(argv[3]), static_cast<size_t>(std::atol(argv[4])));
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivo_floor FILE | --files DIR COUNT BYTES\n");
        return 2;
    }
    rewrite(argv[1], readLines(argv[1]));
    return 0;
}
