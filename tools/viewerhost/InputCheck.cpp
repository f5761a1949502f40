/*
 * Checks, before the viewer starts, that each path in ViewerOptions can be used, and turns the
 * first problem into one line naming the argument and the path. Local files are probed with
 * std::filesystem and access(). Texts containing "://" are left to the engine. The snapshot's
 * extension is matched against the registered OSG image writers, and the JSON inputs are read
 * whole and handed to the checks in ScheduleCheck. checkInputs runs these in a fixed order and
 * stops at the first failure; on success it has also rewritten the cache folder and sky box paths
 * in place.
 */
#include "InputCheck.h"

#include "ScheduleCheck.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string inQuotes(const std::string& text)
{
    return "\"" + text + "\"";
}

// "" when a local file can be read, else why not.
std::string fileProblem(const std::string& path)
{
    std::error_code ec;
    // The error_code overload never throws; any error reading the status is reported the same way
    // as a missing file.
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return "no such file";
    if (fs::is_directory(status))
        return "a folder, not a file";
    // Reached only for an existing non-folder, so a failure here means the permission bits refuse
    // reading.
    if (::access(path.c_str(), R_OK) != 0)
        return "the file cannot be read";
    return "";
}

std::string folderOf(const std::string& path)
{
    const std::string folder = osgDB::getFilePath(path);
    // A bare name like "out.png" has no folder part, so the current folder "." is checked instead.
    return folder.empty() ? std::string(".") : folder;
}

// "" when files can be written into the folder.
std::string writableFolderProblem(const std::string& folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return "the folder " + inQuotes(folder) + " does not exist";
    // Creating a file needs both write and search permission on the folder, hence W_OK | X_OK.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "the folder " + inQuotes(folder) + " is not writable";
    return "";
}

// True when OpenSceneGraph has a plug-in that writes images with this extension.
bool imageWriterFor(const std::string& extension)
{
    if (extension.empty())
        return false;
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    // A plug-in that is found but only reads images fails the FEATURE_WRITE_IMAGE test.
    return writer && (writer->supportedFeatures() & osgDB::ReaderWriter::FEATURE_WRITE_IMAGE);
}

std::string checkModel(const char* argument, const std::string& path, std::string& error)
{
    // Addresses are fetched by the engine, so only local paths are checked; the problem is
    // returned and, when there is one, also written into error.
    if (isAddress(path))
        return "";
    const std::string problem = fileProblem(path);
    if (!problem.empty())
        error = std::string(argument) + " " + inQuotes(path) + ": " + problem;
    return problem;
}

bool checkJsonFile(const char* argument, const std::string& path, std::string (*check)(const std::string&),
                   std::string& error)
{
    std::string problem = fileProblem(path);
    std::string text;
    // Each step runs only when the one before found nothing, so the message is the first problem:
    // missing file, unreadable content, then what check says about the text.
    if (problem.empty() && !readWholeFile(path, text))
        problem = "the file cannot be read";
    if (problem.empty())
        problem = check(text);
    if (!problem.empty())
        error = std::string(argument) + " " + inQuotes(path) + ": " + problem;
    return problem.empty();
}

} // namespace

bool isAddress(const std::string& path)
{
    return path.find("://") != std::string::npos;
}

bool readWholeFile(const std::string& path, std::string& text)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of the file is expected here; only badbit, a read error, makes the read
    // fail.
    return !in.bad();
}

bool checkInputs(ViewerOptions& o, std::string& error)
{
    // The checks run in a fixed order and the first failure ends them, so at most one error is
    // reported.
    if (!o.model.empty() && !checkModel("MODEL", o.model, error).empty())
        return false;
    if (!o.progressModel.empty() && !checkModel("--progress", o.progressModel, error).empty())
        return false;

    if (!o.snapshot.empty())
    {
        const std::string extension = osgDB::getLowerCaseFileExtension(o.snapshot);
        std::error_code ec;
        std::string problem;
        // A folder is rejected before its extension is looked at.
        if (fs::is_directory(o.snapshot, ec))
            problem = "a folder, not an image file";
        else if (!imageWriterFor(extension))
            problem = (extension.empty() ? std::string("no file extension") : "no image writer for ." + extension) +
                      "; give .png, .jpg, .bmp, .tga, .tif or .rgb";
        else
            problem = writableFolderProblem(folderOf(o.snapshot));
        if (!problem.empty())
        {
            error = "--snapshot " + inQuotes(o.snapshot) + ": " + problem;
            return false;
        }
    }

    if (!o.cacheDirectory.empty())
    {
        // The folder itself, with or without a trailing separator; made when it is missing.
        std::error_code ec;
        // absolute with an error_code does not throw; lexically_normal then drops "." and ".."
        // parts without touching the disk, e.g. "cache/../c/" from /home/u becomes "/home/u/c/".
        fs::path folder = fs::absolute(fs::path(o.cacheDirectory), ec).lexically_normal();
        std::string text = folder.string();
        // Drops trailing slashes but keeps a lone "/" for the root.
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        std::string problem;
        // A file in the way is an error, an existing folder must be writable, and a missing one is
        // judged by its nearest existing ancestor.
        if (fs::exists(text, ec) && !fs::is_directory(text, ec))
            problem = "a file, not a folder";
        else if (fs::is_directory(text, ec))
            problem = ::access(text.c_str(), W_OK | X_OK) == 0 ? "" : "the folder is not writable";
        else
        {
            // The nearest folder that exists must let the cache folder be made in it.
            fs::path parent = fs::path(text).parent_path();
            // Climbs toward the root; for "/a/b/c" with only "/a" present it stops at "/a".
            while (!parent.empty() && !fs::exists(parent, ec))
                parent = parent.parent_path();
            if (parent.empty() || ::access(parent.c_str(), W_OK | X_OK) != 0)
                problem = "the folder cannot be made";
        }
        if (!problem.empty())
        {
            error = "--cache " + inQuotes(o.cacheDirectory) + ": " + problem;
            return false;
        }
        // Only after every check passes is the option replaced by the absolute form without a
        // trailing slash.
        o.cacheDirectory = text;
    }

    if (!o.skyBox.empty())
    {
        std::error_code ec;
        // Only that it is a folder is checked; the six face files are not opened here.
        if (!fs::is_directory(o.skyBox, ec))
        {
            error = "--skybox " + inQuotes(o.skyBox) + ": not a folder (give the folder of posX.jpg ... negZ.jpg)";
            return false;
        }
        // The engine joins the folder to the face names as it stands.
        if (o.skyBox.back() != '/')
            o.skyBox += '/';
    }

    if (!o.background.empty())
    {
        const std::string problem = fileProblem(o.background);
        if (!problem.empty())
        {
            error = "--background " + inQuotes(o.background) + ": " + problem;
            return false;
        }
    }

    // Parsing already required the schedule and element map alongside --progress, so both paths
    // are set when this runs.
    if (!o.progressModel.empty())
    {
        if (!checkJsonFile("--schedule", o.schedule, checkScheduleText, error))
            return false;
        if (!checkJsonFile("--elementmap", o.elementMap, checkElementMapText, error))
            return false;
    }
    return true;
}
