// The hold of a run on its folder as another process sees it: a folder
// whose lock is held is in use, whoever holds it, and a look at whether it
// is held refuses no run that starts at that moment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "call/folder_lock.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using slurrysim::app::folder_is_held;
using slurrysim::app::FolderLock;

namespace {

TEST(FolderLock, AFolderIsHeldWhileARunHoldsItAndALookRefusesNoRun) {
    slurrysim::support::ScratchDir dir("slurrysim-lock-");
    const std::string d = dir.path().string();
    std::string holder = "?";
    EXPECT_FALSE(folder_is_held(d, &holder));
    EXPECT_EQ(holder, "");
    {
        FolderLock run;
        std::string why;
        ASSERT_TRUE(run.acquire(d, why)) << why;
        EXPECT_TRUE(folder_is_held(d, &holder));
        EXPECT_EQ(holder, std::to_string(::getpid()));
        FolderLock second;
        EXPECT_FALSE(second.acquire(d, why));
        EXPECT_NE(why.find("is in use by another run (process " + holder + ")"), std::string::npos) << why;
    }
    EXPECT_FALSE(folder_is_held(d));
    // A lock file left behind, not held: no run holds the folder.
    std::ofstream(dir.path() / slurrysim::app::kLockFileName) << "12345\n";
    EXPECT_FALSE(folder_is_held(d, &holder));

    // A look takes a shared hold for an instant; one that lasts 50 ms
    // delays a run that starts meanwhile, never refuses it.
    const int look = ::open((dir.path() / slurrysim::app::kLockFileName).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    ASSERT_EQ(::flock(look, LOCK_SH | LOCK_NB), 0);
    std::thread let_go([look] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(look);
    });
    FolderLock run;
    std::string why;
    EXPECT_TRUE(run.acquire(d, why)) << why;
    let_go.join();
}

}  // namespace
