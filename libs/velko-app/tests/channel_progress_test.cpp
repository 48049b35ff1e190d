#include "velko/app/channel_progress.hpp"

#include "shell_fixture.hpp"

#include <gtest/gtest.h>

namespace velko::app::shell_testing {
namespace {

using install::InstallProgress;
using install::ProgressStage;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

struct Report {
    nanoseconds at;
    ProgressStage stage;
    uint64_t done_units;
    uint64_t total_units;
    bool sent;
};

TEST(ChannelProgress, ThinsTheStreamByStageUnitsAndTime)
{
    const auto d = ProgressStage::downloading;
    const auto f = ProgressStage::finishing;
    const std::vector<std::vector<Report>> runs = {
        // the first is always sent; 100 ms later dropped; 160 ms after the first sent
        {{nanoseconds(0), d, 0, 40, true}, {milliseconds(100), d, 1, 40, false}, {milliseconds(160), d, 2, 40, true}},
        // exactly 150 ms sends, one nanosecond less does not
        {{nanoseconds(0), d, 0, 40, true}, {milliseconds(150) - nanoseconds(1), d, 1, 40, false},
         {milliseconds(150), d, 1, 40, true}},
        // a stage change 1 ms later is sent; complete units always are
        {{nanoseconds(0), d, 0, 2, true}, {milliseconds(1), f, 0, 2, true}, {milliseconds(2), f, 2, 2, true},
         {milliseconds(3), f, 2, 2, true}},
        // nothing to do: every report is complete
        {{nanoseconds(0), f, 0, 0, true}, {nanoseconds(1), f, 0, 0, true}},
        // a clock that reads earlier than the last send counts as no time passed
        {{milliseconds(500), d, 0, 9, true}, {milliseconds(100), d, 1, 9, false}},
    };
    for (const auto& run : runs) {
        auto channel = std::make_shared<RecordingChannel>();
        nanoseconds now{0};
        ChannelProgress sink(channel, std::make_shared<std::atomic<bool>>(false),
                             [&] { return std::chrono::steady_clock::time_point(now); });
        std::vector<std::string> expected;
        for (const Report& r : run) {
            now = r.at;
            const InstallProgress p{r.done_units * 10, r.total_units * 10, r.done_units, r.total_units, r.stage};
            sink.report(p);
            if (r.sent) expected.push_back(progress_json(p));
        }
        EXPECT_EQ(channel->messages(), expected);
    }
}

TEST(ChannelProgress, MessageFormAndCancellation)
{
    EXPECT_EQ(progress_json({1048576, 10485760, 3, 40, ProgressStage::downloading}),
              R"({"stage":"downloading","doneBytes":1048576,"totalBytes":10485760,"doneUnits":3,"totalUnits":40})");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ChannelProgress sink(std::make_shared<RecordingChannel>(), cancel);
    EXPECT_FALSE(sink.is_cancelled());
    cancel->store(true);
    EXPECT_TRUE(sink.is_cancelled());
}

} // namespace
} // namespace velko::app::shell_testing
