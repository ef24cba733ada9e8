/*
 * Replaces files in fresh temporary directories and judges each outcome from outside: by the
 * content read back, by the error and step returned, and in most cases by the names left in the
 * folder, where a forgotten temporary would show. Replacement is used directly where the pieces or
 * the end of the object matter; the other cases go through replaceFile. The refusals also check
 * that what stood at the path is still there.
 */
#include "store/replace.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "support/harness.h"

namespace kivo {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

namespace fs = std::filesystem;

// The iterator leaves out only "." and "..", so a temporary whose name begins with a dot is seen
// too. A set makes the comparison independent of the order in which the directory gives its
// entries.
std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// lstat does not follow a link, so the status is that of the very thing at path. When it fails,
// the failure is recorded and the zeroed status returned.
struct stat statusOf(const std::string& path) {
    struct stat status{};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

TEST(Replacement, NewContentInPieces) {
    TempDir dir;
    const std::string path = dir.file("cal.ics");
    writeFile(path, "old\n");
    {
        // The scope ends before the folder is listed, so that the names show the state after the
        // destructor as well as after finish.
        Replacement file(path);
        EXPECT_TRUE(file.write("first "));
        EXPECT_TRUE(file.write("second\n"));
        const ReplaceResult result = file.finish();
        EXPECT_TRUE(result);
        EXPECT_EQ(result.step, ReplaceStep::None);
    }
    EXPECT_EQ(readFile(path), "first second\n");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"cal.ics"});
}

TEST(Replacement, UnfinishedLeavesOldFileAndNoTemporary) {
    TempDir dir;
    const std::string path = dir.file("kivo.dat");
    writeFile(path, "old\n");
    {
        // Leaving the scope without finish is the case under test: the destructor has to remove
        // the temporary, and "half" must not reach the file.
        Replacement file(path);
        file.write("half");
    }
    EXPECT_EQ(readFile(path), "old\n");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"kivo.dat"});
}

TEST(Replacement, StaleTemporariesGoOnlyWhenAsked) {
    TempDir dir;
    const std::string path = dir.file("kivo.dat");
    writeFile(path, "");
    // Shaped as a temporary of kivo.dat: a dot, the file's name, ".new-" and six characters. The
    // second replacement below has to recognise it by its name alone.
    writeFile(dir.file(".kivo.dat.new-a1B2c3"), "half");
    EXPECT_TRUE(replaceFile(path, "one\n"));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"kivo.dat", ".kivo.dat.new-a1B2c3"}));
    EXPECT_TRUE(replaceFile(path, "two\n", ReplaceOptions{.syncDirectory = false, .removeStale = true}));
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"kivo.dat"});
    EXPECT_EQ(readFile(path), "two\n");
}

// A file of another owner and group, with the set-group bit: root gives the
// new file all three, the bit surviving the change of owner.
TEST(Replacement, KeepsOwnerGroupAndModeOfAnotherUsersFile) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "only root can give a file to another owner";
    TempDir dir;
    const std::string path = dir.file("kivo.dat");
    writeFile(path, "old\n");
    ASSERT_EQ(chown(path.c_str(), test::UnprivilegedUser, test::UnprivilegedGroup), 0);
    // The mode is set after the owner, because a change of owner can clear the set-group bit; in
    // the other order the file might start without it.
    ASSERT_EQ(chmod(path.c_str(), 02750), 0);
    const ino_t before = statusOf(path).st_ino;
    EXPECT_TRUE(replaceFile(path, "new\n"));
    const struct stat after = statusOf(path);
    // The old file exists until the rename, so a temporary beside it cannot have its inode number.
    // An equal number would mean that the old file was overwritten.
    EXPECT_NE(after.st_ino, before) << "written in place";
    EXPECT_EQ(after.st_uid, test::UnprivilegedUser);
    EXPECT_EQ(after.st_gid, test::UnprivilegedGroup);
    // The mask drops the file type and keeps the permissions with the set-user, set-group and
    // sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 02750u);
    EXPECT_EQ(readFile(path), "new\n");
}

TEST(Replacement, FollowsLinkAndKeepsIt) {
    TempDir dir;
    fs::create_directory(dir.file("store"));
    writeFile(dir.file("store/real.dat"), "old\n");
    // 0604 is an unusual mode, neither 0600 nor 0644, so finding it afterwards shows that it was
    // taken from the old file.
    chmod(dir.file("store/real.dat").c_str(), 0604);
    // The target is relative to the link's folder, so the replacement must resolve it there and
    // not against the working directory.
    fs::create_symlink("store/real.dat", dir.file("kivo.dat"));
    EXPECT_TRUE(replaceFile(dir.file("kivo.dat"), "new\n"));
    EXPECT_TRUE(fs::is_symlink(dir.file("kivo.dat")));
    EXPECT_EQ(readFile(dir.file("store/real.dat")), "new\n");
    EXPECT_EQ(statusOf(dir.file("store/real.dat")).st_mode & 07777, 0604u);
    EXPECT_EQ(namesIn(dir.file("store")), std::set<std::string>{"real.dat"});
}

TEST(Replacement, StateFileRefusesLink) {
    TempDir dir;
    writeFile(dir.file("elsewhere"), "theirs\n");
    fs::create_symlink("elsewhere", dir.file("state"));
    // Step Target below means that the refusal comes before a temporary is made; the final list of
    // names confirms it.
    const ReplaceResult result = replaceFile(dir.file("state"), "mine\n", ReplaceOptions{.followLink = false});
    EXPECT_EQ(result.error, ELOOP);
    EXPECT_EQ(result.step, ReplaceStep::Target);
    EXPECT_TRUE(fs::is_symlink(dir.file("state")));
    EXPECT_EQ(readFile(dir.file("elsewhere")), "theirs\n");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"elsewhere", "state"}));
}

// A path that names no regular file is never renamed over: a device node
// replaced by a file would be gone for every program of the system.
TEST(Replacement, RefusesWhatIsNoRegularFile) {
    struct Row {
        const char* name;
        std::function<bool(const std::string&)> make;  // false: cannot be made here
        int error;
    };
    const Row rows[] = {
        {"character device", [](const std::string& at) { return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         EINVAL},
        {"FIFO", [](const std::string& at) { return mkfifo(at.c_str(), 0666) == 0; }, EINVAL},
        {"socket",
         [](const std::string& at) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path is a fixed array that must also hold the ending NUL, so a path of exactly
             // its size is already too long for the strcpy.
             if (at.size() >= sizeof address.sun_path) return false;
             std::strcpy(address.sun_path, at.c_str());
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             // Closing the descriptor does not remove the name that bind made, so the socket is
             // still at the path when the replacement runs.
             close(fd);
             return bound;
         },
         EINVAL},
        {"folder", [](const std::string& at) { return mkdir(at.c_str(), 0777) == 0; }, EISDIR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir.file("kivo.dat");
        if (!row.make(path)) continue;  // a device node needs root
        const struct stat before = statusOf(path);
        const ReplaceResult result = replaceFile(path, "text\n");
        EXPECT_EQ(result.error, row.error) << std::strerror(result.error);
        EXPECT_EQ(result.step, ReplaceStep::Target);
        const struct stat after = statusOf(path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        // st_mode is compared whole, the file type included, so neither another kind of file nor
        // changed permissions would pass.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"kivo.dat"});
    }
}

TEST(Replacement, MissingFolderSaysWhy) {
    TempDir dir;
    const ReplaceResult result = replaceFile(dir.file("nowhere/kivo.dat"), "text\n");
    EXPECT_EQ(result.error, ENOENT);
    // The step is Create, not Target: a path with nothing there yet is allowed, so the missing
    // folder shows only when the temporary is made in it.
    EXPECT_EQ(result.step, ReplaceStep::Create);
}

}  // namespace
}  // namespace kivo
