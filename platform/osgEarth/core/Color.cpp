/*
 * Parses and prints HTML-style hex colors as RGBA floats in 0..1, and defines the TerrainOptions
 * destructor and two constant colors.
 */
#include <osgEarth/TerrainOptions>
#include <osgEarthSymbology/Color>

#include <cctype>
#include <cstdio>

namespace osgEarth {

TerrainOptions::~TerrainOptions() {}

namespace Symbology {

const Color Color::White(1.0f, 1.0f, 1.0f, 1.0f);
const Color Color::Black(0.0f, 0.0f, 0.0f, 1.0f);

// Any input that is not 6 or 8 hex digits after an optional '#' leaves opaque black. Each pair
// fills one channel in order: "#ff8000" gives r=1, g=128/255≈0.502, b=0, and alpha stays 1 because
// only three pairs are read.
Color::Color(const std::string& html) : osg::Vec4f(0.0f, 0.0f, 0.0f, 1.0f)
{
    std::string hex = html;
    if (!hex.empty() && hex[0] == '#')
        hex.erase(0, 1);
    if (hex.size() != 6 && hex.size() != 8)
        return;
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return;
    for (std::string::size_type i = 0; i < hex.size() / 2; ++i)
        (*this)[int(i)] = float(std::stoul(hex.substr(i * 2, 2), 0, 16)) / 255.0f;
}

std::string Color::toHTML() const
{
    char text[10];
    // Clamps each channel to 0..1 and rounds to the nearest byte: 0.5 becomes 0.5*255+0.5=128,
    // printed "80". The buffer holds '#', eight hex digits and the terminator.
    auto byte = [](float v) { return unsigned(v < 0.0f ? 0.0f : v > 1.0f ? 255.0f : v * 255.0f + 0.5f); };
    std::snprintf(text, sizeof(text), "#%02x%02x%02x%02x", byte(r()), byte(g()), byte(b()), byte(a()));
    return text;
}

} // namespace Symbology
} // namespace osgEarth
