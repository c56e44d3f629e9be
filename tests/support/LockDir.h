// The UUCP lock directory of the tests: a directory of this test process's own, which
// KESTRANE_LOCK_DIR names to the code under test and to every program the test starts,
// so that no test ever writes or reads the machine's /run/lock.
#ifndef KESTRANE_LOCK_DIR_H
#define KESTRANE_LOCK_DIR_H

#include <string>

// Made (mode 1777, as /run/lock) and put into the environment on the first call; removed
// with its contents when the process that made it ends.
const std::string& testLockDir();

// The lock file of the device that path leads to: LCK.. and the device's name.
std::string testLockFileOf(const std::string& path);

#endif
