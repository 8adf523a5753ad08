# The statistics page. Paths are relative to src/ui.
set(velliper_ui_statistics_sources
  statistics/StatisticsPageModel.cpp statistics/StatisticsPageModel.h
  statistics/UsageFigures.cpp statistics/UsageFigures.h)
set(velliper_ui_statistics_qml
  statistics/StatisticsLegendLabel.qml
  statistics/StatisticsOverviewTile.qml
  statistics/StatisticsPage.qml)
set(velliper_ui_statistics_deps velliper_account velliper_records)
