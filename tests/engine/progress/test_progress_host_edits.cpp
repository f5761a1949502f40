// A host edits what a control holds: task groups are plain groups it may change, elements it may
// hide or give other state sets, and a second control may play over the same model.
#include "test_progress_fixture.h"

#include <gtest/gtest.h>

#include <osg/Material>
#include <osg/observer_ptr>

#include <functional>
#include <string>

using namespace progress_fixture;

namespace {

typedef ProgressControl::ProgressControlGroup Task;

// On 2017-05-20 (mode 1) no task has started: every element hidden but the demolished shed.
// On 2017-06-09 the foundation (101, 102) and the columns (103, 104) are running: shown, tint 3.
const char* const kNotStarted = "2017-05-20";
const char* const kRunning = "2017-06-09";

struct Scene
{
    Building building = makeScheduleBuilding();
    osg::ref_ptr<ProgressControl> control;

    Scene() { control = ProgressControl::create(building.root.get(), kScheduleJson, kElementMapJson, 1); }
    osg::Geode* node(const char* name) { return building.byName.at(name).get(); }
    Task* task(const char* code) { return taskOf(*control, code); }
};

// ---------------------------------------------------------------------------------------------
// An element taken out of its task group and out of the model goes with its last reference; no
// later call of the control reads or writes it.

TEST(HostEdits, AnElementTakenAwayIsNeverTouchedAgain)
{
    const struct
    {
        const char* name;
        const char* element;   // its look before it goes: tinted (shared form or own state set) or hidden
        std::function<void(osg::ref_ptr<ProgressControl>&)> next;
    } cases[] = {
        {"a day step", "Wall [101]", [](osg::ref_ptr<ProgressControl>& c) { c->setToday("2017-06-10"); }},
        {"a day far away", "Wall [101]", [](osg::ref_ptr<ProgressControl>& c) { c->setToday("2018-01-01"); }},
        {"alpha on every task", "Wall [101]", [](osg::ref_ptr<ProgressControl>& c) { c->setAllAlpha(0.5f); }},
        {"alpha on its task", "Slab:Floor:102",
         [](osg::ref_ptr<ProgressControl>& c) { c->setChildAlpha("1.1", 0.5f); }},
        {"a new range", "Roof [106]",
         [](osg::ref_ptr<ProgressControl>& c) { c->setRange("2017-06-01", "2017-06-30"); }},
        {"release", "Roof [106]", [](osg::ref_ptr<ProgressControl>& c) { c = 0; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene;
        ASSERT_TRUE(scene.control.valid());
        // The slab has a state set of its own, which the playback tints in place.
        scene.node("Slab:Floor:102")->getOrCreateStateSet()->setAttributeAndModes(new osg::Material);
        scene.control->setAllAlpha(0.8f);
        scene.control->setToday(kRunning);

        osg::observer_ptr<osg::Geode> watch(scene.node(c.element));
        for (unsigned int i = watch->getNumParents(); i-- > 0;)
            watch->getParent(i)->removeChild(watch.get());
        scene.building.byName.erase(c.element);
        EXPECT_TRUE(watch.valid()) << "held until the control notices";

        c.next(scene.control);
        EXPECT_FALSE(watch.valid()) << "the control let go of an element no task holds";
        if (scene.control.valid())
            scene.control->setToday(kNotStarted);
        scene.control = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// A change of a task group's children reaches the elements at the next evaluation: the element
// that joined is written, the one that left gets the model's mask and look back.

TEST(HostEdits, AReplacedChildIsWrittenAndTheOneItReplacedPutBack)
{
    const struct
    {
        const char* name;
        std::function<void(Task&, osg::Node* wall1, osg::Node* wall2)> edit;
    } cases[] = {
        {"replaceChild", [](Task& t, osg::Node* w1, osg::Node* w2) { t.replaceChild(w1, w2); }},
        {"setChild", [](Task& t, osg::Node* w1, osg::Node* w2) { t.setChild(t.getChildIndex(w1), w2); }},
        {"removeChild then addChild",
         [](Task& t, osg::Node* w1, osg::Node* w2) {
             t.removeChild(w1);
             t.addChild(w2);
         }},
        {"insertChild then removeChild",
         [](Task& t, osg::Node* w1, osg::Node* w2) {
             t.insertChild(0, w2);
             t.removeChild(w1);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene;
        ASSERT_TRUE(scene.control.valid());
        osg::Geode* wall1 = scene.node("Wall [101]");
        osg::Geode* wall2 = scene.building.add("Wall [201]");
        scene.control->setToday(kNotStarted);
        ASSERT_EQ("hidden/0", displayOf(wall1));

        c.edit(*scene.task("1.1"), wall1, wall2);
        scene.control->setToday("2017-05-21");
        EXPECT_EQ("hidden/0", displayOf(wall2)) << "the new child follows its task";
        EXPECT_EQ("shown/0", displayOf(wall1)) << "the old child has the model's mask back";

        scene.control->setToday(kRunning);
        EXPECT_EQ("shown/3", displayOf(wall2));
        EXPECT_EQ("shown/0", displayOf(wall1)) << "no task writes the old child any more";
        scene.control->setAllAlpha(0.5f);
        EXPECT_FALSE(wall1->getStateSet() && wall1->getStateSet()->getAttribute(osg::StateAttribute::BLENDCOLOR));
    }
}

// Leaving every task group puts mask and look back together; leaving one of two groups leaves the
// element to the other.
TEST(HostEdits, AnElementLeavingItsTasksGetsTheModelsMaskAndLookBack)
{
    Scene scene;
    ASSERT_TRUE(scene.control.valid());
    osg::Geode* wall = scene.node("Wall [101]");    // task 1.1 only
    osg::Geode* beam = scene.node("Beam[104]");     // tasks 1.2 and 1.9
    osg::Geode* roof = scene.node("Roof [106]");    // task 1.9 only, hidden on that day
    scene.control->setToday(kRunning);
    ASSERT_EQ("shown/3", displayOf(wall));
    ASSERT_EQ("shown/3", displayOf(beam));
    ASSERT_EQ("hidden/0", displayOf(roof));

    scene.task("1.1")->removeChild(wall);
    scene.task("1.2")->removeChild(beam);
    scene.task("1.9")->removeChild(roof);
    scene.control->setToday(kRunning);
    EXPECT_EQ("shown/0", displayOf(wall)) << "tint taken back";
    EXPECT_EQ("shown/0", displayOf(roof)) << "mask put back";
    EXPECT_EQ("hidden/0", displayOf(beam)) << "still roofing, which has not started";

    // What the host gave an element after it left stays.
    scene.control->setToday("2017-06-16");
    roof->setNodeMask(0x4);
    scene.task("1.9")->addChild(roof);
    scene.control->setToday("2017-06-16");
    EXPECT_EQ("shown/3", displayOf(roof)) << "joined again, it follows its task";
    scene.task("1.9")->removeChild(roof);
    roof->setNodeMask(0x4);
    scene.control->setToday("2017-06-17");
    EXPECT_EQ("4/0", displayOf(roof)) << "a mask the host wrote is the host's";
}

// ---------------------------------------------------------------------------------------------
// An evaluation of every task repairs what changed the elements from outside since.

TEST(HostEdits, FullEvaluationsRepairOutsideChanges)
{
    const struct
    {
        const char* name;
        std::function<void(Scene&)> change;
    } changes[] = {
        {"a running element hidden", [](Scene& s) { s.node("Column [103]")->setNodeMask(0); }},
        {"a waiting element shown", [](Scene& s) { s.node("Roof [106]")->setNodeMask(0xFFFFFFFFu); }},
        {"a tinted element given a new state set",
         [](Scene& s) { s.node("Column [103]")->setStateSet(new osg::StateSet); }},
        {"a tinted element's state set taken away", [](Scene& s) { s.node("Wall [101]")->setStateSet(0); }},
        {"a tinted element given its type's state set",
         [](Scene& s) {
             osg::ref_ptr<osg::StateSet> type = new osg::StateSet;
             type->setAttributeAndModes(new osg::Material);
             s.node("Wall [101]")->setStateSet(type.get());
             s.node("NoId")->setStateSet(type.get());
         }},
    };
    const struct
    {
        const char* name;
        std::function<void(ProgressControl&)> evaluate;
    } evaluations[] = {
        {"setRange", [](ProgressControl& c) { c.setRange("2017-06-01", kRunning); }},
        {"setMode", [](ProgressControl& c) { c.setMode(1); c.setToday(kRunning); }},
        {"loadTasks", [](ProgressControl& c) { c.loadTasks(kScheduleJson, 1); c.setToday(kRunning); }},
    };
    for (const auto& evaluation : evaluations)
        for (const auto& change : changes)
        {
            SCOPED_TRACE(std::string(evaluation.name) + " after " + change.name);
            Scene scene;
            ASSERT_TRUE(scene.control.valid());
            scene.control->setRange("2017-06-01", kRunning);
            std::map<std::string, std::string> before;
            for (const auto& named : scene.building.byName)
                before[named.first] = displayOf(named.second.get());
            ASSERT_EQ("shown/3", before["Column [103]"]);
            ASSERT_EQ("hidden/3", before["Roof [106]"]) << "out of range, with the tint of the range end";

            change.change(scene);
            evaluation.evaluate(*scene.control);
            for (const auto& named : scene.building.byName)
                if (named.first != "NoId")
                    EXPECT_EQ(before[named.first], displayOf(named.second.get())) << named.first;
        }
}

// ---------------------------------------------------------------------------------------------
// Two controls over one model: each takes the model's look for an element's own, never the other
// playback's tint or mask, and the model ends as it was made whichever goes first.

TEST(HostEdits, ASecondControlTakesTheModelsLookNotTheFirstsTint)
{
    for (bool firstGoesFirst : {true, false})
    {
        SCOPED_TRACE(firstGoesFirst ? "the first control released first" : "the second control released first");
        Building building = makeScheduleBuilding();
        osg::ref_ptr<osg::StateSet> own = building.byName["Slab:Floor:102"]->getOrCreateStateSet();
        own->setAttributeAndModes(new osg::Material);
        osg::ref_ptr<osg::StateSet> type = new osg::StateSet;
        type->setAttributeAndModes(new osg::Material);
        building.byName["Column [103]"]->setStateSet(type.get());
        building.byName["Beam[104]"]->setStateSet(type.get());
        const std::map<std::string, osg::StateSet*> modelLooks = {
            {"Wall [101]", 0}, {"Slab:Floor:102", own.get()}, {"Column [103]", type.get()}, {"Beam[104]", type.get()},
            {"Roof [106]", 0}};

        osg::ref_ptr<ProgressControl> first =
            ProgressControl::create(building.root.get(), kScheduleJson, kElementMapJson, 1);
        ASSERT_TRUE(first.valid());
        first->setToday(kRunning);   // 101 to 104 tinted, the roof hidden
        ASSERT_EQ("shown/3", displayOf(building.byName["Slab:Floor:102"].get()));

        // Created over the tinted model; a month after the schedule every task has finished, so
        // every element shows in its own look.
        osg::ref_ptr<ProgressControl> second =
            ProgressControl::create(building.root.get(), kScheduleJson, kElementMapJson, 1);
        ASSERT_TRUE(second.valid());
        second->setToday("2017-07-25");
        for (const auto& look : modelLooks)
        {
            osg::Node* node = building.byName[look.first].get();
            EXPECT_EQ("shown/0", displayOf(node)) << look.first;
            if (look.second)
                EXPECT_TRUE(node->getStateSet() == look.second ||
                            node->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL) ==
                                look.second->getAttribute(osg::StateAttribute::MATERIAL))
                    << look.first << " keeps its material";
        }

        second->setToday(kNotStarted);
        if (firstGoesFirst)
        {
            first = 0;
            second = 0;
        }
        else
        {
            second = 0;
            first = 0;
        }
        for (const auto& look : modelLooks)
        {
            osg::Node* node = building.byName[look.first].get();
            EXPECT_EQ("shown/0", displayOf(node)) << look.first;
            EXPECT_EQ(look.second, node->getStateSet()) << look.first << " has the model's state set back";
        }
        for (const auto& named : building.byName)
            EXPECT_EQ(0xFFFFFFFFu, named.second->getNodeMask()) << named.first;
        EXPECT_FALSE(own->getAttribute(osg::StateAttribute::PROGRAM));
        EXPECT_FALSE(type->getAttribute(osg::StateAttribute::PROGRAM));
    }
}

} // namespace
