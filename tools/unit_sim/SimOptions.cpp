/*
 * Turns the unit-sim command line into SimOptions and derives the options of each unit in a
 * --units list. One table of fault names holds member pointers into Faults. --fault, the fault
 * part of each --units item, the merging in optionsOfUnit and the help text all use that table.
 * parseOptions reads the arguments in one pass, then checks the rules that span options and fills
 * the defaults that depend on the variant. optionsOfUnit then combines these whole options with
 * one list entry to give that unit's options.
 */
#include "SimOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EscapedText.h"
#include "UnitTexts.h"

namespace {

// flag points at the bool member of Faults that this name sets.
struct FaultName {
    const char* name;
    bool Faults::*flag;
    const char* meaning;
};

// The help lists the faults in this order. Names match exactly and are case-sensitive.
const FaultName kFaultNames[] = {
    {"silent", &Faults::silent, "never answers anything"},
    {"second-probe-only", &Faults::secondProbeOnly, "ignores every odd-numbered probe at its rate"},
    {"echo", &Faults::echo, "echoes each command before its answer"},
    {"wrong-product", &Faults::wrongProduct, "product text without its final \">>\""},
    {"no-ready", &Faults::noReady, "no answer to \"fw -l\""},
    {"no-ready-h", &Faults::noReadyH, "no answer to \"fw -h\""},
    {"ready-crlf", &Faults::readyCrLf, "\"Ready\\r\\n\" instead of \"Ready\""},
    {"fail-l", &Faults::failL, "FAILURE after the \"fw -l\" image, whatever came"},
    {"fail-h", &Faults::failH, "FAILURE after the \"fw -h\" image, whatever came"},
    {"hangup-l", &Faults::hangupL, "hangs up after half of the \"fw -l\" image"},
    {"hangup-h", &Faults::hangupH, "hangs up after half of the \"fw -h\" image"},
    {"hangup-after-probe", &Faults::hangupAfterProbe, "hangs up once the first answered probe is read"},
    {"hangup-identify", &Faults::hangupIdentify, "hangs up on \"fw -v\" instead of answering"},
    {"no-prompt", &Faults::noPrompt, "no banner and no prompt after the reboot"},
    {"flood-probe", &Faults::floodProbe, "never falls silent after answering the probe"},
    {"flood-identify", &Faults::floodIdentify, "never falls silent after \"fw -v\" and \"fw -p\""},
    {"flood-upload", &Faults::floodUpload, "never falls silent after \"Ready\" and an image's final reply"},
    {"flood-success", &Faults::floodSuccess, "never falls silent after an image's final reply"},
    {"binary-replies", &Faults::binaryReplies, "zero bytes and bytes of 0x80 and above around every text"},
    {"garbage-wrong-rate", &Faults::garbageWrongRate, "answers bytes at a wrong line speed with garbage"},
    {"trickle", &Faults::trickle, "sends every text one byte at a time, --gap-ms apart"},
    {"chatter", &Faults::chatter, "talks without pause from the start, at the line speed the tool set"},
    {"stall-l", &Faults::stallL, "takes no byte after half of the \"fw -l\" image: the tool's writes wait"},
    {"replug", &Faults::replug, "after a hang-up, comes back on a new device under its link, hang-ups gone"},
};

// Only plain decimal digits pass, so "-1", "+5", " 5" and "0x10" are refused, while "007" gives 7.
// errno catches a number too long for long, which strtol reports as ERANGE. value may already be
// written when the range check fails.
bool parseNumber(const char* text, long low, long high, long& value) {
    if (!text || !*text) return false;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    errno = 0;
    char* end = nullptr;
    value = strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// An unknown name returns false and leaves faults as they were. A flag is only ever set, never
// cleared, so naming a fault twice is harmless.
bool setFault(const std::string& name, Faults& faults) {
    for (const FaultName& fault : kFaultNames) {
        if (name == fault.name) {
            faults.*(fault.flag) = true;
            return true;
        }
    }
    return false;
}

// "3:tx:9600" or "3:rx:57600:hangup-l+no-prompt".
bool parseUnitEntry(const std::string& text, UnitEntry& entry, std::string& error) {
    // Splits at every ':' and keeps empty pieces. "3:rx:57600:hangup-l+no-prompt" gives "3", "rx",
    // "57600" and "hangup-l+no-prompt". "3::9600" gives an empty variant, which is refused, and a
    // trailing ':' gives an empty fault name, which setFault refuses.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    long number = 0;
    // The piece count is checked before any field, so a malformed item gets the usage message
    // rather than a field error.
    if (parts.size() < 3 || parts.size() > 4) {
        error = "--units takes PORT:tx|rx:RATE[:FAULT[+FAULT...]], not " + text;
        return false;
    }
    if (!parseNumber(parts[0].c_str(), 1, 999, number)) {
        error = "--units: the port of " + text + " is not 1 to 999";
        return false;
    }
    entry.port = static_cast<int>(number);
    if (parts[1] != "tx" && parts[1] != "rx") {
        error = "--units: the variant of " + text + " is not tx or rx";
        return false;
    }
    entry.rx = parts[1] == "rx";
    if (!parseNumber(parts[2].c_str(), 1, 4000000, number)) {
        error = "--units: the rate of " + text + " is not a baud rate";
        return false;
    }
    entry.rate = static_cast<uint32_t>(number);
    if (parts.size() == 4) {
        // Splits the faults at '+' in the same way, so "hangup-l++echo" yields an empty name and
        // is refused.
        size_t from = 0;
        for (;;) {
            const size_t plus = parts[3].find('+', from);
            const std::string fault = parts[3].substr(from, plus == std::string::npos ? std::string::npos : plus - from);
            if (!setFault(fault, entry.faults)) {
                error = "--units: unknown fault " + fault + " (see --help)";
                return false;
            }
            if (plus == std::string::npos) break;
            from = plus + 1;
        }
    }
    return true;
}

// The duplicate check compares against every entry already in units. Entries from an earlier
// --units option are included, since parseOptions passes the same vector each time. An empty list,
// or a trailing comma, leaves an empty item, which parseUnitEntry refuses.
bool parseUnitList(const std::string& list, std::vector<UnitEntry>& units, std::string& error) {
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        UnitEntry entry;
        if (!parseUnitEntry(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start), entry,
                           error))
            return false;
        for (const UnitEntry& other : units) {
            if (other.port == entry.port) {
                error = "--units names COM" + std::to_string(entry.port) + " twice";
                return false;
            }
        }
        units.push_back(entry);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

// Clears units so that the copy describes one unit. Each fault flag is the OR of both sources, so
// a --fault holds for every unit. Product and prompt are replaced only when not given explicitly.
// parseOptions filled them from options.rx, which --units leaves at its default, so the entry's
// variant decides here. Version does not depend on the variant and is kept. For example, --log
// run.log and port 2 give run.log.COM2, and --save out gives out/COM2.
SimOptions optionsOfUnit(const SimOptions& all, const UnitEntry& entry) {
    SimOptions one = all;
    one.units.clear();
    one.port = entry.port;
    one.rx = entry.rx;
    one.rate = entry.rate;
    for (const FaultName& fault : kFaultNames) one.faults.*(fault.flag) = all.faults.*(fault.flag) || entry.faults.*(fault.flag);
    if (!all.productGiven) one.product = entry.rx ? texts::kRxProduct : texts::kTxProduct;
    if (!all.promptGiven) one.prompt = entry.rx ? texts::kRxPrompt : texts::kTxPrompt;
    const std::string suffix = "COM" + std::to_string(entry.port);
    if (!all.logPath.empty()) one.logPath = all.logPath + "." + suffix;
    if (!all.saveDir.empty()) one.saveDir = all.saveDir + "/" + suffix;
    return one;
}

void printUsage(FILE* to) {
    fputs("usage: unit-sim --dir DIR [--port N] [--rate R] [--variant tx|rx] [--version TEXT]\n"
          "                [--version-after TEXT] [--product TEXT] [--prompt TEXT]\n"
          "                [--image-reply TEXT] [--fault NAME]...\n"
          "                [--gap-ms N] [--time-divisor N] [--pace] [--log FILE] [--save DIR]\n"
          "                [--units LIST] [--help]\n"
          "\n"
          "Plays one TX or RX unit of the extender on a pseudo-terminal linked as DIR/COM<N>,\n"
          "so that the upgrade tool can run against it: COM_PORT_DIR=DIR KestraneFwUpgrade.\n"
          "When ready it prints one line: unit-sim: COM<N> <device> <TX|RX> <rate>.\n"
          "It ends on SIGTERM, SIGINT or SIGHUP (or a hang-up fault) and removes its link.\n"
          "\n"
          "  --dir DIR           port directory (must exist) that receives the link COM<N>\n"
          "  --port N            port number, 1 to 999 (default 3)\n"
          "  --rate R            the unit's own baud rate (default 9600); it hears and answers\n"
          "                      only what arrives while the line is set to the rate it expects:\n"
          "                      its own rate, and 115200 from an upload's \"Ready\" to the reboot\n"
          "  --variant tx|rx     which product it says it is (default tx)\n"
          "  --version TEXT      answer to \"fw -v\", followed by \\r\\n>> (default \"1.0.6 XC7A35 1.6 1\")\n"
          "  --version-after TEXT  answer to \"fw -v\" once an upgrade's reboot is over (both\n"
          "                      images accepted); default: the --version text, unchanged\n"
          "  --product TEXT      answer to \"fw -p\", verbatim (default the variant's product text)\n"
          "  --prompt TEXT       prompt after the reboot (default \"[TX]>>\" or \"[RX]>>\")\n"
          "  --image-reply TEXT  said after every image instead of SUCCESS or FAILURE, verbatim\n"
          "                      (the unit goes on as its verdict on the bytes says)\n"
          "                      TEXT may hold the escapes \\r \\n \\\\ \\xHH\n"
          "  --fault NAME        misbehave, repeatable; NAME is one of:\n",
          to);
    // The fault lines come from kFaultNames, so the help always names exactly the faults setFault
    // accepts; %-20s aligns the meanings.
    for (const FaultName& fault : kFaultNames) fprintf(to, "      %-20s %s\n", fault.name, fault.meaning);
    fputs("  --gap-ms N          gap between bytes of the trickle fault, in ms (default 10)\n"
          "  --time-divisor N    divide the unit's own waits (reboot, flood, upload abandon)\n"
          "                      by N, to match the test-time build of the tool (default 1)\n"
          "  --pace              real line pace, 8N1: line speed / 10 bytes a second both ways;\n"
          "                      the tool's writes are held as CTS flow control would hold them\n"
          "                      (use it with the tool's real times, not the test-time build)\n"
          "  --pace-lag-ms N     with --pace: the last byte of an image is heard at most N ms\n"
          "                      after the tool wrote it (default 900; less leaves the unit's\n"
          "                      reply more room in the tool's one-second read on a busy machine)\n"
          "  --log FILE          one line per event: <ms> recv|send|noise|image|state ...\n"
          "  --save DIR          keep fpga.bin, mcu.bin and announced.txt of each upload there\n"
          "  --units LIST        several units in the one port directory, in place of --port,\n"
          "                      --rate and --variant: LIST is PORT:tx|rx:RATE[:FAULT[+FAULT]]\n"
          "                      items separated by commas, e.g. 1:tx:9600,2:rx:57600:hangup-l.\n"
          "                      The other options hold for every unit; each has its log\n"
          "                      FILE.COM<N> and its save folder DIR/COM<N>. It prints one\n"
          "                      ready line per unit, all at once, when all are ready, and\n"
          "                      ends when every unit has ended or on SIGTERM, SIGINT, SIGHUP\n"
          "  --help              this text\n",
          to);
}

// Options may come in any order: the Given flags defer the defaults to after the loop, so
// "--product X --variant rx" keeps X. A value option given twice keeps its last value, while
// --fault and --units accumulate.
bool parseOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    bool productGiven = false;
    bool promptGiven = false;
    bool versionGiven = false;
    bool versionAfterGiven = false;
    bool singleUnitGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Returns at once with no error, ignoring every later argument and skipping the --dir
        // check.
        if (name == "--help" || name == "-h") {
            options.help = true;
            return true;
        }
        if (name == "--pace") {
            options.pace = true;
            continue;
        }
        // --pace alone takes no value, so any other argument consumes the next one. A stray word
        // that is not last therefore ends as "unknown option", together with the word after it; a
        // stray word that is last gets "unexpected argument".
        if (i + 1 >= argc) {
            error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unexpected argument " + name;
            return false;
        }
        const char* value = argv[++i];
        long number = 0;
        std::string decodeError;
        if (name == "--dir") {
            options.dir = value;
        } else if (name == "--port") {
            singleUnitGiven = true;
            if (!parseNumber(value, 1, 999, number)) {
                error = std::string("--port takes 1 to 999, not ") + value;
                return false;
            }
            options.port = static_cast<int>(number);
        } else if (name == "--rate") {
            singleUnitGiven = true;
            if (!parseNumber(value, 1, 4000000, number)) {
                error = std::string("--rate takes a baud rate from 1 to 4000000, not ") + value;
                return false;
            }
            options.rate = static_cast<uint32_t>(number);
        } else if (name == "--variant") {
            singleUnitGiven = true;
            if (strcmp(value, "tx") != 0 && strcmp(value, "rx") != 0) {
                error = std::string("--variant takes tx or rx, not ") + value;
                return false;
            }
            options.rx = strcmp(value, "rx") == 0;
        } else if (name == "--pace-lag-ms") {
            if (!parseNumber(value, 0, 900, number)) {
                error = std::string("--pace-lag-ms takes 0 to 900, not ") + value;
                return false;
            }
            options.paceLagMs = static_cast<int>(number);
        } else if (name == "--units") {
            if (!parseUnitList(value, options.units, error)) return false;
        } else if (name == "--version-after") {
            if (!decodeEscapes(value, options.versionAfter, decodeError)) {
                error = name + ": " + decodeError;
                return false;
            }
            versionAfterGiven = true;
        } else if (name == "--image-reply") {
            // An empty reply is refused even when its escapes decode; decodeEscapes's own error is
            // reported first when it has one.
            if (!decodeEscapes(value, options.imageReply, decodeError) || options.imageReply.empty()) {
                error = name + ": " + (decodeError.empty() ? std::string("the text is empty") : decodeError);
                return false;
            }
        } else if (name == "--version" || name == "--product" || name == "--prompt") {
            std::string& target = name == "--version" ? options.version
                                  : name == "--product" ? options.product
                                                        : options.prompt;
            if (!decodeEscapes(value, target, decodeError)) {
                error = name + ": " + decodeError;
                return false;
            }
            (name == "--version" ? versionGiven : name == "--product" ? productGiven : promptGiven) = true;
        } else if (name == "--fault") {
            if (!setFault(value, options.faults)) {
                error = std::string("unknown fault ") + value + " (see --help)";
                return false;
            }
        } else if (name == "--gap-ms") {
            if (!parseNumber(value, 0, 10000, number)) {
                error = std::string("--gap-ms takes 0 to 10000, not ") + value;
                return false;
            }
            options.gapMs = static_cast<int>(number);
        } else if (name == "--time-divisor") {
            if (!parseNumber(value, 1, 100000, number)) {
                error = std::string("--time-divisor takes 1 to 100000, not ") + value;
                return false;
            }
            options.timeDivisor = static_cast<int>(number);
        } else if (name == "--log") {
            options.logPath = value;
        } else if (name == "--save") {
            options.saveDir = value;
        } else {
            error = "unknown option " + name + " (see --help)";
            return false;
        }
    }
    if (options.dir.empty()) {
        error = "--dir DIR is required (see --help)";
        return false;
    }
    // --port, --rate and --variant count as given even when their value equals the default.
    if (singleUnitGiven && !options.units.empty()) {
        error = "--units goes without --port, --rate and --variant: each unit has its own";
        return false;
    }
    // Stored so that optionsOfUnit knows whether to replace product and prompt by each unit's
    // variant.
    options.productGiven = productGiven;
    options.promptGiven = promptGiven;
    if (!versionGiven) options.version = texts::kDefaultVersion;
    // Copied after the loop, so "--version 2.0" alone also gives a versionAfter of "2.0", wherever
    // --version stood.
    if (!versionAfterGiven) options.versionAfter = options.version;
    // With --units no --variant is allowed, so these come from the default variant and
    // optionsOfUnit redoes them for each unit.
    if (!productGiven) options.product = options.rx ? texts::kRxProduct : texts::kTxProduct;
    if (!promptGiven) options.prompt = options.rx ? texts::kRxPrompt : texts::kTxPrompt;
    return true;
}
