// Writes a generated sky for the viewer host: the six cube-map faces posX.jpg ... negZ.jpg that
// osgMainApp::addSkyBox reads (a daylight sky over a plain ground, with a sun to the north-east)
// and background.jpg, a plain gradient for osgMainApp::addbackground.
#include <osg/Image>
#include <osg/Vec3>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

// Linear blend: t = 0 gives a, t = 1 gives b, and t = 0.25 is three quarters a.
osg::Vec3 mix(const osg::Vec3& a, const osg::Vec3& b, float t)
{
    return a * (1.0f - t) + b * t;
}

// Colour of the sky seen along a world direction (z up).
osg::Vec3 skyColour(osg::Vec3 d)
{
    // Normalizing makes e the sine of the elevation, from -1 straight down to 1 straight up.
    d.normalize();
    const float e = d.z();
    // Below the horizon the ground blends by the square root of the depression, so it changes
    // fastest just under the horizon: e = -0.25 is already halfway between the two ground colours.
    if (e < 0.0f)
        return mix(osg::Vec3(0.62f, 0.60f, 0.55f), osg::Vec3(0.36f, 0.34f, 0.29f), std::sqrt(-e));

    // Above it the sky runs from pale at the horizon to deep blue at the zenith; the 0.6 power
    // brings the blue lower, e.g. e = 0.3 gives t of about 0.49.
    osg::Vec3 c = mix(osg::Vec3(0.87f, 0.91f, 0.97f), osg::Vec3(0.22f, 0.43f, 0.78f), std::pow(e, 0.6f));
    // The sun has positive x, y and z, so it lies above the horizon; normalizing it makes d * sun
    // the cosine of the angle to it.
    osg::Vec3 sun(0.55f, 0.65f, 0.52f);
    sun.normalize();
    const float toSun = std::max(0.0f, d * sun);
    // A glow falling off as the 48th power of that cosine, plus a flat disc wherever the cosine
    // exceeds 0.9993, within about 2.1 degrees of the sun; the sum can pass 1, which put clamps.
    c += osg::Vec3(1.0f, 0.95f, 0.8f) * (0.35f * std::pow(toSun, 48.0f) + (toSun > 0.9993f ? 1.0f : 0.0f));
    return c;
}

// Direction of the cube-map lookup for face texel coordinates sc, tc in [-1, 1].
osg::Vec3 lookup(int face, float sc, float tc)
{
    // Faces 0 to 5 follow the order of the names in writeFaces, posX to negZ, and the signs follow
    // the OpenGL cube-map face layout for texel coordinates (sc, tc).
    switch (face)
    {
    case 0: return osg::Vec3(1.0f, -tc, -sc);  // +x
    case 1: return osg::Vec3(-1.0f, -tc, sc);  // -x
    case 2: return osg::Vec3(sc, 1.0f, tc);    // +y
    case 3: return osg::Vec3(sc, -1.0f, -tc);  // -y
    case 4: return osg::Vec3(sc, -tc, 1.0f);   // +z
    default: return osg::Vec3(-sc, -tc, -1.0f); // -z
    }
}

void put(osg::Image& image, int x, int y, const osg::Vec3& c)
{
    // Writes one RGB texel, each channel clamped to [0, 1] and rounded, so 0.5 becomes 128.
    unsigned char* p = image.data(x, y);
    for (int i = 0; i < 3; ++i)
        p[i] = static_cast<unsigned char>(std::min(1.0f, std::max(0.0f, c[i])) * 255.0f + 0.5f);
}

bool writeFaces(const std::string& dir, int size)
{
    const char* const names[6] = {"posX.jpg", "negX.jpg", "posY.jpg", "negY.jpg", "posZ.jpg", "negZ.jpg"};
    for (int face = 0; face < 6; ++face)
    {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        // Each face gets a fresh size by size image of three 8-bit channels, matching the three
        // bytes put writes.
        image->allocateImage(size, size, 1, GL_RGB, GL_UNSIGNED_BYTE);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                // Texel centres: with size 256, x = 0 gives sc of about -0.996 and x = 255 about
                // 0.996, so no texel lies exactly on a cube edge.
                const float sc = 2.0f * (x + 0.5f) / size - 1.0f;
                const float tc = 2.0f * (y + 0.5f) / size - 1.0f;
                const osg::Vec3 l = lookup(face, sc, tc);
                // The engine turns world directions three quarters about x before the lookup:
                // world (x, y, z) looks up (x, z, -y).
                put(*image, x, y, skyColour(osg::Vec3(l.x(), -l.z(), l.y())));
            }
        const std::string path = dir + "/" + names[face];
        // The .jpg extension picks the osgDB writer; the first face that fails stops the run, and
        // faces already written stay on disk.
        if (!osgDB::writeImageFile(*image, path))
        {
            std::cerr << "lumora-sky-images: cannot write " << path << "\n";
            return false;
        }
    }
    return true;
}

bool writeBackground(const std::string& dir)
{
    const int w = 512, h = 256;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, 1, GL_RGB, GL_UNSIGNED_BYTE);
    for (int y = 0; y < h; ++y) // row 0 is the bottom of the view
        for (int x = 0; x < w; ++x)
        {
            // t runs from near 0 on the bottom row to near 1 on the top, so the view goes from a
            // warm horizon tone up to dark blue; the 0.8 power darkens rows a little earlier than
            // a straight blend.
            const float t = (y + 0.5f) / h;
            put(*image, x, y, mix(osg::Vec3(0.98f, 0.85f, 0.66f), osg::Vec3(0.18f, 0.24f, 0.45f), std::pow(t, 0.8f)));
        }
    const std::string path = dir + "/background.jpg";
    if (!osgDB::writeImageFile(*image, path))
    {
        std::cerr << "lumora-sky-images: cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

// Printed only on --help; usage errors print a single line that points to --help.
const char* const kUsage =
    "usage: lumora-sky-images --out DIR [--size N]\n"
    "Writes DIR/posX.jpg ... DIR/negZ.jpg (a generated sky box for lumora-viewer --skybox) and DIR/background.jpg.\n"
    "  --out DIR   folder to write into (made when missing)\n"
    "  --size N    side of each sky face in pixels, 2 to 4096 (default 256)\n"
    "  --help      print this text and end\n";

int usageError(const std::string& line)
{
    std::cerr << "lumora-sky-images: " << line << std::endl;
    return 2;
}

int main(int argc, char** argv)
{
    std::string dir;
    int size = 256;
    // A repeated --out or --size keeps its last value.
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            std::cout << kUsage;
            return 0;
        }
        if (a != "--out" && a != "--size")
            return usageError("unknown argument " + a + " (lumora-sky-images --help lists the options)");
        if (i + 1 >= argc)
            return usageError(a + (a == "--out" ? " needs a value: DIR" : " needs a value: N"));
        const std::string v = argv[++i];
        if (a == "--out")
        {
            if (v.empty())
                return usageError("--out \"\": give a folder");
            dir = v;
        }
        else
        {
            char* end = 0;
            // end must reach the end of the text, so "12px" or "1e3" is rejected, and values
            // outside 2 to 4096 fail as well.
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 2 || n > 4096)
                return usageError("--size \"" + v + "\": give a whole number from 2 to 4096");
            size = static_cast<int>(n);
        }
    }
    if (dir.empty())
        return usageError("--out DIR is needed (lumora-sky-images --help lists the options)");
    std::error_code error;
    // Passing an error code keeps create_directories from throwing; whether the folder is usable
    // is then decided by is_directory alone, so an existing folder passes.
    std::filesystem::create_directories(dir, error);
    if (!std::filesystem::is_directory(dir, error))
        return usageError("--out \"" + dir + "\": the folder cannot be made");
    // The faces are written before the background, and status 1 follows the first failed image,
    // after its message on stderr.
    if (!writeFaces(dir, size) || !writeBackground(dir))
        return 1;
    std::cout << "wrote the sky box and background.jpg to " << dir << std::endl;
    return 0;
}
