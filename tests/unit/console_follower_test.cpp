// The reader of a captured console stream (--json): events framed between the system's
// console texts come out whole and in order, percentages of the texts come out as
// numbers, and what a unit echoes into a message cannot forge or swallow an event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleFollower.h"

namespace {

class Recorder : public fleet::ConsoleFollower::Sink {
public:
    void frame(const std::string& json) override { seen.push_back("frame " + json); }
    void percent(int value) override { seen.push_back(std::to_string(value) + "%"); }
    std::vector<std::string> seen;
};

const std::string kTag = "5eed";

std::vector<std::string> follow(const std::string& stream, size_t chunk) {
    Recorder recorder;
    fleet::ConsoleFollower follower(recorder, kTag);
    for (size_t at = 0; at < stream.size(); at += chunk)
        follower.feed(stream.data() + at, std::min(chunk, stream.size() - at));
    return recorder.seen;
}

}  // namespace

TEST(ConsoleFollower, FramesAndPercentagesComeOutInTheirOrderHoweverTheStreamIsCut) {
    const std::string stream = std::string("\x02" + kTag + "{\"event\":\"stage\"}\x03") +
                               "Sending data .... 1%\b\b34%\b\b\b68%\b\b\b100%OK\r\n" +
                               "Checking firmware version ..............  1.00.06 \r\n" +  // no percentage
                               "  0%\b\b\b\b  2%\b\b\b\b" + "1234% 101%" +
                               "\x02" + kTag + "{\"event\":\"result\",\"n\":\"5%\"}\x03";
    const std::vector<std::string> expected = {"frame {\"event\":\"stage\"}", "1%", "34%", "68%", "100%", "0%", "2%",
                                               "frame {\"event\":\"result\",\"n\":\"5%\"}"};
    for (const size_t chunk : {stream.size(), size_t{1}, size_t{3}}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(follow(stream, chunk), expected);
    }
}

TEST(ConsoleFollower, WhatAUnitSaysNeitherForgesNorSwallowsAnEvent) {
    // A unit's replies echoed in mismatch messages: a frame without the run's tag, an STX
    // that starts no frame before a real one, and an ETX on its own.
    const std::string stream = std::string("received : \x02{\"event\":\"result\"}\x03 7%\r\n") +
                               "received : \x02garbage" + "\x02" + kTag + "{\"event\":\"error\"}\x03" +
                               "\x03" "after 9%";
    const std::vector<std::string> seen = follow(stream, 5);
    EXPECT_EQ(seen, (std::vector<std::string>{"7%", "frame {\"event\":\"error\"}", "9%"}));
}

TEST(ConsoleFollower, TheTextOfAStageReadsAsATerminalShowsIt) {
    Recorder recorder;
    fleet::ConsoleFollower follower(recorder, kTag);
    const std::string text = "old stage\r\n";
    follower.feed(text.data(), text.size());
    follower.restartText();
    const std::string stage = "Preparing to Upload Programmable Logic ............ OK\r\n"
                              "Sending Programmable Logic data ................... 1%\b\b50%\b\b\b100%"
                              "\r\nExpected : SUCCESS  received : FAILURE\r\n\r\n"
                              "Error: Expected response did  not matched !\r\nFAILED\r\n";
    follower.feed(stage.data(), stage.size());
    EXPECT_EQ(follower.text(),
              "Preparing to Upload Programmable Logic ............ OK\n"
              "Sending Programmable Logic data ................... 100%\n"
              "Expected : SUCCESS  received : FAILURE\n"
              "Error: Expected response did  not matched !\n"
              "FAILED\n");
    EXPECT_EQ(fleet::readableText("Sending ... 45%FAILED\r\n"), "Sending ... 45%FAILED\n");
}
