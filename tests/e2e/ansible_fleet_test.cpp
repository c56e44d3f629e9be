// The facility playbook (contrib/ansible) run by the real Ansible engine against hosts of
// this machine (local connection), each with its own port directory of simulated units:
// a dry run lists and uploads nothing, an upgrade upgrades, and one report names every
// unit and every host with its result, a host that fails or cannot be reached included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FleetRun.h"
#include "PtyPort.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "TerminalProcess.h"
#include "TestPaths.h"

namespace {

const char* const kTool = "KestraneFwUpgrade-testtime";

std::vector<std::string> unitsOptions(const std::string& units) {
    std::vector<std::string> options = {"--units", units, "--version", "1.0.4 XC7A35 1.6 1", "--version-after",
                                        "1.0.6 XC7A35 1.6 1"};
    for (const std::string& option : testTimeOptions()) options.push_back(option);
    return options;
}

// A host of the inventory on this machine: Ansible runs its tasks here, with the tool
// installed in a folder of the host's own and COM_PORT_DIR its port directory.
Json localHost(const TempDir& work, const std::string& name, const std::string& portDir) {
    return {{"ansible_connection", "local"},
            {"ansible_python_interpreter", "/usr/bin/python3"},
            {"kestrane_install_dir_linux", work.file(name + "-tool")},
            {"kestrane_environment", {{"COM_PORT_DIR", portDir}}}};
}

struct PlaybookRun {
    int status = -1;
    std::string output;
    Json report;  // facility-report.json
    std::string csv;
    std::string text;
};

PlaybookRun runPlaybook(const TempDir& work, const Json& inventory, const std::vector<std::string>& extra) {
    const std::string inventoryPath = work.file("inventory.json");  // JSON is YAML too
    FILE* file = fopen(inventoryPath.c_str(), "w");
    if (file) {
        fputs(inventory.dump(2).c_str(), file);
        fclose(file);
    }
    const std::string reportDir = work.file("report");
    std::vector<std::string> argv = {"/usr/bin/env", "ansible-playbook", "-i", inventoryPath,
                                     std::string(KESTRANE_SOURCE_DIR) + "/contrib/ansible/fleet.yml",
                                     "-e", "kestrane_report_dir=" + reportDir};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Ansible's own files stay in the test's folder.
    TerminalProcess playbook(argv, {{"ANSIBLE_LOCAL_TEMP=" + work.file("ansible-local"),
                                     "ANSIBLE_REMOTE_TEMP=" + work.file("ansible-remote"),
                                     "ANSIBLE_ASYNC_DIR=" + work.file("ansible-async"),
                                     "ANSIBLE_HOST_KEY_CHECKING=False", "ANSIBLE_NOCOLOR=1",
                                     "ANSIBLE_CONFIG=" + work.file("no-ansible.cfg")},
                                    false, work.path()});
    PlaybookRun run;
    if (!playbook.waitForExit(540000)) return run;
    run.status = playbook.exitStatus();
    run.output = playbook.output() + playbook.errors();
    const std::string json = fileContents(reportDir + "/facility-report.json");
    run.report = Json::parse(json, nullptr, false);
    run.csv = fileContents(reportDir + "/facility-report.csv");
    run.text = fileContents(reportDir + "/facility-report.txt");
    return run;
}

// The report's row of a host's port ("COM3"), or of the host itself ("" for a host
// that has no unit row).
Json rowOf(const Json& report, const std::string& host, const std::string& port) {
    for (const Json& row : report.value("rows", Json::array()))
        if (row.value("host", "") == host && (row["port"].is_null() ? "" : row.value("port", "")) == port) return row;
    return nullptr;
}

Json hostOf(const Json& report, const std::string& host) {
    for (const Json& entry : report.value("hosts", Json::array()))
        if (entry.value("host", "") == host) return entry;
    return nullptr;
}

}  // namespace

TEST(AnsibleFleet, ADryRunListsAndAnUpgradeReportsEveryUnitAndHost) {
    if (system("command -v ansible-playbook >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ansible-playbook (Debian's ansible; make test installs it)";
    TempDir work("kestrane-ansible");
    PortDir alphaPorts;
    PortDir bravoPorts;
    SimUnit alphaUnits(alphaPorts.path(), unitsOptions("1:tx:9600,2:rx:57600"));
    SimUnit bravoUnits(bravoPorts.path(), unitsOptions("3:tx:115200,4:rx:1200:hangup-l"));
    ASSERT_TRUE(alphaUnits.ready() && bravoUnits.ready());

    Json hosts = {{"alpha", localHost(work, "alpha", alphaPorts.path())},
                  {"bravo", localHost(work, "bravo", bravoPorts.path())},
                  // Nothing listens on port 1: the host cannot be reached.
                  {"charlie", {{"ansible_host", "127.0.0.1"}, {"ansible_port", 1}}},
                  // A Windows host that WinRM cannot reach.
                  {"echo",
                   {{"ansible_connection", "winrm"},
                    {"ansible_host", "127.0.0.1"},
                    {"ansible_port", 1},
                    {"ansible_user", "engineer"},
                    {"ansible_password", "unused"}}},
                  // The tool to copy is not there: the host's run fails at its copy.
                  {"delta", localHost(work, "delta", alphaPorts.path())}};
    hosts["delta"]["kestrane_tool_linux"] = work.file("no-such-tool");
    // A tool that cannot start on its host, as one that misses a system library: its own
    // words and status must reach the report.
    PortDir foxtrotPorts;
    const std::string cannotStart = work.file("tool-that-cannot-start");
    const std::string missingLibrary =
        "KestraneFwUpgrade: error while loading shared libraries: libkestrane-test.so.1: cannot open shared object "
        "file: No such file or directory";
    FILE* const script = fopen(cannotStart.c_str(), "w");
    ASSERT_NE(script, nullptr);
    fprintf(script, "#!/bin/sh\necho '%s' >&2\nexit 127\n", missingLibrary.c_str());
    fclose(script);
    ASSERT_EQ(chmod(cannotStart.c_str(), 0755), 0);
    hosts["foxtrot"] = localHost(work, "foxtrot", foxtrotPorts.path());
    hosts["foxtrot"]["kestrane_tool_linux"] = cannotStart;
    const Json group = {{"vars", {{"kestrane_tool_linux", binPath(kTool)}, {"kestrane_poll_s", 1}}}, {"hosts", hosts}};
    const Json inventory = {{"kestrane", group}};

    // The dry run, of the two good hosts: every unit listed, none hears an upload command.
    const PlaybookRun listed = runPlaybook(work, inventory, {"--limit", "alpha,bravo"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    ASSERT_TRUE(listed.report.is_object()) << listed.output;
    EXPECT_EQ(listed.report.value("mode", ""), "list");
    EXPECT_EQ(listed.report.value("failed", true), false);
    const struct {
        const char* host;
        const char* port;
        const char* variant;
        const char* afterUpgrade;
    } units[] = {{"alpha", "COM1", "TX", "upgraded"},
                 {"alpha", "COM2", "RX", "upgraded"},
                 {"bravo", "COM3", "TX", "upgraded"},
                 {"bravo", "COM4", "RX", "failed"}};
    for (const auto& unit : units) {
        SCOPED_TRACE(std::string(unit.host) + " " + unit.port);
        const Json row = rowOf(listed.report, unit.host, unit.port);
        EXPECT_EQ(row.value("result", ""), "listed") << listed.report.dump();
        EXPECT_EQ(row.value("variant", ""), unit.variant);
        EXPECT_EQ(row.value("firmware_before", ""), "1.0.4");
    }
    EXPECT_EQ(listed.report["rows"].size(), 4u) << "the other hosts are not in the dry run";
    for (int port : {1, 2}) EXPECT_TRUE(heardOnlySearchAndIdentification(alphaUnits.events("recv", port)));
    for (int port : {3, 4}) EXPECT_TRUE(heardOnlySearchAndIdentification(bravoUnits.events("recv", port)));
    EXPECT_TRUE(hostOf(listed.report, "alpha").value("tool_copied", false)) << "the first run installs the tool";

    // The upgrade, of every host: one unit fails, two hosts cannot be reached, one host's
    // copy fails; the others go on, and the playbook ends with a failure.
    const PlaybookRun upgraded = runPlaybook(work, inventory, {"-e", "kestrane_upgrade=true"});
    EXPECT_NE(upgraded.status, 0) << upgraded.output;
    ASSERT_TRUE(upgraded.report.is_object()) << upgraded.output;
    EXPECT_EQ(upgraded.report.value("mode", ""), "upgrade");
    EXPECT_EQ(upgraded.report.value("failed", false), true);
    for (const auto& unit : units) {
        SCOPED_TRACE(std::string(unit.host) + " " + unit.port);
        const Json row = rowOf(upgraded.report, unit.host, unit.port);
        EXPECT_EQ(row.value("result", ""), unit.afterUpgrade) << upgraded.report.dump();
        EXPECT_EQ(row.value("variant", ""), unit.variant);
        EXPECT_EQ(row.value("firmware_before", ""), "1.0.4");
        if (std::string(unit.afterUpgrade) == "upgraded") {
            EXPECT_EQ(row.value("firmware_after", ""), "1.0.6");
        } else {
            EXPECT_TRUE(row["firmware_after"].is_null());
            EXPECT_EQ(row.value("stage", ""), "fpga");
        }
    }
    EXPECT_TRUE(bravoUnits.saved(3, "fpga.bin") == flatImageOfSample(kSampleTxFpga));
    EXPECT_TRUE(alphaUnits.saved(2, "fpga.bin") == flatImageOfSample(kSampleRxFpga));
    EXPECT_EQ(rowOf(upgraded.report, "charlie", "").value("result", ""), "unreachable");
    EXPECT_EQ(hostOf(upgraded.report, "charlie").value("status", ""), "unreachable");
    EXPECT_EQ(hostOf(upgraded.report, "echo").value("status", ""), "unreachable") << upgraded.report.dump();
    EXPECT_EQ(hostOf(upgraded.report, "echo").value("system", ""), "windows");
    const Json delta = hostOf(upgraded.report, "delta");
    EXPECT_EQ(delta.value("status", ""), "failed");
    EXPECT_NE(delta.value("message", "").find("Copy the tool"), std::string::npos) << delta.dump();
    EXPECT_EQ(rowOf(upgraded.report, "delta", "").value("result", ""), "run_failed");
    EXPECT_EQ(hostOf(upgraded.report, "alpha").value("tool_copied", true), false)
        << "the same tool is not copied again";
    const Json foxtrot = rowOf(upgraded.report, "foxtrot", "");
    EXPECT_EQ(foxtrot.value("result", ""), "run_failed") << upgraded.report.dump();
    EXPECT_EQ(foxtrot.value("exit_status", 0), 127);
    EXPECT_NE(foxtrot.value("stderr", "").find(missingLibrary), std::string::npos) << foxtrot.dump();
    EXPECT_NE(upgraded.text.find("libkestrane-test.so.1: cannot open shared object file"), std::string::npos)
        << upgraded.text;
    EXPECT_NE(upgraded.csv.find(missingLibrary), std::string::npos) << upgraded.csv;
    EXPECT_EQ(upgraded.report["rows"].size(), 8u) << upgraded.report.dump();

    // The same rows as a table and as CSV.
    EXPECT_NE(upgraded.text.find("bravo    COM4  -           RX    1.0.4   -      "), std::string::npos)
        << upgraded.text;
    EXPECT_NE(upgraded.text.find("FAILED during FPGA image: "), std::string::npos) << upgraded.text;
    EXPECT_NE(upgraded.text.find("charlie  -     -           -     -       -      -     host unreachable: "),
              std::string::npos)
        << upgraded.text;
    EXPECT_EQ(upgraded.csv.rfind("host,system,port,device,usb_serial,variant,baud,firmware_before,firmware_after,", 0),
              0u);
    const std::string alphaCom1 = "\nalpha,linux,COM1," + alphaPorts.path() + "/COM1,";
    EXPECT_NE(upgraded.csv.find(alphaCom1 + ",TX,9600,1.0.4,1.0.6,1.0.6,upgraded,true,,all,"), std::string::npos)
        << upgraded.csv;
    EXPECT_EQ(fileContents(work.file("report/raw/bravo.all.jsonl")).find("{\"elapsed\":0.0,\"event\":\"run_started\""),
              0u);

    // An operator retries one rack PC: the report is still written, for that host alone,
    // and the unit that fails again fails the playbook (before, the report's play on
    // localhost fell outside the limit: no report, and status 0).
    std::filesystem::remove_all(work.file("report"));
    // The unit that hung up is gone; in its place one that refuses its FPGA image.
    std::vector<std::string> failing = {"--port",  "4",      "--rate",  "1200",  "--variant",
                                        "rx",      "--fault", "fail-l", "--version", "1.0.4 XC7A35 1.6 1"};
    for (const std::string& option : testTimeOptions()) failing.push_back(option);
    SimUnit bravoRetried(bravoPorts.path(), failing);
    ASSERT_TRUE(bravoRetried.ready()) << bravoRetried.startupText();
    const PlaybookRun retried = runPlaybook(work, inventory, {"--limit", "bravo", "-e", "kestrane_upgrade=true"});
    EXPECT_NE(retried.status, 0) << retried.output;
    ASSERT_TRUE(retried.report.is_object()) << retried.output;
    EXPECT_EQ(retried.report.value("failed", false), true);
    EXPECT_EQ(retried.report["hosts"].size(), 1u) << retried.report.dump();
    // The unit upgraded by the first run is left alone.
    EXPECT_EQ(rowOf(retried.report, "bravo", "COM3").value("result", ""), "already_current")
        << retried.report.dump();
    EXPECT_EQ(rowOf(retried.report, "bravo", "COM4").value("result", ""), "failed");
}
