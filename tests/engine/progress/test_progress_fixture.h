#ifndef LUMORA_TESTS_PROGRESS_FIXTURE_H
#define LUMORA_TESTS_PROGRESS_FIXTURE_H

// A small building and schedule for the progress-playback tests, and helpers that read back what
// the playback wrote on the elements.

#include "BoxGeode.h"
#include <bim/ProgressControl.h>

#include <osg/Geode>
#include <osg/Group>
#include <osg/Program>
#include <osg/Shader>
#include <osg/ShapeDrawable>

#include <map>
#include <string>
#include <vector>

namespace progress_fixture {

// The exact fragment sources of the three tints.
const char* const kTint1 =
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); gl_FragColor = vec4(gray, 0.0, gray, gl_Color.w); }";
const char* const kTint2 =
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); gl_FragColor = vec4(0.0, gray, gray * 0.5, gl_Color.w); }";
const char* const kTint3 =
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); gl_FragColor = vec4(0.0, gray * 0.5, gray, gl_Color.w); }";

// The tint an element carries: 0 without a program, 1 to 3 by the program's fragment source,
// -1 for a program that is none of the three.
inline int tintOf(const osg::Node* node)
{
    const osg::StateSet* ss = node->getStateSet();
    const osg::Program* program =
        ss ? dynamic_cast<const osg::Program*>(ss->getAttribute(osg::StateAttribute::PROGRAM)) : 0;
    if (!program)
        return 0;
    if (program->getNumShaders() != 1 || program->getShader(0)->getType() != osg::Shader::FRAGMENT)
        return -1;
    const std::string source = program->getShader(0)->getShaderSource();
    if (source == kTint1) return 1;
    if (source == kTint2) return 2;
    if (source == kTint3) return 3;
    return -1;
}

// What the playback shows of one element: "shown", "hidden" or a mask in hex, then "/" and the
// tint, e.g. "shown/3".
inline std::string displayOf(const osg::Node* node)
{
    std::string mask;
    if (node->getNodeMask() == 0xFFFFFFFFu)
        mask = "shown";
    else if (node->getNodeMask() == 0u)
        mask = "hidden";
    else
    {
        char buffer[16];
        snprintf(buffer, sizeof(buffer), "%x", node->getNodeMask());
        mask = buffer;
    }
    return mask + "/" + std::to_string(tintOf(node));
}

// A model of named element geodes, each a unit box.
struct Building
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    std::map<std::string, osg::ref_ptr<osg::Geode> > byName;

    osg::Geode* add(const std::string& name, const osg::Vec3& centre = osg::Vec3(), float size = 1.0f,
                    const osg::Vec4& colour = osg::Vec4(0.5f, 0.5f, 0.5f, 1.0f))
    {
        osg::ref_ptr<osg::Geode> geode = boxGeode(name, centre, size, colour);
        root->addChild(geode.get());
        byName[name] = geode;
        return geode.get();
    }
};

// The schedule most tests use. Codes in map order: 1.1, 1.2, 1.9, 1.10, 2.
//   1.1  Foundation    plan 06-01..06-10  actual 06-02..06-12  notes "poured"   elements 101, 102
//   1.2  Columns       plan 06-08..06-20  actual 06-11..(open)                  elements 103, 104
//   1.9  Roof          plan 06-15..06-25  no actual           notes "crane"     elements 104, 106
//   1.10 Demolish shed plan 06-05..06-07  actual 06-05..06-09 (demolition)      element 105
//   2    Landscaping   no dates                                                 element 107
//   1    a summary row (no task); its element-map member is ignored
// Element 104 belongs to 1.2 and 1.9; 999 and "NoId" belong to no task.
const char* const kScheduleJson = R"JSON([
  {"wbs": "1", "name": "Structure", "summary": true, "startP": "2017-05-01", "finishP": "2017-12-31"},
  {"wbs": "1.1", "name": "Foundation", "type": "新建", "notes": "poured",
   "startP": "2017-06-01", "finishP": "2017/6/10", "startA": "2017-06-02", "finishA": "2017-06-12"},
  {"wbs": "1.2", "name": "Columns", "type": "新建",
   "startP": "2017-06-08", "finishP": "2017-06-20", "startA": "2017-06-11"},
  {"wbs": "1.10", "name": "Demolish shed", "type": "拆除",
   "startP": "2017-06-05", "finishP": "2017-06-07", "startA": "2017-06-05", "finishA": "2017-06-09"},
  {"wbs": "1.9", "name": "Roof", "notes": "crane", "startP": "2017-06-15 08:00", "finishP": "2017-06-25"},
  {"wbs": "2", "name": "Landscaping"}
])JSON";

const char* const kElementMapJson = R"JSON({
  "1": [101, 102, 103],
  "1.1": [101, 102],
  "1.2": [103, 104],
  "1.9": [104, 106],
  "1.10": [105],
  "2": [107],
  "7.7": [999]
})JSON";

// The building of the schedule above; element ids in the names in each accepted form.
inline Building makeScheduleBuilding()
{
    Building b;
    b.add("Wall [101]", osg::Vec3(0, 0, 0));
    b.add("Slab:Floor:102", osg::Vec3(2, 0, 0));
    b.add("Column [103]", osg::Vec3(4, 0, 0));
    b.add("Beam[104]", osg::Vec3(6, 0, 0));
    b.add("Shed [105]", osg::Vec3(8, 0, 0));
    b.add("Roof [106]", osg::Vec3(10, 0, 0));
    b.add("Tree [107]", osg::Vec3(12, 0, 0));
    b.add("Unlisted [999]", osg::Vec3(14, 0, 0));
    b.add("NoId", osg::Vec3(16, 0, 0));
    return b;
}

// Records every callback of a control.
struct Recorder
{
    int taskCalls = 0;
    int noteCalls = 0;
    int todayCalls = 0;
    std::string taskText;
    std::string noteText;
    std::string today;
    std::string planList;
    std::string actualList;

    void attach(ProgressControl& control)
    {
        control.taskTextCallback = [this](const std::string& t) { ++taskCalls; taskText = t; };
        control.noteTextCallback = [this](const std::string& t) { ++noteCalls; noteText = t; };
        control.todayCallback = [this](const std::string& d, const std::string& p, const std::string& a) {
            ++todayCalls;
            today = d;
            planList = p;
            actualList = a;
        };
    }
};

// The task group of a code (exact text of its wbs), or null.
inline ProgressControl::ProgressControlGroup* taskOf(ProgressControl& control, const std::string& wbs)
{
    for (const auto& entry : control.getTasks())
        if (entry.second->wbs == wbs)
            return entry.second.get();
    return 0;
}

inline std::vector<std::string> taskCodes(ProgressControl& control)
{
    std::vector<std::string> codes;
    for (const auto& entry : control.getTasks())
        codes.push_back(entry.second->wbs);
    return codes;
}

} // namespace progress_fixture

#endif
