// The source's version as every build reads it (cmake/BuildVersion.cmake): git describe
// with a fixed abbreviation, "-dirty" for changes not committed, the numbers of a version
// tag for the Windows file version, "unknown" outside a git tree; and a header that is
// rewritten only when its text changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DefinedValue.h"
#include "TempDir.h"

namespace {

struct BuildVersion {
    std::string version;
    std::string numbers;
    std::string modified;
};

class BuildVersionScript : public testing::Test {
protected:
    // Runs a shell command in the repository; its standard output, trimmed.
    std::string inRepo(const std::string& command) {
        const std::string full = "cd '" + repo_.path() +
                                 "' && GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t "
                                 "GIT_COMMITTER_EMAIL=t@t GIT_CONFIG_NOSYSTEM=1 HOME='" +
                                 repo_.path() + "' " + command + " 2>/dev/null";
        std::string out;
        if (FILE* const pipe = popen(full.c_str(), "r")) {
            char chunk[256];
            while (fgets(chunk, sizeof chunk, pipe)) out += chunk;
            EXPECT_EQ(pclose(pipe), 0) << command;
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    void commit(const std::string& text) {
        inRepo("printf '%s\\n' '" + text + "' >file.txt && git add file.txt && git commit -q -m '" + text + "'");
    }

    std::string headerPath() const { return output_.file("BuildVersion.h"); }

    BuildVersion read(const std::string& sourceDir) {
        const std::string command = "cmake '-DSOURCE_DIR=" + sourceDir + "' '-DOUTPUT=" + headerPath() + "' -P '" +
                                    KESTRANE_SOURCE_DIR "/cmake/BuildVersion.cmake'";
        EXPECT_EQ(system(command.c_str()), 0);
        const std::string text = fileContents(headerPath());
        return {definedValue(text, "KESTRANE_TOOL_VERSION"), definedValue(text, "KESTRANE_TOOL_VERSION_NUMBERS"),
                definedValue(text, "KESTRANE_TOOL_VERSION_MODIFIED")};
    }

    TempDir repo_{"kestrane-version-repo"};
    TempDir output_{"kestrane-version-out"};
};

TEST_F(BuildVersionScript, DescribesTheCommitTheTagAndChangesNotCommitted) {
    inRepo("git init -q .");
    commit("first");
    const std::string first = inRepo("git rev-parse --short=12 HEAD");
    ASSERT_EQ(first.size(), 12u);

    const struct {
        const char* step;  // shell command run before reading
        std::string version;
        const char* numbers;
        const char* modified;
    } cases[] = {
        {"true", first, "0,0,0,0", "0"},
        {"echo changed >file.txt", first + "-dirty", "0,0,0,0", "1"},
        {"git checkout -q file.txt && echo untracked >new.txt", first, "0,0,0,0", "0"},
        {"git tag v7.1", "v7.1", "7,1,0,0", "0"},
        {"git tag -d v7.1 >/dev/null && git tag release-one", "release-one", "0,0,0,0", "0"},
        {"git tag -d release-one >/dev/null && git tag v1.70000.0", "v1.70000.0", "0,0,0,0", "0"},
        {"git tag -d v1.70000.0 >/dev/null && git tag -a v2.3.4 -m v2.3.4", "v2.3.4", "2,3,4,0", "0"},
        {"echo changed >file.txt", "v2.3.4-dirty", "2,3,4,0", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        inRepo(c.step);
        const BuildVersion seen = read(repo_.path());
        EXPECT_EQ(seen.version, "\"" + c.version + "\"");
        EXPECT_EQ(seen.numbers, c.numbers);
        EXPECT_EQ(seen.modified, c.modified);
    }

    // Commits after the tag count in the fourth number.
    inRepo("git checkout -q file.txt");
    commit("second");
    commit("third");
    const std::string third = inRepo("git rev-parse --short=12 HEAD");
    const BuildVersion seen = read(repo_.path());
    EXPECT_EQ(seen.version, "\"v2.3.4-2-g" + third + "\"");
    EXPECT_EQ(seen.numbers, "2,3,4,2");
}

TEST_F(BuildVersionScript, OutsideAGitTreeTheVersionIsUnknown) {
    const BuildVersion seen = read(repo_.path());
    EXPECT_EQ(seen.version, "\"unknown\"");
    EXPECT_EQ(seen.numbers, "0,0,0,0");
    EXPECT_EQ(seen.modified, "0");
}

// A build of an unchanged tree must compile nothing again: the header keeps its time.
TEST_F(BuildVersionScript, AnUnchangedVersionLeavesTheHeaderAlone) {
    inRepo("git init -q .");
    commit("first");
    read(repo_.path());
    // Back-date the header, so that a rewrite shows even within the same second.
    inRepo("touch -d @978307200 '" + headerPath() + "'");
    read(repo_.path());
    struct stat after {};
    ASSERT_EQ(stat(headerPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, 978307200) << "rewritten although nothing changed";
    commit("second");
    read(repo_.path());
    ASSERT_EQ(stat(headerPath().c_str(), &after), 0);
    EXPECT_NE(after.st_mtime, 978307200) << "a new commit rewrites it";
}

}  // namespace
