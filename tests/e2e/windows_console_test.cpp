// The console of the Windows build, which Wine shows where Linux has nothing to show:
// the system's reasons in the user's language reach standard error in characters the
// console shows, and a call that is slow is named while it goes on.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PortReport.h"
#include "PtyPort.h"
#include "StdoutCapture.h"
#include "TempDir.h"
#include "TerminalProcess.h"
#include "TestPaths.h"

namespace {

class WindowsConsole : public testing::Test {
protected:
    void SetUp() override {
        if (!testsWindowsPrograms()) GTEST_SKIP() << "the console of the Windows build";
    }
};

// Wine takes the language of its messages from LC_ALL, and the encoding of the terminal
// from the Linux locale of that name, which the test compiles into a folder of its own
// from the sources of Debian's locales (nothing of the machine's changes). Empty when it
// cannot: the test is then skipped.
std::vector<std::string> localeEnv(const TempDir& folder, const std::string& language) {
    const std::string locale = language + ".UTF-8";
    const std::string make =
        "localedef -i " + language + " -f UTF-8 '" + folder.file(locale) + "' >/dev/null 2>&1";
    if (system(make.c_str()) != 0) return {};
    return {"LOCPATH=" + folder.path(), "LC_ALL=" + locale, "LANG=" + locale};
}

#define SKIP_WITHOUT(env, language) \
    if ((env).empty()) GTEST_SKIP() << "no locale " << (language) << " to compile (Debian's locales)"

struct SystemText {
    unsigned codePage = 0;
    std::u16string text;  // as FormatMessageW gives it, without its line end
};

// What console-driver says the system's text for error is, and which code page a file or
// a pipe gets, in that locale.
SystemText systemText(const std::vector<std::string>& env, int error) {
    TerminalProcess driver({binPath("console-driver"), "message", std::to_string(error)}, {env, false, ""});
    EXPECT_TRUE(driver.waitForExit(60000));
    SystemText result;
    const std::string& out = driver.output();
    const size_t cp = out.find("cp=");
    const size_t text = out.find(" text=");
    if (cp == std::string::npos || text == std::string::npos) {
        ADD_FAILURE() << out;
        return result;
    }
    result.codePage = static_cast<unsigned>(strtoul(out.c_str() + cp + 3, nullptr, 10));
    for (size_t at = text + 6; at + 4 <= out.size() && isxdigit(static_cast<unsigned char>(out[at])); at += 4)
        result.text.push_back(static_cast<char16_t>(strtoul(out.substr(at, 4).c_str(), nullptr, 16)));
    while (!result.text.empty() && (result.text.back() == u'\n' || result.text.back() == u'\r' || result.text.back() == u' '))
        result.text.pop_back();
    return result;
}

bool isAscii(const std::u16string& text) {
    for (const char16_t c : text)
        if (c > 0x7F) return false;
    return true;
}

// text in Windows code page codePage, as glibc's iconv names it.
std::string inCodePage(const std::u16string& text, unsigned codePage) {
    const std::string name = codePage == 65001                                          ? std::string("UTF-8")
                             : codePage == 437 || codePage == 850 || codePage == 866 ? "IBM" + std::to_string(codePage)
                                                                                     : "CP" + std::to_string(codePage);
    iconv_t convert = iconv_open(name.c_str(), "UTF-16LE");
    if (convert == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv knows no " << name;
        return "";
    }
    std::string in(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    std::string out(in.size() * 2 + 16, '\0');
    char* inPtr = &in[0];
    size_t inLeft = in.size();
    char* outPtr = &out[0];
    size_t outLeft = out.size();
    const size_t done = iconv(convert, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(convert);
    EXPECT_NE(done, static_cast<size_t>(-1)) << "a character the code page has not";
    out.resize(out.size() - outLeft);
    return out;
}

// A reason in French, German or Russian reaches a file or a pipe in the console's code
// page (the OEM one of the language: 850, 850, 866), not in the ANSI one FormatMessageA
// gives (1252, 1252, 1251), in which the console would show other characters.
TEST_F(WindowsConsole, SystemMessagesGoOutInTheConsolesCodePage) {
    const struct {
        const char* language;
        int error;
        unsigned codePage;
    } cases[] = {
        {"fr_FR", 87, 850},  // ERROR_INVALID_PARAMETER: "Paramètre non valide."
        {"de_DE", 87, 850},  // "Ungültiger Parameter."
        {"ru_RU", 5, 866},   // ERROR_ACCESS_DENIED: "Доступ запрещён."
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        TempDir locales("kestrane-locale");
        const std::vector<std::string> env = localeEnv(locales, c.language);
        SKIP_WITHOUT(env, c.language);
        const SystemText system = systemText(env, c.error);
        if (isAscii(system.text)) GTEST_SKIP() << "this Wine has no messages in " << c.language;
        EXPECT_EQ(system.codePage, c.codePage);
        TerminalProcess driver({binPath("console-driver"), "message", std::to_string(c.error)}, {env, false, ""});
        ASSERT_TRUE(driver.waitForExit(60000));
        EXPECT_EQ(driver.exitStatus(), 0);
        EXPECT_EQ(driver.errors(), inCodePage(system.text, system.codePage) + "\n");
    }
}

// The tool's own reason for a port that cannot be opened, on a Russian Windows.
TEST_F(WindowsConsole, TheToolsReasonsOnARussianWindows) {
    TempDir locales("kestrane-locale");
    std::vector<std::string> env = localeEnv(locales, "ru_RU");
    SKIP_WITHOUT(env, "ru_RU");
    const SystemText system = systemText(env, 2);  // ERROR_FILE_NOT_FOUND: "Файл не найден."
    if (isAscii(system.text)) GTEST_SKIP() << "this Wine has no messages in Russian";
    PortDir ports;
    env.push_back(ports.envEntry());
    TerminalProcess tool({binPath("KestraneFwUpgrade")}, {env, true, ""});
    ASSERT_TRUE(tool.waitForOutput("Enter the COM port number : ", 60000)) << visible(tool.output());
    tool.type("7\r");
    ASSERT_TRUE(tool.waitForOutput("Press any key to exit", 30000)) << visible(tool.output());
    ASSERT_TRUE(tool.pressKeyUntilExit("x"));
    EXPECT_EQ(tool.exitStatus(), 255);
    EXPECT_EQ(tool.errors(), portReport::noPortFound(ports) + " -- \\\\.\\COM7: " +
                                 inCodePage(system.text, system.codePage) +
                                 " Is the adapter plugged in, and is COM7 its number?\n");
}

// To a console the text goes as wide characters, which the console shows whatever its
// code page: Wine's console writes them to the terminal in the terminal's own encoding,
// here UTF-8. (Written as bytes in the ANSI code page, they would be read back in the
// console's OEM one and come out as other letters.)
TEST_F(WindowsConsole, ToAConsoleTheTextGoesAsWideCharacters) {
    const struct {
        const char* language;
        int error;
    } cases[] = {{"fr_FR", 87}, {"ru_RU", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        TempDir locales("kestrane-locale");
        const std::vector<std::string> env = localeEnv(locales, c.language);
        SKIP_WITHOUT(env, c.language);
        const SystemText system = systemText(env, c.error);
        if (isAscii(system.text)) GTEST_SKIP() << "this Wine has no messages in " << c.language;
        // Standard error on the terminal, where Wine gives the program a console.
        TerminalProcess driver({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&0", binPath("console-driver"), "message",
                                std::to_string(c.error)},
                               {env, true, ""});
        ASSERT_TRUE(driver.waitForExit(60000));
        EXPECT_EQ(driver.exitStatus(), 0);
        const std::string shown = inCodePage(system.text, 65001);
        EXPECT_NE(driver.terminal().find(shown), std::string::npos) << shown << " in " << visible(driver.terminal());
    }
}

// A port that takes long to open is named while the open goes on. Wine opens a device in
// its server, which serves every thread of the program: an open that stalls there stalls
// the notice too, so the notice is shown around a slow call of the program's own.
TEST_F(WindowsConsole, ANoticeComesWhileASlowCallGoesOn) {
    const struct {
        int ms;
        const char* expected;
    } cases[] = {
        {1600, "during=1 after=1\n"},  // a second passed while the call went on
        {200, "during=0 after=0\n"},   // a quick call: no word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        TempDir dir("kestrane-notice");
        TerminalProcess driver({binPath("console-driver"), "slow", std::to_string(c.ms)},
                               {{"KESTRANE_NOTICE_FILE=notice.txt"}, false, dir.path()});
        ASSERT_TRUE(driver.waitForExit(60000));
        EXPECT_EQ(driver.exitStatus(), 0) << driver.errors();
        EXPECT_EQ(driver.output(), c.expected);
    }
}

}  // namespace
