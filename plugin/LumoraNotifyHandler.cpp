/*
 * Passes OpenSceneGraph NOTICE and INFO messages to the browser host's page log; other severities
 * and null messages are dropped.
 */
#include "LumoraNotifyHandler.h"

LumoraNotifyHandler::LumoraNotifyHandler(const FB::BrowserHostPtr& host_) : host(host_)
{
}

LumoraNotifyHandler::~LumoraNotifyHandler()
{
}

void LumoraNotifyHandler::notify(osg::NotifySeverity severity, const char* message)
{
    if (severity != osg::NOTICE && severity != osg::INFO)
        return;
    if (host && message)
        host->htmlLog(std::string(message));
}
