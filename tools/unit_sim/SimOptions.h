// The simulator's command line: which unit it plays, where, and how it misbehaves.
#ifndef UNIT_SIM_SIM_OPTIONS_H
#define UNIT_SIM_SIM_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Misbehaviours on request (--fault NAME), one flag each.
struct Faults {
    bool silent = false;
    bool secondProbeOnly = false;
    bool echo = false;
    bool wrongProduct = false;
    bool noReady = false;
    bool noReadyH = false;
    bool readyCrLf = false;
    bool failL = false;
    bool failH = false;
    bool hangupL = false;
    bool hangupH = false;
    bool hangupAfterProbe = false;
    bool hangupIdentify = false;
    bool noPrompt = false;
    bool floodProbe = false;
    bool floodIdentify = false;
    bool floodUpload = false;
    bool floodSuccess = false;
    bool binaryReplies = false;
    bool garbageWrongRate = false;
    bool trickle = false;
    bool chatter = false;
    bool stallL = false;
    bool replug = false;
};

// One unit of --units: several units in one port directory, each with its own port,
// variant, rate and faults.
struct UnitEntry {
    int port = 3;
    bool rx = false;
    uint32_t rate = 9600;
    Faults faults;
};

struct SimOptions {
    std::string dir;
    int port = 3;
    uint32_t rate = 9600;
    bool rx = false;
    std::string version;  // the bytes, escapes decoded
    std::string versionAfter;  // after an upgrade's reboot; the same as version unless given
    std::string product;
    std::string prompt;
    std::string imageReply;  // said after an image instead of the verdict; "" keeps the verdict
    Faults faults;
    int gapMs = 10;
    int timeDivisor = 1;
    bool pace = false;
    int paceLagMs = 900;  // --pace: an image's last byte is heard at most this long after its write
    std::string logPath;
    std::string saveDir;
    bool help = false;
    std::vector<UnitEntry> units;  // --units: one simulated unit each, instead of the one above
    bool productGiven = false;
    bool promptGiven = false;
};

// The options of unit `entry` of --units: its port, variant, rate and faults (its own and
// those given for all), its log FILE.COM<N> and its save folder DIR/COM<N>.
SimOptions optionsOfUnit(const SimOptions& all, const UnitEntry& entry);

// False with a message for the user when the command line is not usable.
bool parseOptions(int argc, char** argv, SimOptions& options, std::string& error);
void printUsage(FILE* to);

#endif
