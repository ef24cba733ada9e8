// Preloaded into a run: fsync, once the run is in it, waits for the test. On
// entering, it creates the file KIVO_FSYNC_MARK; it then waits until the file
// KIVO_FSYNC_RELEASE exists (a minute at most) before syncing, so that a test
// can act while a rewrite is in the middle of its sync. Without the two
// variables fsync is left as it is.
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int fsync(int fd) {
    const char* mark = std::getenv("KIVO_FSYNC_MARK");
    const char* release = std::getenv("KIVO_FSYNC_RELEASE");
    if (mark && release) {
        const int saved = errno;
        const int made = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (made >= 0) close(made);
        struct timespec step{0, 1'000'000};
        for (int waited = 0; waited < 60'000 && access(release, F_OK) != 0; ++waited) nanosleep(&step, nullptr);
        errno = saved;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}
