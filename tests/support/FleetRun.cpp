/*
 * Parses a run's JSON Lines output into events, checks the fields every event must carry, and
 * filters the events by name and by port. Also scans /proc for tool processes whose environment
 * names a port directory, builds the expected flat image of a sample file by running fwimage, and
 * checks that a unit heard only probe commands.
 */
#include "FleetRun.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "TerminalProcess.h"
#include "TestPaths.h"

const char* const kSampleTxFpga = "T284619_TX_XC7A35_1_06.mcs";
const char* const kSampleRxFpga = "T284619_RX_XC7A35_1_06.mcs";
const char* const kSampleMcu = "T284619_MCU_6G-SDI_61_1_06.hex";

std::vector<Json> jsonLines(const std::string& output) {
    std::vector<Json> events;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // With exceptions off, a bad line parses to a discarded value instead of throwing, so one
        // bad line fails the test and the rest are still read.
        const Json event = Json::parse(line, nullptr, false);
        if (event.is_discarded() || !event.is_object()) {
            ADD_FAILURE() << "not a JSON object: " << line;
            continue;
        }
        EXPECT_EQ(event.value("schema", 0), 1) << line;
        EXPECT_TRUE(event.contains("event") && event["event"].is_string()) << line;
        EXPECT_TRUE(event.contains("time") && event["time"].is_string()) << line;
        EXPECT_TRUE(event.contains("elapsed") && event["elapsed"].is_number()) << line;
        events.push_back(event);
    }
    return events;
}

std::vector<Json> eventsNamed(const std::vector<Json>& events, const std::string& event) {
    std::vector<Json> found;
    for (const Json& e : events)
        if (e.value("event", "") == event) found.push_back(e);
    return found;
}

std::vector<Json> eventsOfPort(const std::vector<Json>& events, const std::string& event, int port) {
    std::vector<Json> found;
    for (const Json& e : eventsNamed(events, event))
        if (e.contains("port") && e["port"].is_number_integer() && e["port"].get<int>() == port) found.push_back(e);
    return found;
}

Json resultOf(const std::vector<Json>& events, int port) {
    const std::vector<Json> results = eventsOfPort(events, "result", port);
    EXPECT_EQ(results.size(), 1u) << "results of COM" << port;
    return results.size() == 1 ? results.front() : Json(nullptr);
}

std::vector<pid_t> toolsRunningFor(const std::string& portDir) {
    const std::string wanted = "COM_PORT_DIR=" + portDir;
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
        // Only entries starting with a digit are process directories; a process that ends
        // meanwhile just gives empty reads.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        std::ifstream commandLine(dir + "/cmdline", std::ios::binary);
        std::string argv((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
        if (argv.find("KestraneFwUpgrade") == std::string::npos) continue;
        std::ifstream in(dir + "/environ", std::ios::binary);
        std::string variable;
        // environ is NUL-separated, and the entry must equal the whole "COM_PORT_DIR=<dir>", so a
        // longer path with the same prefix does not match.
        while (std::getline(in, variable, '\0'))
            if (variable == wanted) found.push_back(static_cast<pid_t>(atoi(entry->d_name)));
    }
    closedir(proc);
    return found;
}

std::string flatImageOfSample(const char* name) {
    // mkstemp only reserves a unique name; the descriptor is closed at once and fwimage writes the
    // file through -o.
    char out[] = "/tmp/kestrane-flat-XXXXXX";
    const int fd = mkstemp(out);
    if (fd >= 0) close(fd);
    const std::string file = std::string(KESTRANE_SAMPLE_IMAGE_DIR) + "/" + name;
    TerminalProcess fwimage({std::string(KESTRANE_BIN_DIR) + "/fwimage", file, "-o", out}, {{}, false, ""});
    EXPECT_TRUE(fwimage.waitForExit(30000));
    EXPECT_EQ(fwimage.exitStatus(), 0) << fwimage.errors();
    const std::string bytes = fileContents(out);
    unlink(out);
    return bytes;
}

// An empty list gives true.
bool heardOnlySearchAndIdentification(const std::vector<std::string>& recvEvents) {
    for (const std::string& event : recvEvents) {
        // "recv <speed> <command, escaped>"
        const size_t command = event.find(' ', 5);
        // Searching from offset 5 skips "recv ", so the space found is the one after the speed:
        // "recv 115200 %%%fw -v\\n\\r" gives "%%%fw -v\\n\\r". An event with no such space gives
        // "", which fails the check.
        const std::string heard = command == std::string::npos ? "" : event.substr(command + 1);
        if (heard != "%%%help -c version\\n\\r" && heard != "%%%fw -v\\n\\r" && heard != "%%%fw -p\\n\\r") return false;
    }
    return true;
}
