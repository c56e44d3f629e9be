/*
 * Turns a unit's result into words for a person. Each outcome's verdict and advice texts from
 * entryOf carry {name} placeholders, which filledIn replaces one by one through valueOf with the
 * unit's facts, the carried firmware version and the NextSteps functions. commandLineSteps gives
 * the tool's own command lines (upgradeCommand, listCommand, leaveOutOption). A caller with other
 * ways to act, such as the web page, passes its own NextSteps to adviceOf.
 */
#include "Verdict.h"

#include <cstring>

namespace fleet {

namespace {

// The first non-empty of stableArgument, argument and the bare port name.
std::string portArgument(const UnitState& unit) {
    if (!unit.port.stableArgument.empty()) return unit.port.stableArgument;
    if (!unit.port.argument.empty()) return unit.port.argument;
    return unit.port.name;
}

// Only a unit that answered, at a positive rate, gets a rate in its command: answered at 9600
// gives " --baud 9600", else "".
std::string withBaud(const UnitState& unit) {
    return unit.answered && unit.baud > 0 ? " --baud " + std::to_string(unit.baud) : "";
}

std::string uploadedWords(const UnitState& unit) {
    switch (unit.uploaded()) {
    case Uploaded::All: return "both images sent, new firmware not confirmed";
    case Uploaded::Part: return "upload cut off, upgrade this unit again";
    default: return "nothing uploaded";
    }
}

// Uploaded::Unknown falls through to "", so {stop_advice} disappears from the text.
std::string stopAdvice(const UnitState& unit, const NextSteps& steps) {
    switch (unit.uploaded()) {
    case Uploaded::All: return "List it to see whether it runs the new firmware: " + steps.list(unit);
    case Uploaded::Part: return "Its upload was cut off: upgrade it again now: " + steps.upgrade(unit);
    case Uploaded::Nothing: return "Upgrade it in a run of its own: " + steps.upgrade(unit);
    case Uploaded::Unknown: break;
    }
    return "";
}

// attempts 3 gives " (after 2 retries)" on success and " (3 attempts)" on failure; 1 or fewer
// gives "".
std::string attemptsWords(const UnitState& unit) {
    if (unit.attempts <= 1) return "";
    const int retries = unit.attempts - 1;
    if (unit.ok()) return " (after " + std::to_string(retries) + (retries == 1 ? " retry)" : " retries)");
    return " (" + std::to_string(unit.attempts) + " attempts)";
}

std::string needsWords(const UnitState& unit, const std::string& carried) {
    if (!unit.identified) return "";
    if (!unit.supported) return ": NOT SUPPORTED by this tool";
    // When needsUpgrade compares equal to neither true nor false, both tests miss and the
    // placeholder is left empty.
    if (unit.needsUpgrade == true) return ": needs the upgrade to " + carried;
    if (unit.needsUpgrade == false) return ": already at " + carried;
    return "";
}

std::string duringWords(const UnitState& unit) {
    // The stage the unit ended in; Stage::None gives a wording that depends on whether the run
    // mode is All.
    const Stage stage = unit.endStage;
    if (stage == Stage::None) return unit.mode == RunMode::All ? "before its upgrade began" : "before it began";
    return std::string("during ") + stageLabel(stage);
}

std::string leaveOutOption(const UnitState& unit) { return "leave it out with --exclude " + unit.port.name; }

std::string valueOf(const std::string& name, const UnitState& unit, const std::string& carried,
                    const NextSteps& steps) {
    if (name == "port") return unit.port.name;
    if (name == "during") return duringWords(unit);
    if (name == "carried") return carried;
    if (name == "message") return unit.problem ? unit.problem->message : "";
    if (name == "uploaded") return uploadedWords(unit);
    if (name == "after")
        return unit.firmwareAfter ? "the unit reports " + *unit.firmwareAfter + " after the reboot"
                                  : "no answer after the reboot";
    if (name == "unit") return unitDescription(unit);
    if (name == "needs") return needsWords(unit, carried);
    if (name == "no_prompt") return unit.promptAfterReboot == false ? ", no prompt after the reboot" : "";
    if (name == "attempts") return attemptsWords(unit);
    if (name == "upgrade") return steps.upgrade(unit);
    if (name == "check") return steps.list(unit);
    if (name == "leave_out") return steps.leaveOut(unit);
    if (name == "stop_advice") return stopAdvice(unit, steps);
    if (name == "problem_advice") return unit.problem && unit.problem->advice ? *unit.problem->advice : "";
    // An unknown name is put back with its braces, so a misspelt placeholder shows in the text
    // rather than vanishing.
    return "{" + name + "}";
}

std::string filledIn(const char* words, const UnitState& unit, const std::string& carried,
                     const NextSteps& steps = commandLineSteps()) {
    std::string text;
    // Trace of "{port} failed": at '{' strchr finds '}', "port" is replaced by the port name, and
    // c jumps to the '}' so the loop's ++ resumes at " failed". A '{' with no later '}' is copied
    // as plain text.
    for (const char* c = words; *c; ++c) {
        const char* const close = *c == '{' ? strchr(c, '}') : nullptr;
        if (!close) {
            text += *c;
            continue;
        }
        text += valueOf(std::string(c + 1, close), unit, carried, steps);
        c = close;
    }
    return text;
}

}  // namespace

std::string verdictOf(const UnitState& unit, const std::string& firmwareCarried) {
    return filledIn(entryOf(unit.outcome).verdict, unit, firmwareCarried);
}

std::string adviceOf(const UnitState& unit, const std::string& firmwareCarried, const NextSteps& steps) {
    return filledIn(entryOf(unit.outcome).advice, unit, firmwareCarried, steps);
}

const NextSteps& commandLineSteps() {
    // A function-local static: built on the first call and shared by every caller after that.
    static const NextSteps steps = {upgradeCommand, listCommand, leaveOutOption};
    return steps;
}

// The FPGA part appears only when a model is known; a missing version shows as "?" and the device
// number is added only when known.
std::string unitDescription(const UnitState& unit) {
    std::string text = (unit.variant ? *unit.variant + " unit" : std::string("unit of unknown product")) + " at " +
                       std::to_string(unit.baud) + " baud";
    text += ", firmware " + unit.firmwareBefore.value_or("unknown");
    if (unit.fpgaModel) {
        text += ", FPGA " + *unit.fpgaModel + " " + unit.fpgaVersion.value_or("?");
        if (unit.fpgaDevice) text += " (device " + std::to_string(*unit.fpgaDevice) + ")";
    }
    return text;
}

std::string upgradeCommand(const UnitState& unit) {
    return "KestraneFwUpgrade --port " + portArgument(unit) + withBaud(unit);
}

std::string listCommand(const UnitState& unit) {
    return "KestraneFwUpgrade --list --port " + portArgument(unit) + withBaud(unit);
}

}  // namespace fleet
