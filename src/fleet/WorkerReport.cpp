/*
 * Two ways for one port's run to report its events. JsonReport hands each event to EventLines and
 * nothing more. ConsoleReport also hands each event to EventLines, then prints console lines for
 * the events it knows, in the style of the system's own texts. newJsonReport first takes standard
 * output for the events and points EventLines at that stream, returning null with a reason when it
 * cannot.
 */
#include "WorkerReport.h"

#include <cstdio>

#include "SystemProcess.h"
#include "VisibleText.h"

namespace fleet {

namespace {

// Port and device names go out through VisibleText_Write rather than straight through printf.
void writeVisible(const std::string& text) { VisibleText_Write(stdout, text.data(), text.size()); }

class JsonReport : public WorkerReport {
public:
    explicit JsonReport(EventLines& lines) : lines_(lines) {}
    void emit(const Event& event, const UnitState&) override { lines_.write(event); }

private:
    EventLines& lines_;
};

// Beside the system's console texts, in their style: dotted labels, "\r\n" line ends.
class ConsoleReport : public WorkerReport {
public:
    ConsoleReport(bool listing, EventLines& lines) : listing_(listing), lines_(lines) {}

    void emit(const Event& event, const UnitState& unit) override {
        // The event goes to the record before anything is printed; the fflush at the end shows
        // each event's text at once, so an unfinished "Searching ... " line is on screen while the
        // search runs.
        lines_.write(event);
        if (const RunStarted* started = std::get_if<RunStarted>(&event)) {
            // A listing uploads nothing, so it prints no upload banner.
            if (!listing_) printf("\n\rYou are about to upload the firmware version %s", started->firmwareCarried.c_str());
        } else if (const StageBegun* stage = std::get_if<StageBegun>(&event)) {
            if (stage->stage == Stage::Searching) {
                fputs(listing_ ? "Searching " : "\n\r\n\rSearching ", stdout);
                // A numbered port shows its name; one without a number shows its device path.
                writeVisible(unit.port.number > 0 ? unit.port.name : unit.port.device);
                fputs(" .................................. ", stdout);
            }
        } else if (const UnitAnswered* answered = std::get_if<UnitAnswered>(&event)) {
            // Completes the "Searching ... " line that StageBegun left open.
            fputs("OK\r\n", stdout);
            if (unit.port.number > 0) {
                printf("COM PORT Number : %d", unit.port.number);
            } else {
                fputs("Port            : ", stdout);
                writeVisible(unit.port.device);
            }
            printf("\r\nBaud rate       : %d \r\n\r\n", answered->baud);
        } else if (const ErrorEvent* error = std::get_if<ErrorEvent>(&event)) {
            if (error->stage == Stage::Searching) {
                fputs("FAILED\r\n", stdout);
            } else if (!listing_ && error->problem.code != code::kNotUpgraded) {
                fputs("\n\rERROR: The update was not successful.\r\n", stdout);
            }
        } else if (const ResultEvent* result = std::get_if<ResultEvent>(&event)) {
            showResult(*result);
        }
        fflush(stdout);
    }

private:
    // Outcomes other than the four handled print nothing here.
    void showResult(const ResultEvent& result) {
        switch (result.outcome) {
        case Outcome::Listed:
            fputs("\r\n", stdout);
            writeVisible(result.port.name + ": " + result.verdict);
            fputs("\r\n", stdout);
            return;
        case Outcome::AlreadyCurrent:
            printf("\r\nAlready at firmware %s: nothing uploaded (--force uploads it anyway).\r\n",
                   result.firmwareCarried.c_str());
            return;
        case Outcome::Upgraded:
        case Outcome::NotUpgraded: {
            const std::string after = result.firmwareAfter.value_or("");
            // An empty firmwareAfter prints as "no answer".
            printf("\r\nFirmware version after reboot ..........  %s\r\n", after.empty() ? "no answer" : after.c_str());
            if (result.outcome == Outcome::Upgraded) {
                printf("\r\nUpgraded: the unit now runs firmware %s.\r\n", after.c_str());
            } else {
                printf("\r\nERROR: Not upgraded: %s.\r\n", result.problem ? result.problem->message.c_str() : "");
            }
            return;
        }
        default: return;
        }
    }

    bool listing_;
    EventLines& lines_;
};

}  // namespace

std::unique_ptr<WorkerReport> newJsonReport(EventLines& lines, std::string& error) {
    // On failure error holds the reason and lines is left as it was; only after the stream is
    // taken do the events go to it.
    FILE* const stream = takeStandardOutputForEvents(error);
    if (!stream) return nullptr;
    lines.useOutput(stream);
    return std::make_unique<JsonReport>(lines);
}

std::unique_ptr<WorkerReport> newConsoleReport(bool listing, EventLines& lines) {
    return std::make_unique<ConsoleReport>(listing, lines);
}

}  // namespace fleet
