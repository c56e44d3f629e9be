// How a port's run ended: one entry per result, with its name in JSON, whether it counts
// as a success, whether --all gives it a row (and a result event) of its own, and its
// words for a person: the verdict and what to do next. Adding a result is one line in
// KESTRANE_UNIT_OUTCOMES; the placeholders of its words are filled in by Verdict.cpp.
#ifndef FLEET_OUTCOME_H
#define FLEET_OUTCOME_H

#include <string>

namespace fleet {

// X(enumerator, JSON name, ok, a row in --all, verdict, next step). The words take
// placeholders that Verdict.cpp fills in: {port}, {during}, {carried}, {message},
// {uploaded}, {after}, {unit}, {needs}, {no_prompt}, {attempts}, {upgrade} (the command
// that upgrades this unit alone), {check} (the command that lists it), {leave_out} (how to
// leave its port out), {stop_advice}, {problem_advice}: the commands are the page's own
// ways in the web page (Verdict.h, NextSteps).
#define KESTRANE_UNIT_OUTCOMES(X)                                                                                   \
    X(None, "none", false, false, "", "")                                                                          \
    X(Listed, "listed", true, true, "{unit}{needs}", "")                                                           \
    X(Upgraded, "upgraded", true, true, "upgraded{no_prompt}{attempts}", "")                                        \
    X(AlreadyCurrent, "already_current", true, true, "already at {carried}: nothing uploaded", "")                  \
    X(NotUpgraded, "not_upgraded", false, true, "NOT upgraded: {after}{attempts}",                                  \
      "Switch the unit off and on, then list it: {check}; if it still runs another version, upgrade it again: "    \
      "{upgrade}")                                                                                                  \
    X(Failed, "failed", false, true, "FAILED {during}: {message}{attempts}", "Upgrade it again: {upgrade}")  \
    X(Unsupported, "failed", false, true, "NOT SUPPORTED: {message}",                                               \
      "This tool upgrades XC7A35 units of the TX and RX kind only: {leave_out}")                            \
    X(Stopped, "stopped", false, true, "stopped {during}: {uploaded}", "{stop_advice}")                       \
    X(Unreachable, "unreachable", false, true, "stopped answering: {message}{attempts}",                           \
      "Check the unit's power and cable, then: {upgrade}")                                                          \
    X(AdapterRemoved, "adapter_removed", false, true, "adapter removed {during}: {uploaded}",                       \
      "Plug the adapter in again. {stop_advice}")                                                                   \
    X(NoUnit, "no_unit", false, false, "no unit answered", "")                                                     \
    X(PortMissing, "port_missing", false, true, "{message}", "Plug the adapter in, or check the port's name")     \
    X(PortUnusable, "port_unusable", false, true, "could not be searched: {message}", "{problem_advice}")

#define KESTRANE_OUTCOME_ENUMERATOR(name, json, ok, unit, verdict, advice) name,
enum class Outcome { KESTRANE_UNIT_OUTCOMES(KESTRANE_OUTCOME_ENUMERATOR) };
#undef KESTRANE_OUTCOME_ENUMERATOR

struct OutcomeEntry {
    Outcome outcome;
    const char* name;     // the "result" of a result event
    bool ok;              // a success: the unit needs nothing more
    bool row;             // --all reports it (a port where no unit answered it leaves out)
    const char* verdict;  // the result in a few words
    const char* advice;   // what to do next; "" when nothing
};

const OutcomeEntry& entryOf(Outcome outcome);
// The outcome a result event names; None for a name that is no result. "failed" is
// Failed: a result event whose error is the unit's identification makes it Unsupported.
Outcome outcomeNamed(const std::string& name);

}  // namespace fleet

#endif
