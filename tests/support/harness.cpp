#include "support/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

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
    // Made and unlinked at once, and closed at every exec, so that no other
    // run started meanwhile holds it.
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-input-XXXXXX").string();
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("mkostemp failed");
    unlink(pattern.c_str());
    for (size_t written = 0; written < input.size();) {
        ssize_t put = write(fd, input.data() + written, input.size() - written);
        if (put < 0) {
            close(fd);
            throw std::runtime_error("writing the input failed");
        }
        written += static_cast<size_t>(put);
    }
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

const std::string& fakeTimeLibrary() {
    static const std::string library = [] {
        for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                                      "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                                      "/usr/lib/faketime/libfaketime.so.1", "/usr/lib64/faketime/libfaketime.so.1"})
            if (access(candidate, R_OK) == 0) return std::string(candidate);
        std::error_code ignored;
        for (auto& entry : std::filesystem::directory_iterator("/usr/lib", ignored)) {
            auto candidate = entry.path() / "faketime" / "libfaketime.so.1";
            if (access(candidate.c_str(), R_OK) == 0) return candidate.string();
        }
        throw std::runtime_error("libfaketime.so.1 not found (Debian package faketime)");
    }();
    return library;
}

std::map<std::string, std::string> runEnvironment(const std::string& date) {
    // The library is preloaded straight into kivo rather than through the
    // faketime wrapper, which forks: a signal sent to the run reaches kivo,
    // and a run of kivo is one process.
    std::map<std::string, std::string> env{{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                           {"LANG", "C"},
                                           {"TZ", "UTC"},
                                           {"LD_PRELOAD", fakeTimeLibrary()},
                                           {"FAKETIME", "@" + date + " 12:00:00"},
                                           {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
    // A sanitized build must accept libfaketime loaded ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) env["UBSAN_OPTIONS"] = ubsan;
    return env;
}

RunSetup setupOf(const Command& command) {
    RunSetup setup;
    setup.args = command.args;
    setup.env = runEnvironment(command.date);
    if (const char* home = std::getenv("HOME")) setup.env["HOME"] = home;
    for (const auto& [name, value] : command.env) setup.env[name] = value;
    setup.input = command.input;
    setup.dir = command.dir;
    setup.fileSizeLimit = command.fileSizeLimit;
    setup.honourPermissions = command.honourPermissions;
    return setup;
}

namespace {

// A program in the directories of the runs' search path.
std::string programOnPath(const std::string& name) {
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    throw std::runtime_error(name + " not found (Debian package util-linux)");
}

// Whether UnprivilegedUser may read and run the file at path: every directory
// above it must let that user through.
bool unprivilegedCanRun(const std::string& path) {
    const char* file = path.c_str();
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(UnprivilegedGroup) != 0 || setuid(UnprivilegedUser) != 0) _exit(2);
        _exit(access(file, R_OK | X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A checkout in a directory that only its owner may enter (root's home)
// holds an executable that UnprivilegedUser cannot start.
struct UnprivilegedCopy {
    std::optional<TempDir> dir;
    std::string program = KIVO_BINARY;

    UnprivilegedCopy() {
        if (unprivilegedCanRun(program)) return;
        dir.emplace();
        namespace fs = std::filesystem;
        fs::permissions(dir->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        program = dir->file("kivo");
        fs::copy_file(KIVO_BINARY, program);
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        if (!unprivilegedCanRun(program))
            throw std::runtime_error("user " + std::to_string(UnprivilegedUser) + " can run neither " + KIVO_BINARY +
                                     " nor a copy in " + dir->path());
    }
};

// Everything the child of a run reads between fork and exec, made before the
// fork: the program, its arguments and variables as the arrays execve takes,
// and plain values and pointers for the rest.
struct ChildPlan {
    std::string program;
    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;
    const char* dir = nullptr;       // working directory, or none
    const char* terminal = nullptr;  // the controlling terminal of a new session, or none
    int streams[3] = {-1, -1, -1};   // the descriptors that become 0, 1 and 2, or TerminalStream
    bool limitFileSize = false;
    bool ignoreFileSizeSignal = false;  // under the limit, unless the setup keeps the signal
    struct rlimit fileSize{};
    // Soft limits set last, right before exec, so that only the program meets them.
    int lastLimitCount = 0;
    decltype(RLIMIT_AS) lastLimitResource[2] = {};
    struct rlimit lastLimit[2] = {};
    bool dropToUnprivileged = false;
    std::vector<gid_t> groups;  // the supplementary groups of UnprivilegedUser
    int gate = -1, gateWriter = -1;

    ChildPlan(const RunSetup& setup, int in, int out, int err) {
        dropToUnprivileged = setup.unprivileged && runningAsRoot();
        const std::string kivo = !setup.program.empty() ? setup.program
                                 : dropToUnprivileged  ? unprivilegedProgram()
                                                       : std::string(KIVO_BINARY);
        if (setup.honourPermissions && !dropToUnprivileged && runningAsRoot()) {
            // Root overrides file modes; without these capabilities it meets them as any user.
            program = programOnPath("setpriv");
            args = {program, "--bounding-set", "-dac_override,-dac_read_search", "--inh-caps",
                    "-dac_override,-dac_read_search", kivo};
        } else {
            program = kivo;
            args = {kivo};
        }
        args.insert(args.end(), setup.args.begin(), setup.args.end());
        for (const auto& [name, value] : setup.env) env.push_back(name + "=" + value);
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (!setup.dir.empty()) dir = setup.dir.c_str();
        if (!setup.terminal.empty()) terminal = setup.terminal.c_str();
        streams[0] = in;
        streams[1] = out;
        streams[2] = err;
        limitFileSize = setup.fileSizeLimit >= 0;
        ignoreFileSizeSignal = limitFileSize && !setup.fileSizeSignalKept;
        groups = setup.groups;
        if (limitFileSize) fileSize.rlim_cur = fileSize.rlim_max = static_cast<rlim_t>(setup.fileSizeLimit);
        for (auto [resource, bytes] : {std::pair{RLIMIT_STACK, setup.stackLimit},
                                       std::pair{RLIMIT_AS, setup.addressSpaceLimit}}) {
            struct rlimit limit;
            if (bytes < 0 || getrlimit(resource, &limit) != 0) continue;
            limit.rlim_cur = static_cast<rlim_t>(bytes);
            lastLimitResource[lastLimitCount] = resource;
            lastLimit[lastLimitCount++] = limit;
        }
        gate = setup.gate;
        gateWriter = setup.gateWriter;
    }
};

// The child's side, from fork to exec: system calls only, on what the
// parent made. Exit status 125 when the set-up fails, 126 when the working
// directory cannot be entered, 127 when the program cannot be run.
[[noreturn]] void becomeRun(const ChildPlan& plan) {
    // A run starts as from a shell: no signal blocked or ignored (the tests
    // may ignore SIGPIPE), except SIGXFSZ under a file-size limit unless the
    // setup keeps it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        action.sa_handler = number == SIGXFSZ && plan.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL;
        sigaction(number, &action, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP and reserved numbers
    }
    int terminal = -1;
    if (plan.terminal) {
        // Opened by a session leader without O_NOCTTY, it becomes the controlling terminal.
        if (setsid() < 0) _exit(125);
        terminal = open(plan.terminal, O_RDWR | O_CLOEXEC);
        if (terminal < 0) _exit(125);
    }
    // Every source is first moved above the standard numbers, so that no
    // dup2 onto 0, 1 or 2 closes a source still to come; dup2 clears
    // close-on-exec on its copy.
    int sources[3];
    for (int k = 0; k < 3; ++k) {
        sources[k] = -1;
        if (plan.streams[k] == ClosedStream) continue;
        sources[k] = fcntl(plan.streams[k] == TerminalStream ? terminal : plan.streams[k], F_DUPFD_CLOEXEC, 3);
        if (sources[k] < 0) _exit(125);
    }
    for (int target = 0; target < 3; ++target) {
        if (sources[target] < 0)
            close(target);
        else if (dup2(sources[target], target) != target)
            _exit(125);
    }
    if (plan.limitFileSize && setrlimit(RLIMIT_FSIZE, &plan.fileSize) != 0) _exit(125);
    if (plan.dropToUnprivileged && (setgroups(plan.groups.size(), plan.groups.data()) != 0 ||
                                    setgid(UnprivilegedGroup) != 0 || setuid(UnprivilegedUser) != 0))
        _exit(125);
    if (plan.dir && chdir(plan.dir) != 0) _exit(126);
    if (plan.gate >= 0) {
        if (plan.gateWriter >= 0) close(plan.gateWriter);
        char byte;
        for (;;) {
            ssize_t got = read(plan.gate, &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR)) break;
        }
    }
    // Descriptors that code outside the runner opened without close-on-exec
    // stay with the tests.
    close_range(3, ~0U, 0);
    for (int k = 0; k < plan.lastLimitCount; ++k)
        if (setrlimit(plan.lastLimitResource[k], &plan.lastLimit[k]) != 0) _exit(124);
    execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    _exit(127);
}

}  // namespace

const std::string& unprivilegedProgram() {
    static const UnprivilegedCopy copy;
    return copy.program;
}

std::string describe(const Outcome& outcome) {
    std::string text = "status " + std::to_string(outcome.status);
    if (outcome.hung) text += " (hung, killed)";
    if (outcome.signal) text += " (signal " + std::to_string(outcome.signal) + ")";
    std::string err = outcome.err.substr(0, 400);
    return text + ", stderr: " + err;
}

Collector::Collector(int outFd, int errFd)
    : reader([this, outFd, errFd] {
          pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
          int open = (outFd >= 0) + (errFd >= 0);
          char buffer[65536];
          while (open > 0) {
              if (poll(fds, 2, -1) < 0) continue;
              for (int k = 0; k < 2; ++k) {
                  if (fds[k].fd < 0 || !fds[k].revents) continue;
                  ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
                  if (got > 0) {
                      (k == 0 ? out : err).append(buffer, static_cast<size_t>(got));
                  } else if (got == 0 || errno != EINTR) {
                      close(fds[k].fd);
                      fds[k].fd = -1;
                      --open;
                  }
              }
          }
      }) {}

Collector::~Collector() {
    if (reader.joinable()) reader.join();
}

Running::Running(Running&& other) noexcept : pid(std::exchange(other.pid, -1)), output(std::move(other.output)) {}

Running& Running::operator=(Running&& other) noexcept {
    std::swap(pid, other.pid);
    std::swap(output, other.output);
    return *this;
}

Running::~Running() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        removeFaketimeFilesOf(pid);
    }
}

bool Running::ended() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

Running startRun(const RunSetup& setup) {
    removeStaleFaketimeFiles();
    // Every descriptor closes at exec, so that no run started meanwhile from
    // another thread holds this run's pipes past its own start.
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, in = -1;
    auto closeAll = [&] {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], setup.in == -1 ? in : -1})
            if (fd >= 0) close(fd);
    };
    pid_t child = -1;
    try {
        if ((setup.out == -1 && pipe2(outPipe, O_CLOEXEC) != 0) || (setup.err == -1 && pipe2(errPipe, O_CLOEXEC) != 0))
            throw std::runtime_error("pipe failed");
        in = setup.in == -1 ? inputFile(setup.input) : setup.in;
        const ChildPlan plan(setup, in, setup.out == -1 ? outPipe[1] : setup.out,
                             setup.err == -1 ? errPipe[1] : setup.err);
        child = fork();
        if (child == 0) becomeRun(plan);
        if (child < 0) throw std::runtime_error("fork failed");
    } catch (...) {
        closeAll();
        throw;
    }
    if (setup.in == -1) close(in);
    for (int fd : {outPipe[1], errPipe[1]})
        if (fd >= 0) close(fd);
    Running running;
    running.pid = child;
    running.output = std::make_unique<Collector>(outPipe[0], errPipe[0]);
    return running;
}

std::vector<Outcome> finishAll(std::vector<Running>& runs, std::chrono::milliseconds limit) {
    std::vector<Outcome> outcomes(runs.size());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (size_t i = 0; i < runs.size(); ++i) {
        int status = 0;
        for (;;) {
            if (waitpid(runs[i].pid, &status, WNOHANG) == runs[i].pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(runs[i].pid, SIGKILL);
                outcomes[i].hung = true;
                waitpid(runs[i].pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        removeFaketimeFilesOf(runs[i].pid);
        runs[i].pid = -1;
        if (WIFEXITED(status)) {
            outcomes[i].status = WEXITSTATUS(status);
        } else {
            outcomes[i].signal = WTERMSIG(status);
            outcomes[i].status = 128 + outcomes[i].signal;
        }
        runs[i].output->reader.join();  // the pipes reach their end with the process
        outcomes[i].out = std::move(runs[i].output->out);
        outcomes[i].err = std::move(runs[i].output->err);
    }
    return outcomes;
}

Outcome finish(Running& running, std::chrono::milliseconds limit) {
    std::vector<Running> one;
    one.push_back(std::move(running));
    return finishAll(one, limit).front();
}

RunResult runKivoBinary(const Command& command) {
    Running running = startRun(setupOf(command));
    Outcome outcome = finish(running);
    return RunResult{outcome.status, std::move(outcome.out), std::move(outcome.err)};
}

}  // namespace kivo::test
