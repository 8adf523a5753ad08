# The history page. Paths are relative to src/ui.
set(velliper_ui_history_sources
  history/HistoryPageModel.cpp history/HistoryPageModel.h)
set(velliper_ui_history_qml
  history/HistoryPage.qml
  history/HistoryRow.qml)
set(velliper_ui_history_deps velliper_dictation velliper_records)
