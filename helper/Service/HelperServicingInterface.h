// SPDX-License-Identifier: Apache-2.0
#pragma once
// The wire form of HelperServicing: positional JSON arguments and replies.
//   insert:...                  [text, targetPID, smartSpacing, autoCapitalize] -> [outcome, log]
//   statusWithReply:            []                                              -> [trusted, message]
//   browserURLWith...           [pid, bundleID]                                 -> [outcome, url, log]
//   browserWindowURLsWith...    [pid, bundleID]                                 -> [[url...], log]

#include "Transport/ServiceInterface.h"

namespace TextDropHelper {

ServiceInterface makeHelperServicingInterface();

}  // namespace TextDropHelper
