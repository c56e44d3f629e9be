#include "WorkerReport.h"

#include <cstdio>

#include "JsonChannel.h"

namespace fleet {

namespace {

// Beside the system's console texts, in their style: dotted labels, "\r\n" line ends.
class ConsoleReport : public WorkerReport {
public:
    explicit ConsoleReport(bool listing) : listing_(listing) {}
    bool start(std::string&) override { return true; }
    std::string diagnostics() override { return ""; }
    void finish() override { fflush(stdout); }

    void emit(const Json& event) override {
        const std::string name = textOf(event, "event");
        if (name == "run_started" && !listing_) {
            printf("\n\rYou are about to upload the firmware version %s", textOf(event, "firmware_carried").c_str());
        } else if (name == "stage" && textOf(event, "stage") == "searching") {
            printf("%sSearching COM%d .................................. ", listing_ ? "" : "\n\r\n\r",
                   numberOf(event, "port"));
        } else if (name == "unit_answered") {
            fputs("OK\r\n", stdout);
            printf("COM PORT Number : %d", numberOf(event, "port"));
            printf("\r\nBaud rate       : %d \r\n\r\n", numberOf(event, "baud"));
        } else if (name == "error") {
            showError(event);
        } else if (name == "result") {
            showResult(event);
        }
        fflush(stdout);
    }

private:
    void showError(const Json& event) {
        const std::string code = textOf(event, "code");
        if (textOf(event, "stage") == "searching") {
            fputs("FAILED\r\n", stdout);
        } else if (!listing_ && code != code::kNotUpgraded) {
            fputs("\n\rERROR: The update was not successful.\r\n", stdout);
        }
    }

    void showResult(const Json& event) {
        const std::string result = textOf(event, "result");
        if (listing_) {
            if (result != "listed") return;
            printf("\r\nCOM%d: %s unit at %d baud, firmware %s\r\n", numberOf(event, "port"),
                   textOf(event, "variant", "an unknown").c_str(), numberOf(event, "baud"),
                   textOf(event, "firmware_before", "unknown").c_str());
            return;
        }
        if (result != "upgraded" && result != "not_upgraded") return;
        const std::string after = textOf(event, "firmware_after");
        printf("\r\nFirmware version after reboot ..........  %s\r\n", after.empty() ? "no answer" : after.c_str());
        if (result == "upgraded") {
            printf("\r\nUpgraded: the unit now runs firmware %s.\r\n", after.c_str());
        } else {
            const Json none = nullptr;
            printf("\r\nERROR: Not upgraded: %s.\r\n",
                   textOf(event.contains("error") ? event["error"] : none, "message").c_str());
        }
    }

    bool listing_;
};

class JsonReport : public WorkerReport {
public:
    bool start(std::string& error) override { return channel_.start(error); }
    void emit(const Json& event) override { channel_.post(event); }
    std::string diagnostics() override { return channel_.diagnostics(); }
    void finish() override { channel_.finish(); }

private:
    JsonChannel channel_;
};

}  // namespace

std::unique_ptr<WorkerReport> newConsoleReport(bool listing) { return std::make_unique<ConsoleReport>(listing); }
std::unique_ptr<WorkerReport> newJsonReport() { return std::make_unique<JsonReport>(); }

}  // namespace fleet
