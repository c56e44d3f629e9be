/*
 * Creates one lock directory per process lazily, through a function-local static that the runtime
 * destroys at normal exit, which removes the directory.
 */
#include "LockDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace {

struct LockDir {
    std::string path;
    pid_t owner = 0;
    LockDir() {
        char pattern[] = "/tmp/kestrane-locks-XXXXXX";
        if (!mkdtemp(pattern)) abort();
        path = pattern;
        // mkdtemp creates the directory with mode 0700; chmod widens it afterwards.
        chmod(path.c_str(), 01777);
        owner = getpid();
        setenv("KESTRANE_LOCK_DIR", path.c_str(), 1);
    }
    ~LockDir() {
        // A child forked from the test that ends through exit() leaves it to the test.
        if (getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& testLockDir() {
    static const LockDir dir;
    return dir.path;
}

std::string testLockFileOf(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return "";
    const std::string device = resolved;
    // The lock name uses the resolved device's last path component: a link to /dev/pts/3 gives
    // "LCK..3". A path that does not resolve gives "".
    return testLockDir() + "/LCK.." + device.substr(device.rfind('/') + 1);
}
