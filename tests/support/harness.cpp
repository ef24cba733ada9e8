#include "support/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "console/console.h"

namespace kivo::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Read-only directories made by a test must not stop the clean-up.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

std::vector<std::string> words(const std::string& commandLine) {
    std::vector<std::string> result;
    std::istringstream in(commandLine);
    std::string word;
    while (in >> word) result.push_back(word);
    return result;
}

namespace {

// A temporary file open for reading and writing, closed on exec so that no
// program a test starts inherits it.
std::FILE* temporaryStream() {
    std::FILE* stream = std::tmpfile();
    if (!stream) throw std::runtime_error("tmpfile failed");
    fcntl(fileno(stream), F_SETFD, FD_CLOEXEC);
    return stream;
}

// Everything written to a temporary stream so far; the stream is closed.
std::string contentOf(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
    std::fclose(stream);
    return text;
}

// Gives the console its own streams back when a step ends, however it ends.
struct StreamsBack {
    StreamsBack() = default;
    StreamsBack(const StreamsBack&) = delete;
    StreamsBack& operator=(const StreamsBack&) = delete;
    ~StreamsBack() { setStreams(nullptr, nullptr, STDIN_FILENO); }
};

}  // namespace

int inputFile(const std::string& input) {
    std::FILE* holder = temporaryStream();
    std::fwrite(input.data(), 1, input.size(), holder);
    std::fflush(holder);
    int fd = fcntl(fileno(holder), F_DUPFD_CLOEXEC, 0);
    std::fclose(holder);
    if (fd < 0) throw std::runtime_error("dup failed");
    lseek(fd, 0, SEEK_SET);
    return fd;
}

Captured capture(const std::function<void()>& step, const std::string& input) {
    std::FILE* out = temporaryStream();
    std::FILE* err = temporaryStream();
    const int in = inputFile(input);
    Captured result;
    {
        StreamsBack back;
        setStreams(out, err, in);
        try {
            step();
        } catch (const RunEnded& ended) {
            result.status = ended.status;
        }
        flushOut();
    }
    result.inputRead = static_cast<size_t>(lseek(in, 0, SEEK_CUR));
    close(in);
    result.out = contentOf(out);
    result.err = contentOf(err);
    return result;
}

RunResult runInProcess(const std::string& dir, const Invocation& invocation, const std::string& input) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    RunResult result;
    const Captured run = capture([&] { result.status = runKivo(invocation); }, input);
    std::filesystem::current_path(before);
    result.out = run.out;
    result.err = run.err;
    return result;
}

// libfaketime and its wrapper name their shared memory and semaphore after the
// process id. The wrapper removes them when it ends; a wrapper that was killed,
// and every program given the library directly, leave them, and a later run
// given the same id then fails.
void removeFaketimeFilesOf(pid_t pid) {
    const std::string id = std::to_string(pid);
    std::error_code ignored;
    std::filesystem::remove("/dev/shm/faketime_shm_" + id, ignored);
    std::filesystem::remove("/dev/shm/sem.faketime_sem_" + id, ignored);
}

void removeStaleFaketimeFiles() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        const std::string name = entry.path().filename().string();
        for (const char* prefix : {"faketime_shm_", "sem.faketime_sem_"}) {
            const size_t length = std::strlen(prefix);
            if (name.compare(0, length, prefix) != 0) continue;
            const long pid = std::strtol(name.c_str() + length, nullptr, 10);
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove(entry.path(), ignored);
        }
    }
}

void execKivo(const Command& command) {
    // A write past the limit fails instead of killing; the ignored signal
    // stays ignored across the execs.
    signal(SIGXFSZ, SIG_IGN);
    if (!command.dir.empty() && chdir(command.dir.c_str()) != 0) _exit(126);
    // faketime preloads its library ahead of the sanitizer runtime of a
    // sanitized build, which must be told that this is expected.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::map<std::string, std::string> variables{
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"LANG", "C"},
        {"TZ", "UTC"},
        {"ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"}};
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) variables["UBSAN_OPTIONS"] = ubsan;
    if (const char* home = std::getenv("HOME")) variables["HOME"] = home;
    for (const auto& [name, value] : command.env) variables[name] = value;
    std::vector<std::string> env;
    for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
    std::vector<std::string> args;
    // Root overrides file modes; without these capabilities it meets them as any user.
    if (command.honourPermissions && geteuid() == 0)
        args = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--inh-caps",
                "-dac_override,-dac_read_search"};
    args.insert(args.end(), {"faketime", command.date + " 12:00:00"});
    // The limit is set for kivo alone: faketime's own shared memory must still grow.
    if (command.fileSizeLimit >= 0)
        args.insert(args.end(), {"prlimit", "--fsize=" + std::to_string(command.fileSizeLimit), "--"});
    args.push_back(KIVO_BINARY);
    args.insert(args.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
}

RunResult runKivoBinary(const Command& command) {
    removeStaleFaketimeFiles();
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) || pipe(errPipe) || pipe(inPipe)) throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
        execKivo(command);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    // Write the input, then close, while collecting both outputs.
    RunResult result;
    size_t written = 0;
    int inFd = inPipe[1];
    fcntl(inFd, F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    if (command.input.empty()) {
        close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        struct pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        poll(fds, inFd >= 0 ? 3 : 2, 1000);
        char buffer[65536];
        if (outOpen && fds[0].revents) {
            ssize_t got = read(outPipe[0], buffer, sizeof buffer);
            if (got > 0) result.out.append(buffer, static_cast<size_t>(got));
            else outOpen = false;
        }
        if (errOpen && fds[1].revents) {
            ssize_t got = read(errPipe[0], buffer, sizeof buffer);
            if (got > 0) result.err.append(buffer, static_cast<size_t>(got));
            else errOpen = false;
        }
        if (inFd >= 0 && fds[2].revents) {
            ssize_t put = write(inFd, command.input.data() + written, command.input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if (put < 0 || written == command.input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace kivo::test
