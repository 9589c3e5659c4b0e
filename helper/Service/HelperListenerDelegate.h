// SPDX-License-Identifier: Apache-2.0
#pragma once
// Accepts every connection the listener offers (the listener admits only this user's processes)
// and exports a fresh HelperService on it.

#include "Accessibility/Accessibility.h"
#include "Transport/ServiceListener.h"

namespace TextDropHelper {

class HelperListenerDelegate final : public ServiceListenerDelegate {
  public:
    explicit HelperListenerDelegate(AXPlatform& platform);

    bool shouldAcceptNewConnection(ServiceListener& listener, ServiceConnection& connection) override;

  private:
    AXPlatform& platform_;
};

}  // namespace TextDropHelper
