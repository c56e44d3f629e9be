// --json for a run on one port: the system's modules write their console texts as they
// always do, into a captured standard output; the run's events are framed into the same
// stream, so that one thread reads both in the order they happened and writes the JSON
// Lines to the real standard output, progress events included. Standard error is
// captured beside it, to go into the messages of error events.
#ifndef FLEET_JSON_CHANNEL_H
#define FLEET_JSON_CHANNEL_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ConsoleFollower.h"
#include "Events.h"
#include "SystemProcess.h"

namespace fleet {

class JsonChannel : private ConsoleFollower::Sink {
public:
    JsonChannel() : tag_(newFrameTag()), follower_(*this, tag_) {}
    ~JsonChannel() override;
    JsonChannel(const JsonChannel&) = delete;
    JsonChannel& operator=(const JsonChannel&) = delete;

    bool start(std::string& error);
    // Puts the event into the stream. A "stage" event starts a new stage's text and
    // progress; an "error" event gets its "detail" from that text and the diagnostics.
    void post(const Json& event);
    // What the run wrote to standard error since the last call.
    std::string diagnostics();
    // Writes what is still in the stream and gives both streams back.
    void finish();

private:
    void frame(const std::string& json) override;
    void percent(int value) override;
    void followOutput();
    void collectErrors();

    const std::string tag_;
    ConsoleFollower follower_;
    std::unique_ptr<OutputCapture> capture_;
    std::thread outputThread_;
    std::thread errorThread_;

    // Read by the output thread only.
    Json port_ = nullptr;
    std::string stage_;
    int lastPercent_ = -1;

    std::mutex errorsMutex_;
    std::condition_variable errorsChanged_;
    std::string errors_;
    bool fenceSeen_ = false;
    bool errorsEnded_ = false;
};

}  // namespace fleet

#endif
