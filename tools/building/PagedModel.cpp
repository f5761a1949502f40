/*
 * Builds the paged scene pieces for a generated building and writes files so that a target path is
 * only replaced once its content is complete. A PagedLOD root lists the cell files with a "ranges"
 * user value, and each cell is an LOD whose "CenterList" user value matches its children. The text
 * formats use up to seven significant digits, and each item ends with a semicolon. Each write goes
 * to a temporary name and is renamed onto the path only on success. A failed write or rename
 * removes the temporary.
 */
#include "PagedModel.h"

#include <osg/ValueObject>
#include <osgDB/FileNameUtils>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace lumora {

namespace {

// "%.7g" keeps seven significant digits, so 1.5 gives "1.5" and 12345678 gives "1.234568e+07".
std::string number(float value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.7g", value);
    return buffer;
}

std::string temporaryNameFor(const std::string& path)
{
    // The counter is atomic and shared by every thread, and the process id separates processes, so
    // concurrent writes to one path get distinct temporaries.
    static std::atomic<unsigned long> counter(0);
    // The temporary name keeps the extension so that osgDB picks the same writer.
    const std::string ext = osgDB::getFileExtensionIncludingDot(path);
    // For example, "out/c.osgb" becomes "out/c.part-4242-7.osgb" in the same folder, so the rename
    // stays within one directory.
    return osgDB::getNameLessExtension(path) + ".part-" + std::to_string(static_cast<long>(::getpid())) + "-" +
           std::to_string(++counter) + ext;
}

} // namespace

// Sizes {12, 24.5} give "12;24.5;", and an empty list gives "".
std::string formatRanges(const std::vector<float>& cellSizes)
{
    std::string text;
    for (float size : cellSizes)
        text += number(size) + ";";
    return text;
}

std::string formatCenterList(const std::vector<osg::Vec3f>& centers)
{
    std::string text;
    for (const osg::Vec3f& c : centers)
        text += number(c.x()) + "," + number(c.y()) + "," + number(c.z()) + ";";
    return text;
}

// Cells are centred on zero, and s must be a positive cell size. With s = 10, a = 5 gives 0, a =
// 12 gives int(7/10 + 1) = 1, and a = -12 gives -1.
int cellIndex(float a, float s)
{
    const float magnitude = std::fabs(a);
    const float h = 0.5f * s;
    if (h >= magnitude)
        return 0;
    const int index = static_cast<int>((magnitude - h) / s + 1.0f);
    return a < 0.0f ? -index : index;
}

osg::ref_ptr<osg::PagedLOD> makePagedRoot(const std::vector<std::string>& cellFiles, const std::vector<float>& cellSizes,
                                          const osg::Vec3f& center, float radius, float reach)
{
    osg::ref_ptr<osg::PagedLOD> root = new osg::PagedLOD;
    root->setUserValue("ranges", formatRanges(cellSizes));
    root->setCenter(center);
    root->setRadius(radius);
    // File i becomes child i. Every child gets the range 0 to reach, so all cell files are
    // requested together once the eye is within reach of center.
    for (unsigned int i = 0; i < cellFiles.size(); ++i)
    {
        root->setFileName(i, cellFiles[i]);
        root->setRange(i, 0.0f, reach);
    }
    return root;
}

osg::ref_ptr<osg::LOD> makeCell(const std::string& key, const std::vector<CellChild>& children)
{
    osg::ref_ptr<osg::LOD> cell = new osg::LOD;
    cell->setName(key);
    std::vector<osg::Vec3f> centers;
    // Centers are pushed in child order, so the i-th CenterList entry belongs to child i.
    for (const CellChild& child : children)
    {
        cell->addChild(child.node.get(), child.minRange, child.maxRange);
        centers.push_back(child.center);
    }
    cell->setUserValue("CenterList", formatCenterList(centers));
    return cell;
}

bool writeNodeAtomically(const osg::Node& node, const std::string& path, std::string* error)
{
    // The native binary writer seeks back to fill in block sizes; on a file stream every seek is a
    // flush and a system call, so the model is written into memory and the bytes to the file at once.
    osgDB::Registry* registry = osgDB::Registry::instance();
    osgDB::ReaderWriter* writer = registry->getReaderWriterForExtension(osgDB::getLowerCaseFileExtension(path));
    // Only a writer reporting FILE_NOT_HANDLED for streams, or no writer for the extension, falls
    // through to the file write below. Any other failure is returned at once.
    if (writer)
    {
        std::ostringstream buffer(std::ios::out | std::ios::binary);
        const osgDB::ReaderWriter::WriteResult result = writer->writeNode(node, buffer, registry->getOptions());
        if (result.success())
            return writeTextAtomically(buffer.str(), path, error);
        if (result.status() != osgDB::ReaderWriter::WriteResult::FILE_NOT_HANDLED)
        {
            if (error)
                *error = "cannot write " + path + (result.message().empty() ? std::string() : ": " + result.message());
            return false;
        }
    }
    const std::string temporary = temporaryNameFor(path);
    // The registry picks its writer from the temporary's extension, which matches the target's.
    osgDB::ReaderWriter::WriteResult result = registry->writeNode(node, temporary, registry->getOptions());
    if (!result.success())
    {
        std::remove(temporary.c_str());
        if (error)
            *error = "cannot write " + path + (result.message().empty() ? std::string() : ": " + result.message());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        if (error)
            *error = "cannot rename the written file to " + path;
        return false;
    }
    return true;
}

bool writeTextAtomically(const std::string& text, const std::string& path, std::string* error)
{
    const std::string temporary = temporaryNameFor(path);
    {
        std::ofstream out(temporary.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
        out << text;
        // The stream is closed before it is tested, so errors in the final flush are caught too.
        out.close();
        if (!out)
        {
            std::remove(temporary.c_str());
            if (error)
                *error = "cannot write " + path;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        if (error)
            *error = "cannot rename the written file to " + path;
        return false;
    }
    return true;
}

} // namespace lumora
