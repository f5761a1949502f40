#ifndef TAVRINKITS_PICKELEMENTRULES_H
#define TAVRINKITS_PICKELEMENTRULES_H

#include <osg/Node>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

// Rules both pick handlers (the engine's and the kit's) apply to a hit. Header-only, so each
// library carries its own copy.
namespace TavrinKits {

// The number an element name carries, read like atoi (leading blanks, a sign, digits; 0 when the
// text does not start with a number), kept within the range of int.
inline int elementNumber(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), 0, 10);
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
}

// The node a hit belongs to: the last node of its path, or, where the path runs on to the hit
// drawable itself, the node that holds that drawable.
inline osg::Node* hitElement(const osg::NodePath& path)
{
    osg::Node* last = path.back();
    if (last->asDrawable() && path.size() >= 2 && path[path.size() - 2])
        return path[path.size() - 2];
    return last;
}

} // namespace TavrinKits

#endif
