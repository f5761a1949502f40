#ifndef LUMORA_TESTS_SKYBOX_SUPPORT_H
#define LUMORA_TESTS_SKYBOX_SUPPORT_H

// Helpers shared by the sky-box and background tests: generated solid images, a solid model,
// a fixed view and a record of the NOTICE lines written meanwhile.

#include "EngineFixture.h"

#include <osg/Geode>
#include <osg/Notify>
#include <osg/ShapeDrawable>
#include <osgDB/WriteFile>

#include <string>

namespace skytest {

const osg::Vec4ub kRed(255, 0, 0, 255);
const osg::Vec4ub kGreen(0, 160, 0, 255);
const osg::Vec4ub kBlue(0, 0, 255, 255);

// A solid 32 x 32 image of colour written to path (the extension picks the format).
inline void writeSolidImage(const std::string& path, const osg::Vec4ub& colour)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(32, 32, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            unsigned char* p = image->data(x, y);
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[2];
        }
    ASSERT_TRUE(osgDB::writeImageFile(*image, path)) << "cannot write " << path;
}

// An unlit box of one colour.
inline osg::ref_ptr<osg::Geode> solidBox(const osg::Vec3& centre, float size, const osg::Vec4ub& colour)
{
    osg::ref_ptr<osg::ShapeDrawable> box = new osg::ShapeDrawable(new osg::Box(centre, size));
    box->setColor(osg::Vec4(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(box.get());
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    return geode;
}

// Puts the camera at eye looking along direction.
inline void look(osgMainApp& engine, const osg::Vec3d& eye, const osg::Vec3d& direction,
                 const osg::Vec3d& up = osg::Vec3d(0.0, 0.0, 1.0))
{
    engine.setHomePostion(eye, eye + direction, up);
    engine.home();
}

// Everything the notifier writes while it lives, passed on to the handler it replaced.
class NoticeCapture
{
public:
    NoticeCapture()
        : handler(new Handler(osg::getNotifyHandler()))
    {
        osg::setNotifyHandler(handler.get());
    }
    ~NoticeCapture() { osg::setNotifyHandler(handler->previous.get()); }

    bool contains(const std::string& line) const { return handler->text.find(line + "\n") != std::string::npos; }
    const std::string& text() const { return handler->text; }

private:
    struct Handler : osg::NotifyHandler
    {
        explicit Handler(osg::NotifyHandler* p) : previous(p) {}
        void notify(osg::NotifySeverity severity, const char* message) override
        {
            text += message;
            if (previous.valid())
                previous->notify(severity, message);
        }
        osg::ref_ptr<osg::NotifyHandler> previous;
        std::string text;
    };
    osg::ref_ptr<Handler> handler;
};

} // namespace skytest

#endif
