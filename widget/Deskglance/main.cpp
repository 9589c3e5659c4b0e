// SPDX-License-Identifier: Apache-2.0
// Deskglance, the widget extension: Record and Import file buttons that open Palavox.

#include "Deskglance/MacOSRecordWidget.h"
#include "WidgetUI/WidgetMain.h"

int main(int argc, char** argv) {
    return WidgetUI::widgetMain<Deskglance::PalavoxMacOsWidgetBundle>(Deskglance::bundleIdentifier, argc, argv);
}
