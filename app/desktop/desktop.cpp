#include "app/desktop/desktop.h"

#include "app/desktop/desktop_features.h"
#include "device/link.h"
#include "monitor/monitor.h"
#include "network/network.h"

Desktop::Desktop() = default;

Desktop::~Desktop()
{
    stopFeatures();
    detachPanel();
}

void Desktop::attachPanel()
{
    Set_Readings_Stream(&readings_);
    readings_.subscribe(&display_);
    readings_.subscribe(&Network_Link_Watch());
    SetLinkObserver(&observer_);
}

void Desktop::detachPanel()
{
    readings_.unsubscribe(&Network_Link_Watch());
    readings_.unsubscribe(&display_);
    Set_Readings_Stream(nullptr);
    SetLinkObserver(nullptr);
}

void Desktop::startFeatures()
{
    stopFeatures();
    features_ = std::make_unique<DesktopFeatures>(readings_);
    features_->start();
}

void Desktop::stopFeatures() { features_.reset(); }

void Desktop::pass()
{
    if (features_ != nullptr) features_->pass();
}

void Desktop::passWhileWaiting()
{
    if (features_ != nullptr) features_->passWhileWaiting();
}

Features& Desktop::features() { return features_->features(); }
