// The unit simulator on its own, driven from the test as the tool would drive it: a port
// of the port directory, the line speed set with termios2, framed commands, replies read
// until the line is quiet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PtyPort.h"
#include "SimClient.h"
#include "SimUnit.h"
#include "StdoutCapture.h"
#include "TerminalProcess.h"
#include "TestPaths.h"

namespace {

const std::string kHelp = "version\n\r   version <no parameters> {Get the current firmware version}\r\n>>";
const std::string kTxProduct = "Tavrix 6G SDI EXTENDER OVER FIBER TX\r\n>>";
const std::string kRxProduct = "Tavrix 6G SDI EXTENDER OVER FIBER RX\r\n>>";
const int kQuietMs = 100;
// A reply that is expected may come late on a busy machine: its first byte is waited for
// this long. Silence is checked with kQuietMs alone.
const int kFirstByteMs = 10000;

int64_t msNow() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string imageOf(size_t length, uint32_t seed) {
    std::string bytes(length, '\0');
    for (char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 16);
    }
    return bytes;
}

uint32_t checksumOf(const std::string& bytes) {
    uint32_t sum = 0;
    for (const char byte : bytes) sum -= static_cast<unsigned char>(byte);
    return sum;
}

std::string announcement(char kind, const std::string& image) {
    return std::string("%fw -") + kind + " " + std::to_string(checksumOf(image)) + " " + std::to_string(image.size());
}

// The time stamp of the first log line holding text.
int64_t loggedAt(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return -1;
    const size_t lineStart = log.rfind('\n', at);
    return std::stoll(log.substr(lineStart == std::string::npos ? 0 : lineStart + 1));
}

// User and system CPU time of a process so far, in clock ticks.
long long cpuTicksOf(pid_t pid) {
    const std::string stat = fileContents("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long user = 0;
    long long system = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) user = std::stoll(field);
        if (index == 15) system = std::stoll(field);
    }
    return user + system;
}

// What the simulator saved as name, once it is `expected` (it saves an image after its
// verdict has gone out), or as it is after timeoutMs.
std::string savedOnceItIs(const SimUnit& sim, const std::string& name, const std::string& expected,
                          int timeoutMs = 10000) {
    std::string saved = sim.saved(name);
    for (const int64_t end = msNow() + timeoutMs; saved != expected && msNow() < end; saved = sim.saved(name))
        usleep(10000);
    return saved;
}

bool waitUntilGone(const std::string& path, int timeoutMs) {
    for (const int64_t end = msNow() + timeoutMs; msNow() < end; usleep(10000)) {
        if (access(path.c_str(), F_OK) != 0) return true;
    }
    return false;
}

class UnitSim : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& options) {
        sim_ = std::make_unique<SimUnit>(ports_.path(), options);
        ASSERT_TRUE(sim_->ready()) << sim_->startupText();
        client_ = std::make_unique<SimClient>(link());
        ASSERT_TRUE(client_->isOpen());
    }
    std::string link() const { return ports_.path() + "/COM3"; }
    // The reply to command, waited for as for one that is expected to come.
    std::string ask(const std::string& command, uint32_t speed = 9600, int quietMs = kQuietMs) {
        EXPECT_TRUE(client_->setSpeed(speed));
        EXPECT_TRUE(client_->command(command));
        return client_->reply(quietMs, kFirstByteMs);
    }
    // What comes after command within quietMs: for a command the unit must not answer.
    std::string askExpectingSilence(const std::string& command, uint32_t speed = 9600, int quietMs = kQuietMs) {
        EXPECT_TRUE(client_->setSpeed(speed));
        EXPECT_TRUE(client_->command(command));
        return client_->reply(quietMs);
    }
    // An image at 115200 and the unit's reply to it.
    std::string upload(const std::string& image, int quietMs = kQuietMs) {
        EXPECT_TRUE(client_->setSpeed(115200));
        EXPECT_TRUE(client_->write(image));
        return client_->reply(quietMs, kFirstByteMs);
    }

    PortDir ports_;
    std::unique_ptr<SimUnit> sim_;
    std::unique_ptr<SimClient> client_;
};

TEST_F(UnitSim, AnnouncesItselfAndAnswersTheProbeOnlyAtItsOwnRate) {
    start({"--rate", "57600"});
    char target[256] = {};
    ASSERT_GT(readlink(link().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim_->startupText(), std::string("unit-sim: COM3 ") + target + " TX 57600\n");

    for (const uint32_t wrongSpeed : {115200u, 9600u, 4800u}) {
        EXPECT_EQ(askExpectingSilence("%help -c version", wrongSpeed), "") << wrongSpeed;
    }
    const std::string help = ask("%help -c version", 57600);
    EXPECT_EQ(help.size(), 74u);
    EXPECT_EQ(help, kHelp) << visible(help);
    EXPECT_EQ(sim_->events("noise"),
              (std::vector<std::string>{"noise 115200 20", "noise 9600 20", "noise 4800 20"}));
    EXPECT_EQ(sim_->events("recv"), std::vector<std::string>{"recv 57600 %%%help -c version\\n\\r"});
}

TEST_F(UnitSim, IdentifiesItselfAsAskedOnTheCommandLine) {
    struct Case {
        std::vector<std::string> options;
        std::string command;
        std::string reply;
    };
    const Case cases[] = {
        {{}, "%fw -v", "1.0.6 XC7A35 1.6 1\r\n>>"},
        {{}, "%fw -p", kTxProduct},
        {{"--variant", "rx"}, "%fw -p", kRxProduct},
        {{"--variant", "rx"}, "%fw -v", "1.0.6 XC7A35 1.6 1\r\n>>"},
        {{"--version", "2.1.0 XC7A200 3.4 5"}, "%fw -v", "2.1.0 XC7A200 3.4 5\r\n>>"},
        {{"--version", "1\\x00.0\\xff\\r\\n"}, "%fw -v", std::string("1\0.0\xff\r\n\r\n>>", 11)},
        {{"--product", "Other unit\\n\\r"}, "%fw -p", "Other unit\n\r"},
        {{"--fault", "wrong-product"}, "%fw -p", "Tavrix 6G SDI EXTENDER OVER FIBER TX\r\n"},
        {{"--variant", "rx", "--fault", "wrong-product"}, "%fw -p", "Tavrix 6G SDI EXTENDER OVER FIBER RX\r\n"},
        {{}, "%fw -x", ""},
        {{}, "%FW -V", ""},
        {{}, "fw -v ", ""},
    };
    for (const Case& c : cases) {
        PortDir ports;
        SimUnit sim(ports.path(), c.options);
        ASSERT_TRUE(sim.ready()) << sim.startupText();
        SimClient client(ports.path() + "/COM3");
        ASSERT_TRUE(client.command(c.command));
        const std::string reply = client.reply(kQuietMs, c.reply.empty() ? kQuietMs : kFirstByteMs);
        EXPECT_EQ(reply, c.reply) << c.command << " -> " << visible(reply);
    }
}

TEST_F(UnitSim, TakesBothImagesAt115200AndRebootsToItsPromptAtItsOwnRate) {
    start({"--time-divisor", "50", "--version", "1.0.4 XC7A35 1.6 1", "--version-after", "1.0.7 XC7A35 1.6 1"});
    const std::string fpga = imageOf(30000, 1);
    const std::string mcu = imageOf(10241, 2);

    EXPECT_EQ(ask("%fw -v", 9600), "1.0.4 XC7A35 1.6 1\r\n>>");
    EXPECT_EQ(ask(announcement('l', fpga), 9600), "Ready");
    EXPECT_EQ(upload(fpga), "SUCCESS");
    EXPECT_EQ(ask(announcement('h', mcu), 115200), "Ready");
    // The banner comes 10 s (here / 50) after SUCCESS: read as briefly as the tool would.
    EXPECT_EQ(upload(mcu, 30), "SUCCESS");

    // Deaf while it reboots; then the banner and, three quarters into the tool's last read
    // after its countdown, the prompt: 2 x 250 + 46 x 60 + 250 + 250 x 3 / 4 ms after SUCCESS
    // here (the tool's test-time reads last at least 250 ms).
    EXPECT_EQ(askExpectingSilence("%help -c version", 9600, 30), "");
    std::string boot;
    for (int waited = 0; waited < 100 && boot.find("[TX]>>") == std::string::npos; ++waited)
        boot += client_->readFor(100);
    EXPECT_EQ(boot, "\r\nKestrane 6G SDI boot 1.0.6\r\n[TX]>>") << visible(boot);
    EXPECT_EQ(ask("%help -c version", 9600), kHelp);
    EXPECT_EQ(ask("%fw -v", 9600), "1.0.7 XC7A35 1.6 1\r\n>>") << "the new firmware runs after the reboot";

    EXPECT_EQ(sim_->saved("fpga.bin"), fpga);
    EXPECT_EQ(sim_->saved("mcu.bin"), mcu);
    EXPECT_EQ(sim_->saved("announced.txt"),
              "l " + std::to_string(checksumOf(fpga)) + " 30000 30000 " + std::to_string(checksumOf(fpga)) +
                  " SUCCESS\n" + "h " + std::to_string(checksumOf(mcu)) + " 10241 10241 " +
                  std::to_string(checksumOf(mcu)) + " SUCCESS\n");
    EXPECT_EQ(sim_->events("image"),
              (std::vector<std::string>{"image l 115200 30000 " + std::to_string(checksumOf(fpga)) + " SUCCESS",
                                        "image h 115200 10241 " + std::to_string(checksumOf(mcu)) + " SUCCESS"}));
    const std::vector<std::string> received = sim_->events("recv");
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[1].rfind("recv 9600 %%%fw -l ", 0), 0u) << received[1];
    EXPECT_EQ(received[2].rfind("recv 115200 %%%fw -h ", 0), 0u) << received[2];

    const std::string log = sim_->log();
    const int64_t lastSuccess = loggedAt(log.substr(log.find("upload h")), "send 115200 SUCCESS");
    ASSERT_GE(lastSuccess, 0) << log;
    const int64_t banner = loggedAt(log, "send 9600 \\r\\nKestrane");
    const int64_t prompt = loggedAt(log, "send 9600 [TX]>>");
    // Never early; late by as much as a busy machine keeps the unit waiting.
    EXPECT_GE(banner - lastSuccess, 190) << log;
    EXPECT_LT(banner - lastSuccess, 200 + 1000) << log;
    EXPECT_GE(prompt - lastSuccess, 3697 - 10) << log;
    EXPECT_LT(prompt - lastSuccess, 3697 + 1000) << log;
}

TEST_F(UnitSim, ReportsFailureForWrongOrMissingImageBytes) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        uint32_t checksumOffset;
        size_t bytesSent;
        std::string reply;
        std::string verdict;
    };
    const Case cases[] = {
        {"wrong checksum", {}, 1, 4000, "FAILURE", "FAILURE"},
        {"fail-l", {"--fault", "fail-l"}, 0, 4000, "FAILURE", "FAILURE"},
        {"image cut short, abandoned", {}, 0, 3000, "", "FAILURE"},
    };
    for (const Case& c : cases) {
        PortDir ports;
        std::vector<std::string> options = {"--time-divisor", "100"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        SimUnit sim(ports.path(), options);
        ASSERT_TRUE(sim.ready()) << sim.startupText();
        SimClient client(ports.path() + "/COM3");
        const std::string image = imageOf(4000, 3);
        const uint32_t announced = checksumOf(image) + c.checksumOffset;
        ASSERT_TRUE(client.command("%fw -l " + std::to_string(announced) + " 4000"));
        EXPECT_EQ(client.reply(kQuietMs, kFirstByteMs), "Ready") << c.what;
        ASSERT_TRUE(client.setSpeed(115200));
        ASSERT_TRUE(client.write(image.substr(0, c.bytesSent)));
        // An abandoned upload ends after 60 s (here / 100) without a byte.
        EXPECT_EQ(client.reply(800, c.reply.empty() ? 800 : kFirstByteMs), c.reply) << c.what;
        const std::string sent = image.substr(0, c.bytesSent);
        const std::string line = "l " + std::to_string(announced) + " 4000 " + std::to_string(c.bytesSent) + " " +
                                 std::to_string(checksumOf(sent)) + " " + c.verdict + "\n";
        EXPECT_EQ(savedOnceItIs(sim, "announced.txt", line), line) << c.what;
        // A failed upload leaves the unit at its own rate, ready for another try.
        ASSERT_TRUE(client.setSpeed(9600));
        ASSERT_TRUE(client.command("%help -c version"));
        EXPECT_EQ(client.reply(kQuietMs, kFirstByteMs), kHelp) << c.what;
    }
}

TEST_F(UnitSim, ReadiesOnlyForWellFormedAnnouncements) {
    start({});
    for (const char* malformed : {"%fw -l", "%fw -l 12", "%fw -l x 4", "%fw -l 12 -4", "%fw -l 12  4",
                                  "%fw -l 4294967296 4", "%fw -l 12 4 5", "%fw -h 12 99999999999"}) {
        EXPECT_EQ(askExpectingSilence(malformed), "") << malformed;
    }
    // An empty image: "Ready" and nothing after it, as the tool reads nothing then. The unit
    // has heard every malformed command once it answers this one.
    EXPECT_EQ(ask("%fw -l 0 0"), "Ready");
    const std::string log = sim_->log();
    size_t refused = 0;
    for (size_t at = log.find("malformed upload command"); at != std::string::npos; at = log.find("malformed", at + 1)) ++refused;
    EXPECT_EQ(refused, 8u) << log;
    EXPECT_EQ(ask("%fw -h 4294967286 4", 115200), "Ready");
    EXPECT_EQ(upload(std::string("\x01\x02\x03\x04", 4)), "SUCCESS");
    const std::string announced = "l 0 0 0 0 SUCCESS\nh 4294967286 4 4 4294967286 SUCCESS\n";
    EXPECT_EQ(savedOnceItIs(*sim_, "announced.txt", announced), announced);
}

TEST_F(UnitSim, MisbehavesOnRequest) {
    struct Step {
        uint32_t speed;
        std::string command;
        std::string reply;
    };
    struct Case {
        const char* fault;
        std::vector<Step> steps;
    };
    const std::string ready = "%fw -l 4294967286 4";
    const Case cases[] = {
        {"silent", {{9600, "%help -c version", ""}, {9600, "%fw -v", ""}, {9600, ready, ""}}},
        {"second-probe-only",
         {{115200, "%help -c version", ""},
          {9600, "%help -c version", ""},
          {9600, "%help -c version", kHelp},
          {9600, "%help -c version", ""},
          {9600, "%help -c version", kHelp}}},
        {"echo", {{9600, "%help -c version", "%%%help -c version\n\r" + kHelp}, {9600, ready, "%%%" + ready.substr(1) + "\n\rReady"}}},
        {"binary-replies", {{9600, "%help -c version", std::string("\0\xff", 2) + kHelp + std::string("\x80\0", 2)}}},
        {"ready-crlf", {{9600, ready, "Ready\r\n"}}},
        {"no-ready", {{9600, ready, ""}, {9600, "%fw -h 4294967286 4", "Ready"}}},
        {"no-ready-h", {{9600, "%fw -h 4294967286 4", ""}, {9600, ready, "Ready"}}},
        {"garbage-wrong-rate",
         {{115200, "%help -c version", std::string("\xf8\x80\x00\xfe\x1c", 5)}, {9600, "%help -c version", kHelp}}},
        {"trickle", {{9600, "%help -c version", kHelp}}},
    };
    for (const Case& c : cases) {
        PortDir ports;
        SimUnit sim(ports.path(), {"--fault", c.fault});
        ASSERT_TRUE(sim.ready()) << sim.startupText();
        SimClient client(ports.path() + "/COM3");
        for (const Step& step : c.steps) {
            ASSERT_TRUE(client.setSpeed(step.speed));
            ASSERT_TRUE(client.command(step.command));
            const std::string reply = client.reply(kQuietMs, step.reply.empty() ? kQuietMs : kFirstByteMs);
            EXPECT_EQ(reply, step.reply) << c.fault << ": " << step.command << " -> " << visible(reply);
        }
    }
}

// One byte a write, each at least the gap after the one before: the whole reply comes, and
// it takes at least its gaps. How fast the test reads it, a busy machine decides: the test
// only waits for the whole text (before, it cut the reply at a 100 ms pause that the load
// stretched).
TEST_F(UnitSim, TricklesItsRepliesByteByByte) {
    const int gapMs = 30;
    start({"--fault", "trickle", "--gap-ms", std::to_string(gapMs)});
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(client_->command("%help -c version"));
    std::string reply;
    for (int waited = 0; waited < 300 && reply.size() < kHelp.size(); ++waited) reply += client_->readFor(100);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(reply, kHelp);
    EXPECT_GE(took, std::chrono::milliseconds(gapMs * static_cast<int>(kHelp.size() - 1)));
    EXPECT_EQ(client_->reply(kQuietMs), "") << "nothing after the reply";
}

TEST_F(UnitSim, HangsUpOnRequest) {
    const std::string image = imageOf(1000, 4);
    struct Case {
        const char* fault;
        std::vector<std::string> commands;
        std::string lastReply;
    };
    const Case cases[] = {
        {"hangup-after-probe", {"%help -c version"}, kHelp},
        {"hangup-identify", {"%help -c version", "%fw -v"}, ""},
        {"hangup-l", {announcement('l', image)}, "Ready"},
    };
    for (const Case& c : cases) {
        PortDir ports;
        SimUnit sim(ports.path(), {"--fault", c.fault});
        ASSERT_TRUE(sim.ready()) << sim.startupText();
        SimClient client(ports.path() + "/COM3");
        std::string reply;
        for (const std::string& command : c.commands) {
            ASSERT_TRUE(client.command(command)) << c.fault;
            reply = client.reply(kQuietMs, kFirstByteMs);  // a hang-up ends the wait at once
        }
        EXPECT_EQ(reply, c.lastReply) << c.fault;
        const bool inImage = std::string(c.fault) == "hangup-l";
        if (inImage) {
            ASSERT_TRUE(client.setSpeed(115200));
            client.write(image);
        }
        EXPECT_TRUE(waitUntilGone(ports.path() + "/COM3", 3000)) << c.fault;
        EXPECT_FALSE(client.command("%help -c version")) << c.fault << ": the line should fail after the hang-up";
        if (inImage) {
            EXPECT_EQ(sim.saved("fpga.bin"), image.substr(0, 500));
            EXPECT_EQ(sim.saved("announced.txt"), "l " + std::to_string(checksumOf(image)) + " 1000 500 " +
                                                      std::to_string(checksumOf(image.substr(0, 500))) + " HANGUP\n");
        }
        EXPECT_NE(sim.log().find("state hang-up"), std::string::npos) << sim.log();
    }
}

TEST_F(UnitSim, FloodsUntilTheToolSpeaksOrChangesSpeed) {
    start({"--fault", "flood-probe", "--time-divisor", "10"});
    ASSERT_TRUE(client_->command("%help -c version"));
    const std::string flood = client_->readFor(300);
    EXPECT_EQ(flood.compare(0, kHelp.size(), kHelp), 0);
    EXPECT_GT(flood.size(), 10000u);

    // Something new from the tool ends the flood; what is already on the line still comes.
    ASSERT_TRUE(client_->write("\n\r"));
    client_->reply(kQuietMs);
    EXPECT_EQ(client_->readFor(200), "");

    ASSERT_TRUE(client_->command("%help -c version"));
    EXPECT_GT(client_->readFor(100).size(), kHelp.size());
    ASSERT_TRUE(client_->setSpeed(115200));
    client_->reply(kQuietMs);
    EXPECT_EQ(client_->readFor(200), "");
    const std::string log = sim_->log();
    EXPECT_NE(log.find("flood ended after"), std::string::npos) << log;
    EXPECT_NE(log.find(": the tool wrote"), std::string::npos) << log;
    EXPECT_NE(log.find(": the line speed changed"), std::string::npos) << log;
}

TEST_F(UnitSim, SurvivesArbitraryBytesAndOverlongLines) {
    start({});
    std::string junk = std::string(10000, 'A') + "\n\r";
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 37 + 11) & 0xff);
    junk += "\n";
    ASSERT_TRUE(client_->write(junk));
    client_->reply(kQuietMs);
    EXPECT_EQ(ask("%help -c version"), kHelp);
    EXPECT_NE(sim_->log().find("state discarded an overlong line of 10000 bytes"), std::string::npos);
    EXPECT_FALSE(sim_->hasExited());
}

TEST_F(UnitSim, PacesTheImageAtTheLineRateAndHoldsTheWriter) {
    start({"--rate", "115200", "--pace"});
    // Five seconds of line at 115200, 8N1: the pseudo-terminal holds some 14 KB of what the
    // tool wrote and the unit has not read, and the unit reads the last 24 KB as they come.
    const std::string image = imageOf(57600, 5);
    EXPECT_EQ(ask(announcement('l', image), 115200), "Ready");
    const int64_t begin = msNow();
    for (size_t offset = 0; offset < image.size(); offset += 10240) {
        ASSERT_TRUE(client_->write(image.substr(offset, 10240)));
    }
    const int64_t written = msNow();
    // The tool reads for one second after its last write: the reply must come inside it.
    EXPECT_EQ(client_->reply(1000), "SUCCESS") << sim_->log();
    const int64_t replied = msNow() - 1000;
    EXPECT_GE(written - begin, 800) << "the writes were not held";
    // No faster than the line, less what the pseudo-terminal lets past the hold at the end.
    EXPECT_GE(replied - begin, 1600) << "the image came faster than the line";
}

// The unit talks at the line speed the tool set, without a pause, from the start.
TEST_F(UnitSim, ChattersAtLineSpeedWithoutAPause) {
    start({"--fault", "chatter"});
    const std::string line = "telemetry: board 41.5 C, fan 3200 rpm, fiber link up\r\n";
    for (const uint32_t speed : {9600u, 2400u}) {
        ASSERT_TRUE(client_->setSpeed(speed));
        client_->readFor(100);  // what came at the speed before
        const std::string heard = client_->readFor(1000);
        const double perSecond = speed / 10.0;
        EXPECT_GT(heard.size(), perSecond * 0.6) << speed;
        EXPECT_LT(heard.size(), perSecond * 1.4) << speed;
        EXPECT_NE(heard.find(line), std::string::npos) << visible(heard);
    }
    // Its answers drown in it.
    ASSERT_TRUE(client_->setSpeed(9600));
    ASSERT_TRUE(client_->command("%help -c version"));
    const std::string reply = client_->readFor(500);
    EXPECT_NE(reply.find(kHelp), std::string::npos) << visible(reply);
    EXPECT_NE(reply, kHelp);
}

TEST_F(UnitSim, StallsInTheMiddleOfTheFpgaImageOnRequest) {
    start({"--fault", "stall-l"});
    const std::string image = imageOf(20000, 6);
    EXPECT_EQ(ask(announcement('l', image)), "Ready");
    ASSERT_TRUE(client_->setSpeed(115200));
    ASSERT_TRUE(client_->write(image));  // half taken, the rest fits in the line
    EXPECT_EQ(client_->reply(300), "");
    const auto stalled = [this] { return sim_->log().find("state stalled after 10000 bytes of image l"); };
    for (int waited = 0; waited < 100 && stalled() == std::string::npos; ++waited) usleep(100000);
    EXPECT_NE(stalled(), std::string::npos) << sim_->log();
    EXPECT_EQ(sim_->saved("announced.txt"), "");
}

// The unit holds the master side alone: the device is open nowhere until the tool opens
// it. What the tool writes just before it closes the port is still heard; while nobody
// has the port open the unit waits without spinning.
TEST(UnitSimProgram, KeepsNoDescriptorOfItsDeviceAndServesTheLineThroughTheMaster) {
    PortDir ports;
    TerminalProcess sim({binPath("unit-sim"), "--dir", ports.path(), "--port", "3"}, {{}, false, ""});
    ASSERT_TRUE(sim.waitForOutput("\n", 5000)) << sim.errors();
    const std::string link = ports.path() + "/COM3";
    struct stat device;
    ASSERT_EQ(stat(link.c_str(), &device), 0);
    const std::string fds = "/proc/" + std::to_string(sim.pid()) + "/fd";
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(fds, failed)) {
        struct stat opened;
        const bool isDevice = stat(entry.path().c_str(), &opened) == 0 && S_ISCHR(opened.st_mode);
        EXPECT_FALSE(isDevice && opened.st_rdev == device.st_rdev) << entry.path() << " is the unit's own device";
    }
    EXPECT_FALSE(failed) << failed.message();

    {
        SimClient client(link);
        ASSERT_TRUE(client.command("%help -c version"));
    }  // closed at once: the unit answers nobody, into the line
    usleep(300000);
    const long long cpuBefore = cpuTicksOf(sim.pid());
    usleep(1000000);
    EXPECT_LT(cpuTicksOf(sim.pid()) - cpuBefore, 30) << "CPU ticks (1/100 s) in a second with nobody on the line";
    // Nothing purges the line here, so the answer waits for whoever opens the port next.
    SimClient client(link);
    EXPECT_EQ(client.reply(kQuietMs, kFirstByteMs), kHelp);
}

TEST(UnitSimProgram, EndsOnSignalsAndRemovesItsLink) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        PortDir ports;
        TerminalProcess sim({binPath("unit-sim"), "--dir", ports.path(), "--port", "7"}, {{}, false, ""});
        ASSERT_TRUE(sim.waitForOutput("\n", 5000)) << sim.errors();
        EXPECT_EQ(access((ports.path() + "/COM7").c_str(), F_OK), 0);
        sim.sendSignal(signalNumber);
        ASSERT_TRUE(sim.waitForExit(5000));
        EXPECT_EQ(sim.exitStatus(), 0) << signalNumber;
        EXPECT_NE(access((ports.path() + "/COM7").c_str(), F_OK), 0) << signalNumber;
    }
}

// --units: several units in one port directory, each at its rate, with its variant and
// faults, ready together, stopped together.
TEST(UnitSimProgram, PlaysSeveralUnitsInOnePortDirectory) {
    PortDir ports;
    SimUnit units(ports.path(), {"--units", "1:tx:9600,2:rx:57600,5:tx:1200:silent"});
    ASSERT_TRUE(units.ready()) << units.startupText();
    const struct {
        int port;
        uint32_t rate;
        std::string product;
    } expected[] = {{1, 9600, kTxProduct}, {2, 57600, kRxProduct}, {5, 1200, ""}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.port);
        SimClient client(ports.path() + "/COM" + std::to_string(e.port));
        ASSERT_TRUE(client.isOpen());
        EXPECT_TRUE(client.setSpeed(e.rate));
        EXPECT_TRUE(client.command("%fw -p"));
        EXPECT_EQ(client.reply(kQuietMs, e.product.empty() ? kQuietMs : kFirstByteMs), e.product);
        // The silent unit says nothing: its log says when it has heard the command.
        for (int waited = 0; waited < 100 && units.events("recv", e.port).empty(); ++waited) usleep(100000);
        EXPECT_EQ(units.events("recv", e.port).size(), 1u) << units.log(e.port);
    }
    units.stop();
    for (const int port : {1, 2, 5})
        EXPECT_TRUE(waitUntilGone(ports.path() + "/COM" + std::to_string(port), 5000)) << port;
}

TEST(UnitSimProgram, ExplainsItselfAndRefusesBadCommandLines) {
    PortDir ports;
    TerminalProcess help({binPath("unit-sim"), "--help"}, {{}, false, ""});
    ASSERT_TRUE(help.waitForExit(5000));
    EXPECT_EQ(help.exitStatus(), 0);
    for (const char* word : {"--dir", "--pace", "--save", "hangup-after-probe", "flood-upload", "trickle", "--units",
                             "--version-after"}) {
        EXPECT_NE(help.output().find(word), std::string::npos) << word;
    }

    PtyPort taken(ports, 3);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{}, 2, "--dir DIR is required"},
        {{"--dir", ports.path(), "--fault", "sulky"}, 2, "unknown fault sulky"},
        {{"--dir", ports.path(), "--rate", "fast"}, 2, "--rate takes"},
        {{"--dir", ports.path(), "--version", "1.0\\q"}, 2, "unknown escape \\q"},
        {{"--dir", ports.path() + "/none"}, 1, "does not exist"},
        {{"--dir", ports.path(), "--port", "3"}, 1, "cannot link"},
        {{"--dir", ports.path(), "--units", "1:tx"}, 2, "--units takes PORT:tx|rx:RATE"},
        {{"--dir", ports.path(), "--units", "1:tx:9600,1:rx:57600"}, 2, "--units names COM1 twice"},
        {{"--dir", ports.path(), "--units", "1:tx:9600:sulky"}, 2, "--units: unknown fault sulky"},
        {{"--dir", ports.path(), "--units", "1:tx:9600", "--rate", "1200"}, 2, "--units goes without --port"},
        {{"--dir", ports.path(), "--units", "4:tx:9600,3:rx:57600"}, 1, "cannot link"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {binPath("unit-sim")};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        TerminalProcess sim(argv, {{}, false, ""});
        ASSERT_TRUE(sim.waitForExit(5000)) << c.message;
        EXPECT_EQ(sim.exitStatus(), c.status) << c.message;
        EXPECT_NE(sim.errors().find(c.message), std::string::npos) << sim.errors();
    }
    // The link that was there already is left alone.
    EXPECT_EQ(access(taken.linkPath().c_str(), F_OK), 0);
}

}  // namespace
