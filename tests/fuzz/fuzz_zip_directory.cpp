// Zip archives as a server may send them: the directory, entry lookup and inflating (bounded).
// Entries are not handed to OpenSceneGraph's readers here: those are not this project's parsers.
#include "cache/ZipArchive.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool limited = (bim::setZipEntryLimit(1 << 20), true);
    (void)limited;

    std::string error;
    osg::ref_ptr<bim::ZipArchive> archive =
        bim::ZipArchive::openBytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.zip", &error);
    if (!archive.valid())
        return 0;
    osgDB::Archive::FileNameList names;
    archive->getFileNames(names);
    archive->getMasterFileName();
    for (const std::string& name : names)
    {
        archive->getFileType(name);
        archive->findEntry(name, "models");
        archive->findEntry("../" + name, "");
        bim::isReadFromArchive(name);
        std::string bytes;
        if (archive->readEntryBytes(name, bytes) && bytes.size() > bim::zipEntryLimit())
            __builtin_trap();
    }
    return 0;
}
