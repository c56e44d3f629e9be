/*
 * Writes each event of a run as one line of JSON, stamped with UTC time and the seconds since
 * start-up, to an optional log file opened for appending and to standard output. A log that cannot
 * be written is reported once on standard error, closed and left out from then on. When standard
 * output fails, a notice goes to standard error, and that event and every later result and summary
 * are told there in plain words instead, so the run's outcome is not lost.
 */
#include "EventLines.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "KestraneFwUpgrade.h"
#include "Platform.h"
#include "SystemProcess.h"
#include "firmware/BinImage.h"
#include "VisibleText.h"

namespace fleet {

namespace {

// Set when the program's statics are initialised; runSeconds counts from it.
const int64_t kProcessStartUs = Platform_MonotonicUs();

// std::gmtime hands out one shared record.
std::mutex gClockMutex;

// ISO 8601 UTC with milliseconds, or an empty string if gmtime fails; the lock guards gmtime's
// shared record while it is read.
std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long milliseconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    char text[96] = "";
    std::lock_guard<std::mutex> lock(gClockMutex);
    const std::tm* const utc = std::gmtime(&seconds);
    if (utc) {
        snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc->tm_year + 1900, utc->tm_mon + 1,
                 utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec, milliseconds);
    }
    return text;
}

bool writeWhole(FILE* stream, const std::string& text) {
    // True only when every byte went out and the flush succeeded; flushing makes each line reach
    // its reader as soon as it is written.
    return fwrite(text.data(), 1, text.size(), stream) == text.size() && fflush(stream) == 0;
}

// What a result or the summary says, for standard error once standard output has gone.
std::string inWords(const Event& event) {
    // Empty for every other event, so only results and the summary reach standard error.
    if (const ResultEvent* result = std::get_if<ResultEvent>(&event))
        return result->port.name + ": " + result->verdict;
    if (const Summary* summary = std::get_if<Summary>(&event)) {
        return std::to_string(summary->units) + " units on " + std::to_string(summary->ports) + " ports: " +
               std::to_string(summary->upgraded) + " upgraded, " + std::to_string(summary->alreadyCurrent) +
               " already current, " + std::to_string(summary->failed) + " not upgraded, " +
               std::to_string(summary->stopped) + " stopped, " + std::to_string(summary->unusable) +
               " ports not searched; exit status " + std::to_string(summary->exitStatus);
    }
    return "";
}

}  // namespace

RunStarted runStarted(RunMode mode) {
    // The sample-set flag, whatever its type, becomes a bool.
    return RunStarted{mode, FIRMWARE_VERSION_TO_UPLOAD, systemName(), hostName(), AUTOGEN_IS_SAMPLE_SET ? true : false};
}

std::string stampedLine(const Event& event) {
    Json object = toJson(event);
    object["time"] = utcNow();
    object["elapsed"] = runSeconds();
    // One compact line; nlohmann::json's replace handler puts U+FFFD in place of invalid UTF-8 in
    // unit text rather than throwing.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Integer division first truncates to whole milliseconds: 1234567 microseconds give 1234, then
// 1.234 seconds.
double runSeconds() { return static_cast<double>((Platform_MonotonicUs() - kProcessStartUs) / 1000) / 1000; }

bool writeOutput(const std::string& text) { return writeWhole(stdout, text); }

EventLines::~EventLines() {
    if (log_) fclose(log_);
}

bool EventLines::openLog(const std::string& path, std::string& error) {
    log_ = fopen(path.c_str(), "a");
    if (!log_) {
        error = "--log: cannot open " + path + ": " + strerror(errno);
        return false;
    }
    logPath_ = path;
    return true;
}

void EventLines::write(const Event& event) {
    // Nothing is formatted when there is neither a log nor an output.
    if (!writesAnywhere()) return;
    const std::string line = stampedLine(event);
    if (log_ && !writeWhole(log_, line)) {
        fprintf(stderr, "KestraneFwUpgrade: cannot write to the log %s: %s; the run goes on without it\n",
                logPath_.c_str(), strerror(errno));
        fclose(log_);
        log_ = nullptr;
    }
    if (!output_) return;
    // The notice is printed once, on the first failed write; the event that failed is then told in
    // words below, like each event after it.
    if (!outputLost_ && !writeWhole(output_, line)) {
        outputLost_ = true;
        fputs("KestraneFwUpgrade: standard output was closed by its reader: every upgrade goes on to its end, "
              "and the results follow here\n",
              stderr);
    }
    if (outputLost_) {
        const std::string words = inWords(event);
        if (words.empty()) return;
        fputs("KestraneFwUpgrade: ", stderr);
        // Words may hold a port's name or a unit's text, so they go out with control characters
        // made visible.
        VisibleText_Write(stderr, words.data(), words.size());
        fputs("\n", stderr);
    }
}

}  // namespace fleet
