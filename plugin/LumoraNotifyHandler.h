#ifndef NPLUMORA_LUMORANOTIFYHANDLER_H
#define NPLUMORA_LUMORANOTIFYHANDLER_H

#include <firebreath/BrowserHost.h>

#include <osg/Notify>

// Forwards OpenSceneGraph's NOTICE and INFO messages, unchanged, to the page console through the
// browser host (which queues them for the browser thread); other severities are dropped. Called
// from every thread that logs; keeps the host alive as long as it lives.
class LumoraNotifyHandler : public osg::NotifyHandler
{
public:
    explicit LumoraNotifyHandler(const FB::BrowserHostPtr& host);

    void notify(osg::NotifySeverity severity, const char* message) override;

protected:
    ~LumoraNotifyHandler() override;

private:
    FB::BrowserHostPtr host;
};

#endif
