// SPDX-License-Identifier: Apache-2.0
#include "Deskglance/MacOSRecordWidget.h"

#include "Deskglance/MacOSViews.h"

namespace Deskglance {

using namespace WidgetUI;

// These compile-time checks confirm that both types meet the concepts the rest of WidgetUI
// expects.
static_assert(Widget<MacOSRecordWidget>);
static_assert(WidgetBundle<PalavoxMacOsWidgetBundle>);

StaticConfiguration<MacOSWidgetProvider> MacOSRecordWidget::body() const {
    // The content function ignores the entry. The view depends only on the environment's family,
    // which MacOSWidgetEntryView uses to choose the small or medium layout.
    StaticConfiguration<MacOSWidgetProvider> configuration{
        .kind = kind,
        .provider = MacOSWidgetProvider{},
        .content = [](const MacOSWidgetEntry&,
                      const EnvironmentValues& environment) { return MacOSWidgetEntryView(environment).body(); },
    };
    // Each chained call returns the configuration with one more setting. Only the small and medium
    // families are offered.
    return configuration.configurationDisplayName({"Palavox"})
        .withDescription({"Start recording or import a file in Palavox"})
        .supportedFamilies({WidgetFamily::systemSmall, WidgetFamily::systemMedium});
}

std::vector<WidgetConfiguration> PalavoxMacOsWidgetBundle::body() const {
    // erased() turns the provider-specific configuration into the WidgetConfiguration the returned
    // vector holds; the bundle holds this single widget.
    return {MacOSRecordWidget{}.body().erased()};
}

}  // namespace Deskglance
