/*
 * Routes a process's JSON events through captured standard output and standard error. start
 * flushes both streams, begins the capture, and launches two threads: one feeds captured output to
 * follower_, and one gathers captured error text into errors_. post writes each event between
 * frame markers. An error event also gets the error text gathered so far, fetched by waiting for a
 * fence written to standard error. frame and percent stamp events and write them to the original
 * output. percent limits progress to a few lines per stage. finish, also run by the destructor,
 * ends the capture and joins both threads.
 */
#include "JsonChannel.h"

#include <chrono>
#include <cstdio>

namespace fleet {

namespace {

// Written to standard error to know that everything written there before it has been read.
const char kFence[] = "\x02" "fence" "\x03";
// A stage's progress is reported at its first percentage, then every few percent.
const int kProgressStep = 5;

// Only these three stages produce progress lines. percent drops values given during any other
// stage.
bool showsProgress(const std::string& stage) {
    return stage == "fpga" || stage == "firmware" || stage == "rebooting";
}

}  // namespace

JsonChannel::~JsonChannel() { finish(); }

// The flushes come first so text already buffered is not caught by the capture. The threads start
// only once capture_ exists.
bool JsonChannel::start(std::string& error) {
    fflush(stdout);
    fflush(stderr);
    capture_ = captureOutput(error);
    if (!capture_) return false;
    outputThread_ = std::thread([this] { followOutput(); });
    errorThread_ = std::thread([this] { collectErrors(); });
    return true;
}

void JsonChannel::post(const Json& event) {
    Json framed = event;
    // Before framing, an error event gets the captured standard error as "diagnostics". frame
    // later moves that text into "detail".
    if (textOf(framed, "event") == "error") framed["diagnostics"] = diagnostics();
    const std::string text =
        kFrameStart + tag_ + framed.dump(-1, ' ', false, Json::error_handler_t::replace) + kFrameEnd;
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

// Writes the fence to standard error, then waits up to 5 s for collectErrors to see it or for
// standard error to end. It then takes everything gathered so far. On a timeout it returns
// whatever has arrived.
std::string JsonChannel::diagnostics() {
    if (!capture_) return "";
    fputs(kFence, stderr);
    fflush(stderr);
    std::unique_lock<std::mutex> lock(errorsMutex_);
    errorsChanged_.wait_for(lock, std::chrono::seconds(5), [this] { return fenceSeen_ || errorsEnded_; });
    // Cleared so the next call waits for its own fence and not this one.
    fenceSeen_ = false;
    std::string text;
    text.swap(errors_);
    return text;
}

// capture_ is reset at the end, so a second call does nothing. The threads are joined only after
// capture_->finish(), since both are still reading from it.
void JsonChannel::finish() {
    if (!capture_) return;
    fflush(stdout);
    fflush(stderr);
    capture_->finish();
    if (outputThread_.joinable()) outputThread_.join();
    if (errorThread_.joinable()) errorThread_.join();
    capture_.reset();
}

void JsonChannel::followOutput() {
    char buffer[4096];
    long count;
    while ((count = capture_->readOutput(buffer, sizeof buffer)) > 0) follower_.feed(buffer, static_cast<size_t>(count));
}

void JsonChannel::collectErrors() {
    char buffer[4096];
    long count;
    // Each read is appended before searching, so a fence split across two reads is still found.
    while ((count = capture_->readErrors(buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> lock(errorsMutex_);
        errors_.append(buffer, static_cast<size_t>(count));
        const size_t fence = errors_.find(kFence);
        if (fence != std::string::npos) {
            errors_.erase(fence, sizeof kFence - 1);
            fenceSeen_ = true;
            errorsChanged_.notify_all();
        }
    }
    // Set once the capture's standard error ends, so a waiting diagnostics call wakes up instead
    // of waiting out its 5 s.
    std::lock_guard<std::mutex> lock(errorsMutex_);
    errorsEnded_ = true;
    errorsChanged_.notify_all();
}

void JsonChannel::frame(const std::string& json) {
    // Parses without throwing. Text that is not a JSON object is dropped.
    Json event = Json::parse(json, nullptr, false);
    if (event.is_discarded() || !event.is_object()) return;
    const std::string name = textOf(event, "event");
    // The last port seen is kept for the progress events that percent builds.
    if (event.contains("port")) port_ = event["port"];
    if (name == "stage") {
        stage_ = textOf(event, "stage");
        // A new stage restarts throttling, so its first percentage is always reported, and starts
        // the follower's text afresh.
        lastPercent_ = -1;
        follower_.restartText();
    } else if (name == "error") {
        // The detail is the text followed since the stage began plus readable diagnostics, with
        // trailing newlines removed. It is null when nothing is left.
        std::string detail = follower_.text();
        const std::string diagnostics = readableText(textOf(event, "diagnostics"));
        if (!diagnostics.empty()) detail += diagnostics;
        while (!detail.empty() && detail.back() == '\n') detail.pop_back();
        event.erase("diagnostics");
        event["detail"] = detail.empty() ? Json(nullptr) : Json(detail);
    }
    stamp(event);
    capture_->writeOriginal(lineOf(event));
}

// With a step of 5, the values 0, 3, 5, 7, 12 report 0, 5 and 12, and 100 is always reported once.
// A value below the last one reported is ignored.
void JsonChannel::percent(int value) {
    if (!showsProgress(stage_) || value < lastPercent_) return;
    const bool first = lastPercent_ < 0;
    const bool step = value / kProgressStep > lastPercent_ / kProgressStep;
    const bool done = value == 100 && lastPercent_ != 100;
    if (!first && !step && !done) return;
    lastPercent_ = value;
    Json event = newEvent("progress");
    event["port"] = port_;
    event["stage"] = stage_;
    event["percent"] = value;
    stamp(event);
    capture_->writeOriginal(lineOf(event));
}

}  // namespace fleet
