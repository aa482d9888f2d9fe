// The exclusive hold of one run (or one sweep) on its output folder: two
// runs writing the same files would leave a mix of both.
#pragma once

#include <string>

namespace slurrysim::app {

// The lock file a run keeps in its folder while it runs; it is no file of
// the run and does not make the folder "used".
inline constexpr const char* kLockFileName = ".slurrysim.lock";

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the folder (which must exist) without waiting. False with `why`
    // when another process holds it, naming that process, or when the lock
    // file cannot be made. A forked child shares the hold: the folder stays
    // taken while any of them lives.
    bool acquire(const std::string& dir, std::string& why);
    // Removes the lock file and lets go; nothing when not held.
    void release();

    // What the last refusal of acquire or take_output_folder was, as data
    // for a program that asks (`run --events`): "folder_in_use" (another
    // process holds it), "not_a_lock_file" (the name of the lock leads to
    // something else, left untouched), "folder_unusable" (no folder, or no
    // lock file, can be made there) or, set by a run that refuses a used
    // folder without --force, "folder_not_empty"; "" when none.
    const char* refusal() const { return refusal_; }
    void set_refusal(const char* what) { refusal_ = what; }

private:
    int fd_ = -1;
    std::string path_;
    const char* refusal_ = "";
};

// Makes the output folder of a run, a sweep or a calibration (and `inner`
// inside it, when given) and takes it with `lock`. Returns "" when the folder
// is ours, else the error line: a path that is no folder, a folder that
// cannot be made, or one that another process holds.
std::string take_output_folder(const std::string& dir, FolderLock& lock, const std::string& inner = "");

// True when a run (or a sweep, or a server's delete) holds the folder now,
// whichever process it is; `holder` receives its process number when the
// lock file tells it ("" else). Looks without waiting and takes no hold a
// run starting at that moment would be refused by.
bool folder_is_held(const std::string& dir, std::string* holder = nullptr);

// True when the folder holds nothing but possibly a lock file.
bool folder_is_unused(const std::string& dir);

}  // namespace slurrysim::app
