// The names of the group and the owner of a serial device, read from /etc/group and
// /etc/passwd without the system's name-service modules (the programs are static).
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "AccountNames.h"
#include "TempDir.h"

namespace {

std::string nameIn(const std::string& path, unsigned long id) {
    // The buffer starts filled, so a name reported as found but never written would show up as
    // "untouched".
    char name[64] = "untouched";
    return accountNameIn(path.c_str(), id, name, sizeof name) ? name : "-";
}

TEST(AccountNames, TheEntryWithTheNumberInAFileOfTheFormatOfEtcGroup) {
    TempDir dir;
    const std::string members(3000, 'm');
    const std::string path = dir.file("group");
    // Each line tests a rule: a comment, lines starting with "+" or "-", a number that is not
    // plain, leading blanks, a missing colon at the end, two entries with number 20 where the
    // first one wins, and a last line without its line end.
    std::ofstream(path) << "root:x:0:\n"
                        << "\n"
                        << "# a comment:x:5:\n"
                        << "+nis:x:6:\n"
                        << "-gone:x:7\n"
                        << "odd:x:7a:\n"
                        << "long:x:8:" << members.substr(0, 1014) << "wrong:x:9:" << members << "\n"
                        << "  dialout:x:20:engineer\n"
                        << "dialout2:x:20:\n"
                        << "uucp:x:200\n"
                        << "last:x:1000:";  // no line end
    struct Case {
        unsigned long id;
        const char* name;
    };
    // Number 9 appears only deep inside the long line, so "-" shows that text in the middle of a
    // line is never read as an entry of its own.
    const Case cases[] = {
        {0, "root"},     {5, "-"}, {6, "-"},      {7, "-"},       {8, "long"},         {9, "-"},
        {20, "dialout"}, {2, "-"}, {200, "uucp"}, {1000, "last"}, {4294967295UL, "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(nameIn(path, c.id), c.name) << "number " << c.id;
    EXPECT_EQ(nameIn(dir.file("missing"), 0), "-");
}

TEST(AccountNames, ANameLongerThanTheBufferIsCutAndTheNumberShownWhenNoneHasIt) {
    TempDir dir;
    const std::string path = dir.file("group");
    std::ofstream(path) << std::string(100, 'g') << ":x:30:\n";
    char name[8];
    ASSERT_TRUE(accountNameIn(path.c_str(), 30, name, sizeof name));
    // A buffer of 8 holds 7 characters and the terminating NUL.
    EXPECT_STREQ(name, "ggggggg");
    // Number 31 has no entry, so the call reports false.
    EXPECT_FALSE(accountNameIn(path.c_str(), 31, name, sizeof name));
}

// The system's own look-up, over the same files, is the reference.
TEST(AccountNames, TheSameNamesAsTheSystemGivesForEveryGroupAndUserOfThisMachine) {
    std::vector<gid_t> groups;
    setgrent();
    while (const struct group* const entry = getgrent()) groups.push_back(entry->gr_gid);
    endgrent();
    std::vector<uid_t> users;
    setpwent();
    while (const struct passwd* const entry = getpwent()) users.push_back(entry->pw_uid);
    endpwent();
    ASSERT_FALSE(groups.empty());
    ASSERT_FALSE(users.empty());
    char name[256];
    for (const gid_t gid : groups) {
        groupName(gid, name, sizeof name);
        EXPECT_STREQ(name, getgrgid(gid)->gr_name) << "group " << gid;
    }
    for (const uid_t uid : users) {
        userName(uid, name, sizeof name);
        EXPECT_STREQ(name, getpwuid(uid)->pw_name) << "user " << uid;
    }
    // No such group exists, so the expected text shows that the name falls back to the decimal
    // number.
    groupName(4000000000U, name, sizeof name);
    EXPECT_STREQ(name, "4000000000");
}

}  // namespace
