# The voice-mode workbench (the home page). Paths are relative to src/ui.
set(velliper_ui_workbench_sources)
set(velliper_ui_workbench_qml
  workbench/VoiceInputCapabilityView.qml)
set(velliper_ui_workbench_deps)
