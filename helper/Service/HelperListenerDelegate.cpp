// SPDX-License-Identifier: Apache-2.0
#include "Service/HelperListenerDelegate.h"

#include "Service/HelperService.h"
#include "Service/HelperServicingInterface.h"

namespace TextDropHelper {

HelperListenerDelegate::HelperListenerDelegate(AXPlatform& platform) : platform_(platform) {}

// Each connection gets its own HelperService over the one shared platform. The method table and
// exported object are installed before resume, and returning true accepts the connection.
bool HelperListenerDelegate::shouldAcceptNewConnection(ServiceListener&, ServiceConnection& connection) {
    connection.setExportedInterface(makeHelperServicingInterface());
    connection.setExportedObject<HelperServicing>(std::make_shared<HelperService>(platform_));
    connection.resume();
    return true;
}

}  // namespace TextDropHelper
