// SPDX-License-Identifier: Apache-2.0
#pragma once
// Text from the application made safe to show on a terminal, by the rule TextDropHelper shows its
// messages by (VisibleControls.h): control characters as `cat -v` writes them, and tabs too in
// the cells of a table.

#include "VisibleControls.h"

namespace PalavoxAPI {

using TextRules::visibleCellControls;
using TextRules::visibleControls;

}  // namespace PalavoxAPI
