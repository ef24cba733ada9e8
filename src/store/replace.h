// The one safe way to write a file: the new content goes to a temporary
// beside the file, is synced and renamed over it, so that a reader finds the
// old file or the new one and never a part. The file keeps its mode, owner
// and group; a symbolic link to it is followed and stays a link. On any
// failure the old file stays whole and the temporary goes.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// What the caller asks of one replacement.
struct ReplaceOptions {
    // Syncs the directory after the rename, so that the new name itself
    // survives a crash; a caller that renames many files syncs it once itself.
    bool syncDirectory = true;
    // Removes the temporaries an earlier replacement of the same file left
    // when it was killed. Only for a caller holding a lock that keeps every
    // other writer of the file away: without it they may be another's.
    bool removeStale = false;
    // Follows a symbolic link at the path and rewrites its target, the link
    // staying (the data file). False for a file of the program's own state:
    // a link there is refused (ELOOP), as O_NOFOLLOW refuses it.
    bool followLink = true;
    // The mode, owner and group the new file takes instead of those of the
    // file it replaces: a copy that stands in for another file takes its.
    const struct stat* keptFrom = nullptr;
    // The file's owner may always replace it (the data file): one of the
    // user's own that is read-only is replaced all the same, the new file
    // writable by its owner; and where its group is not one the owner may
    // give, the new file has the owner's group instead, with the group's
    // permission bits cleared so that no one gains access, and the result
    // says so.
    bool ownerMayReplace = false;
};

// The step of a replacement that failed: following the path to its file (or
// the file is no regular file the user may write), making the temporary,
// giving it the file's owner and group, writing it, syncing and renaming it,
// or, for a rewrite that keeps one, keeping the old file as its backup.
enum class ReplaceStep : uint8_t { None, Target, Create, Owner, Write, Rename, Backup };

// How a replacement ended. error is 0 when the file was replaced, else the
// errno of the failed step (ENOSPC, EACCES, EFBIG, EPERM, ...), for the
// caller to word with strerror; EISDIR or EINVAL for a path that names a
// folder or another kind of file (a device, a FIFO, a socket).
struct ReplaceResult {
    int error = 0;
    ReplaceStep step = ReplaceStep::None;
    // ownerMayReplace: the file could not keep its group; the group it had,
    // and the one it has now.
    bool groupChanged = false;
    gid_t groupLost = 0;
    gid_t groupNow = 0;
    explicit operator bool() const { return error == 0; }
};

// One replacement of the file at path, its content given in pieces. Storage
// running out throws std::bad_alloc; the temporary is removed as the object
// goes. While the temporary exists the signals that end a process by default
// (an interrupt, a hangup, a termination, a timer) are held back, so that one
// arriving meanwhile (during a slow fsync, say) takes effect once the
// replacement is complete or its temporary removed.
class Replacement {
public:
    // Follows path to the file it names (or nothing there yet), removes stale
    // temporaries when asked, and makes the temporary with the file's mode,
    // owner and group. A failure is kept for finish.
    explicit Replacement(const std::string& path, ReplaceOptions options = {});
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Appends bytes to the new content; false once any step has failed.
    bool write(std::string_view bytes);
    // Syncs the temporary and renames it over the file (then syncs the
    // directory when asked); the outcome of the whole replacement. Once.
    ReplaceResult finish();

private:
    bool failed(ReplaceStep step, int error);
    void begin(const std::string& path);
    bool giveOwner(const struct stat& model);
    void holdSignals();

    friend void abandonReplacements();

    ReplaceOptions options_;
    ReplaceResult result_;
    std::string target_;     // the file replaced: a link's target, or path itself
    std::string directory_;  // target_'s folder, found before anything is made in it
    std::string temporary_;  // the temporary's path, once made
    int fd_ = -1;            // the temporary, open for writing
    bool renamed_ = false;
    bool signalsHeld_ = false;
    sigset_t signalsBefore_;
    Replacement* older_ = nullptr;  // the replacement under way before this one, if any
};

// Removes the temporary of every replacement under way, without taking
// storage: for a process that must end at once (storage gone even for an
// exception), so that it leaves nothing beside the files it was replacing.
void abandonReplacements();

// The whole new content at once.
ReplaceResult replaceFile(const std::string& path, std::string_view bytes, ReplaceOptions options = {});

// The file a replacement writes: the target of a symbolic link, so that the
// link stays; the path itself when nothing is there yet. Empty (errno set)
// when the path cannot be followed. Throws std::bad_alloc when storage runs out.
std::string replacedFile(const std::string& path);
// Removes the temporaries that replacements of file (a path, no link
// followed) left when they were killed. Only for a caller holding a lock that
// keeps every other writer of the file away.
void removeStaleTemporaries(const std::string& file);
// True when name, in the folder of file (a path or a bare name), is a
// temporary a replacement of file makes: one killed on its way leaves it.
bool isTemporaryOf(const std::string& name, const std::string& file);
// name inside directory.
std::string pathIn(const std::string& directory, const std::string& name);
// Makes the directory entries of renames in it durable; a failure changes nothing.
void syncDirectory(const std::string& directory);

// A descriptor closed when it goes.
struct OpenFile {
    int fd;
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
};

}  // namespace kivo
