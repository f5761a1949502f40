// Playback clock, range and settings. The tests move OpenSceneGraph's process clock forward
// themselves and run update traversals over the control, as frames would.
#include "test_progress_fixture.h"

#include <osg/Timer>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace progress_fixture;

namespace {

// Moves the process clock (osg::Timer::instance()->time_s()) on by the given seconds.
void advanceClock(double seconds)
{
    osg::Timer* timer = osg::Timer::instance();
    // Moving the start tick back by seconds / secondsPerTick ticks raises time_s by that amount at
    // once. The cast drops any fraction of a tick.
    const osg::Timer_t ticks = static_cast<osg::Timer_t>(seconds / timer->getSecondsPerTick());
    timer->setStartTick(timer->getStartTick() - ticks);
}

// Counts the update traversals that reach the model below the control.
class CountingCallback : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        ++count;
        // traverse keeps the update going below the model after the count.
        traverse(node, nv);
    }
    int count = 0;
};

class PlaybackClock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        control = ProgressControl::create(building.root.get(), kScheduleJson, kElementMapJson, 3);
        ASSERT_TRUE(control.valid());
        counter = new CountingCallback;
        // The callback sits on the model root below the control, so a frame that does not grow the
        // count shows the control stopped the traversal.
        building.root->addUpdateCallback(counter.get());
        recorder.attach(*control);
    }

    // One update traversal over the control; true when it reached the model.
    bool frame()
    {
        const int before = counter->count;
        osgUtil::UpdateVisitor update;
        control->accept(update);
        return counter->count > before;
    }

    Building building = makeScheduleBuilding();
    osg::ref_ptr<ProgressControl> control;
    osg::ref_ptr<CountingCallback> counter;
    Recorder recorder;
};

TEST_F(PlaybackClock, NewControlIsStoppedAtItsRangeEnd)
{
    // State 0 means stopped, mode 1, no loop and speed 10; the date starts at the range end,
    // 2017-06-25.
    EXPECT_EQ(0, control->getState());
    EXPECT_EQ(1, control->getMode());
    EXPECT_FALSE(control->getLoop());
    EXPECT_EQ(10.0, control->getSpeed());
    EXPECT_EQ("2017-06-25", control->getToday());
    // Stopped: frames evaluate nothing and reach the model.
    advanceClock(1.0);
    EXPECT_TRUE(frame());
    // A stopped frame reaches the model but asks for no evaluation.
    EXPECT_EQ(0, recorder.todayCalls);
}

TEST_F(PlaybackClock, StepsWholeDaysOfElapsedTimeTimesSpeed)
{
    control->start();
    EXPECT_EQ(1, control->getState());
    EXPECT_EQ("2017-06-01", control->getToday());
    EXPECT_EQ(0, recorder.todayCalls) << "start evaluates nothing";

    // Speed 10, frames 0.25 s apart: 2 days per frame (the half day is lost), 8 per second.
    const char* expected[] = {"2017-06-03", "2017-06-05", "2017-06-07", "2017-06-09"};
    for (const char* day : expected)
    {
        // 0.25 s × 10 = 2.5 days, so each frame steps 2 days from 06-01.
        advanceClock(0.25);
        EXPECT_TRUE(frame());
        EXPECT_EQ(day, control->getToday());
        EXPECT_EQ(day, recorder.today);
    }
    EXPECT_EQ(4, recorder.todayCalls);

    // Less than a day evaluates nothing but keeps adding up.
    advanceClock(0.05);
    // 0.05 s × 10 = 0.5 day, which is not yet a whole day; it is carried to the next frame.
    frame();
    EXPECT_EQ("2017-06-09", control->getToday());
    advanceClock(0.06);
    // 0.5 + 0.6 = 1.1 days, so one day is stepped.
    frame();
    EXPECT_EQ("2017-06-10", control->getToday());
    EXPECT_EQ(5, recorder.todayCalls);

    // At 0.5 days per second a day takes two seconds.
    control->setSpeed(0.5);
    // 1.5 s × 0.5 = 0.75 day; the further 0.6 s brings it to 2.1 s = 1.05 days and one step.
    advanceClock(1.5);
    frame();
    EXPECT_EQ("2017-06-10", control->getToday());
    advanceClock(0.6);
    frame();
    EXPECT_EQ("2017-06-11", control->getToday());
}

TEST_F(PlaybackClock, ChangingSpeedRescalesTheTimeSinceTheLastStep)
{
    control->start();
    advanceClock(0.05);   // half a day at speed 10
    frame();
    EXPECT_EQ("2017-06-01", control->getToday());
    // The seconds since the last step are multiplied by the speed in force at the next frame, not
    // the speed when they passed.
    control->setSpeed(50.0);
    frame();              // the same 0.05 s are now 2.5 days
    EXPECT_EQ("2017-06-03", control->getToday());
}

TEST_F(PlaybackClock, PauseDoesNotCountAsElapsedTime)
{
    control->start();
    advanceClock(0.05);   // half a day before the pause
    frame();
    control->pause(true);
    EXPECT_EQ(2, control->getState());
    // Five paused seconds; the frame still reaches the model.
    advanceClock(5.0);
    EXPECT_TRUE(frame());
    EXPECT_EQ("2017-06-01", control->getToday());

    control->pause(true);  // pausing again changes nothing
    advanceClock(1.0);
    control->pause(false);
    EXPECT_EQ(1, control->getState());
    frame();
    EXPECT_EQ("2017-06-01", control->getToday()) << "six paused seconds must not count";
    advanceClock(0.06);    // with the half day from before the pause: 1.1 days
    frame();
    EXPECT_EQ("2017-06-02", control->getToday());

    control->pause(false); // resuming a playing control changes nothing
    EXPECT_EQ(1, control->getState());
}

TEST_F(PlaybackClock, StateChangesFromEveryState)
{
    control->pause(true);
    EXPECT_EQ(0, control->getState()) << "pausing a stopped playback leaves it stopped";
    control->pause(false);
    EXPECT_EQ(0, control->getState());

    control->start();
    // 0.55 s × 10 = 5.5 days, so 5 whole days: 06-01 becomes 06-06.
    advanceClock(0.55);
    frame();
    EXPECT_EQ("2017-06-06", control->getToday());
    control->pause(true);
    control->start();
    EXPECT_EQ(1, control->getState()) << "start on a paused playback plays";
    EXPECT_EQ("2017-06-01", control->getToday()) << "and restarts from the range start";

    control->stop();
    EXPECT_EQ(0, control->getState());
    EXPECT_EQ("2017-06-01", control->getToday()) << "stop keeps the date";
    advanceClock(1.0);
    // A stopped frame does not move the date.
    frame();
    EXPECT_EQ("2017-06-01", control->getToday());
}

TEST_F(PlaybackClock, PassingTheRangeEndStopsAndSkipsTheModelForThatFrame)
{
    // The range ends on 06-10. Stopping is decided after the step is evaluated, so both the
    // control and the recorder keep the later date.
    control->setRange("2017-06-01", "2017-06-10");
    control->start();
    advanceClock(0.85);   // 8.5 days: 06-09
    EXPECT_TRUE(frame());
    EXPECT_EQ("2017-06-09", control->getToday());
    advanceClock(0.25);   // 2 more: past the end
    EXPECT_FALSE(frame()) << "the frame that passes the end goes no further below the control";
    EXPECT_EQ(0, control->getState());
    EXPECT_EQ("2017-06-11", control->getToday()) << "the later date is evaluated and kept";
    EXPECT_EQ("2017-06-11", recorder.today);
    advanceClock(1.0);
    // Once stopped, frames reach the model again.
    EXPECT_TRUE(frame());
    EXPECT_EQ("2017-06-11", control->getToday());
}

TEST_F(PlaybackClock, LoopRestartsFromTheRangeStart)
{
    control->setRange("2017-06-01", "2017-06-10");
    control->setLoop(true);
    EXPECT_TRUE(control->getLoop());
    control->start();
    // 10.5 days gives 10 whole days, 06-11, which is past the end; the date is evaluated, then
    // replaced by the range start while play goes on.
    advanceClock(1.05);   // 10.5 days: 06-11, past the end
    EXPECT_FALSE(frame());
    EXPECT_EQ(1, control->getState());
    EXPECT_EQ("2017-06-01", control->getToday());
    EXPECT_EQ("2017-06-11", recorder.today) << "the date past the end was evaluated before the restart";
    advanceClock(0.25);
    EXPECT_TRUE(frame());
    // Timing starts again at the restart: 0.25 s gives 2 days from 06-01.
    EXPECT_EQ("2017-06-03", control->getToday());
}

TEST_F(PlaybackClock, SetRangeWhilePlayingEndsAtTheNextStep)
{
    control->start();
    advanceClock(0.25);
    frame();
    control->setRange("2017-06-01", "2017-06-20");
    EXPECT_EQ("2017-06-20", control->getToday()) << "setRange evaluates its end";
    EXPECT_EQ(1, control->getState());
    // The step continues from the evaluated end 06-20, not from 06-03: 0.15 s × 10 = 1.5 days
    // gives 06-21, past the end, so playback stops.
    advanceClock(0.15);
    EXPECT_FALSE(frame());
    EXPECT_EQ(0, control->getState());
    EXPECT_EQ("2017-06-21", control->getToday());
}

TEST_F(PlaybackClock, ARestartedClockDoesNotStepBack)
{
    control->start();
    advanceClock(0.25);
    frame();
    EXPECT_EQ("2017-06-03", control->getToday());
    // The viewer restarts the process clock when it realizes its window.
    osg::Timer::instance()->setStartTick();
    EXPECT_TRUE(frame());
    EXPECT_EQ("2017-06-03", control->getToday());
    advanceClock(0.25);
    frame();
    EXPECT_EQ("2017-06-05", control->getToday());
}

TEST_F(PlaybackClock, BadSpeedsAreIgnored)
{
    for (double bad : {0.0, -1.0, -0.0001, std::numeric_limits<double>::quiet_NaN(),
                       -std::numeric_limits<double>::infinity()})
    {
        control->setSpeed(bad);
        // Zero, negative, NaN and negative infinite speeds all leave the earlier speed of 10 in
        // place.
        EXPECT_EQ(10.0, control->getSpeed()) << "speed " << bad;
    }
    control->setSpeed(0.25);
    EXPECT_EQ(0.25, control->getSpeed());
}

TEST_F(PlaybackClock, AHugeStepEndsThePlaybackInsteadOfWrapping)
{
    // A day count beyond an int is clamped, and the step stops at the last date whose text
    // still sorts after any four-digit year.
    control->setSpeed(1e300);
    control->start();
    advanceClock(1.0);
    EXPECT_FALSE(frame());
    EXPECT_EQ(0, control->getState());
    EXPECT_EQ("9999-12-31", control->getToday());

    control->setSpeed(std::numeric_limits<double>::infinity());
    // start plays again after the stop, and the infinite step also ends playback rather than
    // wrapping.
    control->start();
    advanceClock(1.0);
    EXPECT_FALSE(frame());
    EXPECT_EQ(0, control->getState());
}

TEST_F(PlaybackClock, ADateThatIsNotADatePlaysUntilStopped)
{
    // With empty range texts, the date stays "" and there is no end to pass, so the state stays
    // playing.
    control->setRange("", "");
    control->start();
    advanceClock(0.25);
    EXPECT_TRUE(frame());
    EXPECT_EQ("", control->getToday());
    EXPECT_EQ(1, control->getState());
}

struct RangeCase
{
    const char* name;
    const char* schedule;
    int flags;
    const char* start;
    const char* end;
};

TEST(PlaybackRange, EarliestStartAndLatestFinish)
{
    // Flags pick the date kinds: 1 the planned startP/finishP, 2 the actual startA/finishA, 3
    // both, 0 none. A start on 2099-12-31 or later and a finish on 2000-01-01 or earlier are left
    // out.
    const RangeCase cases[] = {
        {"flags 0 ask for nothing", R"([{"wbs": "1", "startP": "2017-03-01", "finishP": "2017-04-01"}])", 0, "", ""},
        {"no dates", R"([{"wbs": "1"}])", 3, "", ""},
        {"a start without a finish counts for neither end",
         R"([{"wbs": "1", "startP": "2017-03-01"}, {"wbs": "2", "startP": "2017-05-01", "finishP": "2017-06-01"}])",
         1, "2017-05-01", "2017-06-01"},
        {"a finish without a start offers its finish", R"([{"wbs": "1", "finishP": "2017-04-01"}])", 1, "",
         "2017-04-01"},
        {"dates from the year 2099-12-31 on give no start",
         R"([{"wbs": "1", "startP": "2099-12-31", "finishP": "2100-01-05"}])", 1, "", "2100-01-05"},
        {"a start on 2099-12-30 counts", R"([{"wbs": "1", "startP": "2099-12-30", "finishP": "2100-01-05"}])", 1,
         "2099-12-30", "2100-01-05"},
        {"a finish on or before 2000-01-01 gives no end",
         R"([{"wbs": "1", "startP": "1999-01-01", "finishP": "2000-01-01"}])", 1, "1999-01-01", ""},
        {"actual dates, a reversed pair left out",
         R"([{"wbs": "1", "startP": "2017-01-01", "finishP": "2017-12-01", "startA": "2017-05-01", "finishA": "2017-04-01"},
             {"wbs": "2", "startA": "2017-06-01", "finishA": "2017-07-01"}])",
         2, "2017-06-01", "2017-07-01"},
        {"both kinds together",
         R"([{"wbs": "1", "startP": "2017-02-01", "finishP": "2017-03-01", "startA": "2017-01-15", "finishA": "2017-03-20"}])",
         3, "2017-01-15", "2017-03-20"},
    };
    for (const RangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Building building;
        building.add("E [1]");
        building.add("E [2]");
        osg::ref_ptr<ProgressControl> control =
            ProgressControl::create(building.root.get(), c.schedule, R"({"1": [1], "2": [2]})", 3);
        ASSERT_TRUE(control.valid());
        // "junk" shows that getRange overwrites both outputs, with "" when it finds no date.
        std::string start = "junk", end = "junk";
        control->getRange(start, end, c.flags);
        EXPECT_EQ(c.start, start);
        EXPECT_EQ(c.end, end);
    }
}

TEST(PlaybackRange, SetRangeSwapsAReversedPairAndEvaluatesItsEnd)
{
    Building building = makeScheduleBuilding();
    osg::ref_ptr<ProgressControl> control =
        ProgressControl::create(building.root.get(), kScheduleJson, kElementMapJson, 1);
    ASSERT_TRUE(control.valid());
    Recorder recorder;
    recorder.attach(*control);
    control->setRange("2017-12-01", "2017-06-01");
    // After the swap the end is 2017-12-01; setRange evaluates it once, and start then goes to the
    // new range start.
    EXPECT_EQ("2017-12-01", control->getToday());
    EXPECT_EQ(1, recorder.todayCalls);
    EXPECT_EQ("2017-12-01", recorder.today);
    control->start();
    EXPECT_EQ("2017-06-01", control->getToday()) << "the range start after the swap";

    // Texts are stored as given: "2017-6-1" sorts after "2017-12-1".
    control->setRange("2017-6-1", "2017-12-1");
    EXPECT_EQ("2017-6-1", control->getToday()) << "the pair was swapped by text order";
}

} // namespace
