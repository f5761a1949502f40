/*
 * Captures osg notify lines and checks the highlight tint for the highlight and model-loading
 * tests. LogCapture installs a Handler that stores each message without its line ends and passes
 * it on to the handler that was installed before; its destructor puts that handler back. tintedIn
 * accepts only a material attribute marked OVERRIDE whose front diffuse equals the colour exactly.
 */
#ifndef LUMORA_TESTS_HIGHLIGHT_SUPPORT_H
#define LUMORA_TESTS_HIGHLIGHT_SUPPORT_H

// Shared by the highlight and model-loading tests: log capture, small element fixtures and the
// tint check.
#include "BoxGeode.h"
#include <osg/Geode>
#include <osg/Material>
#include <osg/Notify>
#include <osg/ShapeDrawable>
#include <osg/StateSet>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

// Collects every log line while it lives, passing them on to the previous handler.
class LogCapture
{
public:
    // The handler holds a reference to the one it replaced, so that one stays alive until the
    // destructor restores it; overlapping captures must end in the reverse order of their
    // creation.
    LogCapture() : handler(new Handler(osg::getNotifyHandler())) { osg::setNotifyHandler(handler.get()); }
    ~LogCapture() { osg::setNotifyHandler(handler->previous.get()); }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(handler->mutex);
        return handler->lines;
    }
    // Lines containing text.
    int count(const std::string& text) const
    {
        // Copies the lines under the lock, then counts without holding it.
        std::vector<std::string> all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    bool has(const std::string& text) const { return count(text) > 0; }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    struct Handler : osg::NotifyHandler
    {
        explicit Handler(osg::NotifyHandler* p) : previous(p) {}
        void notify(osg::NotifySeverity severity, const char* message) override
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                std::string line(message);
                // A message such as "loaded\r\n" is stored as "loaded", so count and has match
                // text without line ends.
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                    line.pop_back();
                lines.push_back(line);
            }
            if (previous.valid())
                previous->notify(severity, message);
        }
        osg::ref_ptr<osg::NotifyHandler> previous;
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    osg::ref_ptr<Handler> handler;
};

// The tint the highlight leaves on a node: an overriding material of that diffuse colour.
inline bool tintedIn(const osg::Node* node, const osg::Vec4& colour)
{
    const osg::StateSet* state = node ? node->getStateSet() : 0;
    const osg::StateSet::RefAttributePair* pair = state ? state->getAttributePair(osg::StateAttribute::MATERIAL) : 0;
    // A material set without OVERRIDE is not a tint, even in the right colour.
    if (!pair || !(pair->second & osg::StateAttribute::OVERRIDE))
        return false;
    const osg::Material* material = static_cast<const osg::Material*>(pair->first.get());
    return material->getDiffuse(osg::Material::FRONT) == colour;
}

inline bool highlighted(const osg::Node* node) { return tintedIn(node, osg::Vec4(1, 0, 0, 1)); }

#endif
