#include "Outcome.h"

namespace fleet {

namespace {

#define KESTRANE_OUTCOME_ENTRY(name, json, ok, row, verdict, advice) {Outcome::name, json, ok, row, verdict, advice},
const OutcomeEntry kOutcomes[] = {KESTRANE_UNIT_OUTCOMES(KESTRANE_OUTCOME_ENTRY)};
#undef KESTRANE_OUTCOME_ENTRY

}  // namespace

const OutcomeEntry& entryOf(Outcome outcome) { return kOutcomes[static_cast<int>(outcome)]; }

Outcome outcomeNamed(const std::string& name) {
    // The first entry of a name: Failed before Unsupported, which shares it.
    for (const OutcomeEntry& entry : kOutcomes)
        if (name == entry.name) return entry.outcome;
    return Outcome::None;
}

}  // namespace fleet
