#ifndef LUMORA_TESTS_FILECACHESUPPORT_H
#define LUMORA_TESTS_FILECACHESUPPORT_H

// Small builders shared by the file-cache and zip tests: images and models made in code and
// turned into the bytes a server or an archive would hold, a zip writer, a log recorder.
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/Registry>

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cachetest {

// A w x h image of one colour.
inline osg::ref_ptr<osg::Image> solidImage(const osg::Vec4ub& colour, int w = 8, int h = 8)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            unsigned char* p = image->data(x, y);
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[2];
        }
    return image;
}

// The bytes of an image written in the format of extension ("png", "jpg").
inline std::string imageBytes(const osg::Image& image, const std::string& extension)
{
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    std::ostringstream out;
    if (!rw || !rw->writeImage(image, out).success())
        return std::string();
    return out.str();
}

inline osg::Vec4ub centrePixel(const osg::Image& image)
{
    const unsigned char* p = image.data(image.s() / 2, image.t() / 2);
    return osg::Vec4ub(p[0], p[1], p[2], 255);
}

// A square of side 2 in the x-z plane around the origin, facing -y (the home view looks along +y),
// drawn unlit, textured with an image that refers to textureFile when one is given.
inline osg::ref_ptr<osg::Node> quadModel(const std::string& name, const std::string& textureFile = "")
{
    osg::ref_ptr<osg::Geometry> quad = osg::createTexturedQuadGeometry(
        osg::Vec3(-1.0f, 0.0f, -1.0f), osg::Vec3(2.0f, 0.0f, 0.0f), osg::Vec3(0.0f, 0.0f, 2.0f));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    geode->addDrawable(quad.get());
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    if (!textureFile.empty())
    {
        osg::ref_ptr<osg::Image> reference = new osg::Image;
        reference->setFileName(textureFile);
        reference->setWriteHint(osg::Image::EXTERNAL_FILE);
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(reference.get());
        geode->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
    }
    return geode;
}

// The bytes of a model in a native format ("osgb", "osgt"); textures stay references to their files.
inline std::string modelBytes(const osg::Node& node, const std::string& extension = "osgb")
{
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=UseExternal");
    std::ostringstream out;
    if (!rw || !rw->writeNode(node, out, options.get()).success())
        return std::string();
    return out.str();
}

inline bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path.c_str(), std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// The texture image of the first texture of a node's state set, or null.
inline osg::Image* textureImageOf(osg::Node* node)
{
    if (!node || !node->getStateSet())
        return 0;
    osg::Texture* texture = dynamic_cast<osg::Texture*>(
        node->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    return texture ? texture->getImage(0) : 0;
}

// Records every notify line while it lives.
class NotifyRecorder : public osg::NotifyHandler
{
public:
    void notify(osg::NotifySeverity, const char* message) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _text += message;
    }
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _text;
    }

private:
    mutable std::mutex _mutex;
    std::string _text;
};

class ScopedNotifyRecorder
{
public:
    ScopedNotifyRecorder() : _previous(osg::getNotifyHandler()), _recorder(new NotifyRecorder)
    {
        osg::setNotifyHandler(_recorder.get());
    }
    ~ScopedNotifyRecorder() { osg::setNotifyHandler(_previous.get()); }
    std::string text() const { return _recorder->text(); }

private:
    osg::ref_ptr<osg::NotifyHandler> _previous;
    osg::ref_ptr<NotifyRecorder> _recorder;
};

} // namespace cachetest

#endif
