#include "viewer/ScreenFont.h"

#include "cache/ServerAddressList.h"

#include <osgDB/FileUtils>
#include <osgText/Font>

#include <map>
#include <mutex>

namespace {

// Debian's CJK fonts (fonts-wqy-microhei, fonts-droid-fallback), tried in this order: the first
// has Latin glyphs too, the second only CJK.
const char* const kFontFolders[] = {
    "/usr/share/fonts/truetype/wqy",
    "/usr/share/fonts/truetype/droid",
};
const char* const kCjkFallbacks[] = {
    "wqy-microhei.ttc",
    "DroidSansFallbackFull.ttf",
};

void addFontFoldersToDataPath()
{
    // The list is shared with the database pager's threads, which read it under this lock.
    std::lock_guard<std::mutex> lock(bim::serverAddressMutex());
    osgDB::FilePathList& paths = osgDB::getDataFilePathList();
    for (const char* folder : kFontFolders)
    {
        bool present = false;
        for (const std::string& p : paths)
            present = present || p == folder;
        if (!present)
            paths.push_back(folder);
    }
}

} // namespace

osg::ref_ptr<osgText::Font> screenFont(const std::string& name)
{
    static std::once_flag once;
    static std::mutex mutex;
    static std::map<std::string, osg::ref_ptr<osgText::Font> > fonts;

    std::call_once(once, addFontFoldersToDataPath);
    std::lock_guard<std::mutex> lock(mutex);
    osg::ref_ptr<osgText::Font>& font = fonts[name];
    if (font.valid())
        return font;

    std::string file = osgDB::findDataFile(name);
    for (size_t i = 0; file.empty() && i < sizeof(kCjkFallbacks) / sizeof(kCjkFallbacks[0]); ++i)
        file = osgDB::findDataFile(kCjkFallbacks[i]);
    font = osgText::readRefFontFile(file.empty() ? name : file);
    if (!font.valid())
        OSG_NOTICE << "screen font " << name << " not found, using the default font" << std::endl;
    return font;
}
