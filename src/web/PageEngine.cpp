// One engine instance of the web page: the run on one granted port, as `--list --port P`
// and `--port P --baud B [--force]` run it: the tool's own run on one port (PortRun), with
// the same console texts and the same typed events. Each event reaches the page as its
// JSON (the --json schema), which the page hands to its record of the run (PageRecord.cpp)
// as the tool's parent reads its workers' lines; the console text the page only shows.
//
// Each instance runs once: the page starts a fresh one for every run, as the tool starts
// a process, so that no global of the system's modules carries over from one run to the
// next.
#include <emscripten.h>

#include <cstdio>
#include <memory>
#include <string>

#include "EventLines.h"
#include "Events.h"
#include "KestraneFwUpgrade.h"
#include "PagePort.h"
#include "Platform.h"
#include "PortRun.h"
#include "WorkerReport.h"
#include "firmware/BinImage.h"

EM_JS(void, webEvent, (const char* json), { Module.kestraneHost.event(UTF8ToString(json)); });

namespace {

// The console's texts as --port writes them, and every event to the page.
class PageReport : public fleet::WorkerReport {
public:
    explicit PageReport(bool listing) : console_(fleet::newConsoleReport(listing, noRecord_)) {}
    void emit(const fleet::Event& event, const fleet::UnitState& unit) override {
        console_->emit(event, unit);
        const std::string json =
            fleet::toJson(event).dump(-1, ' ', false, fleet::Json::error_handler_t::replace);
        webEvent(json.c_str());
    }

private:
    fleet::EventLines noRecord_;  // --log has no place in the page: its record is the page's
    std::unique_ptr<fleet::WorkerReport> console_;
};

fleet::PortInfo gPort;
bool gPortGiven = false;

int runOnce(int baud, bool listing, bool force) {
    static bool ran = false;
    if (ran || !gPortGiven) return 2;  // one run per instance: the globals of the last one are still set
    ran = true;
    Platform_InitConsole();
    PageReport report(listing);
    fleet::PortRunSettings settings;
    settings.listing = listing;
    settings.baud = baud;
    settings.force = force;
    settings.console = true;
    fleet::PortRun run(settings, report);
    run.start();
    const int status = run.run(gPort, gPort.number);
    run.summarize(status);
    fflush(stdout);
    fflush(stderr);
    return status;
}

}  // namespace

extern "C" {

// The port of this instance's run (PagePort.h), before the run.
EMSCRIPTEN_KEEPALIVE void kestrane_port(const char* description) {
    gPort = web::pagePort(description);
    gPortGiven = gPort.number > 0;
}

// --list --port P [--baud B]: the search and the identification, nothing uploaded.
EMSCRIPTEN_KEEPALIVE int kestrane_list(int baud) { return runOnce(baud, true, false); }

// --port P [--baud B] [--force]: the whole upgrade.
EMSCRIPTEN_KEEPALIVE int kestrane_upgrade(int baud, int force) { return runOnce(baud, false, force != 0); }

// What the page says the build carries: {"firmware": "1.0.6", "sample": true, ...}.
EMSCRIPTEN_KEEPALIVE const char* kestrane_build() {
    static std::string text;
    fleet::Json build = {{"firmware", FIRMWARE_VERSION_TO_UPLOAD},
                         {"sample", AUTOGEN_IS_SAMPLE_SET ? true : false},
                         {"time_divisor", Platform_TimeDivisor()}};
    text = build.dump();
    return text.c_str();
}
}
