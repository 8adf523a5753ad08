# The settings page and its cards. Paths are relative to src/ui.
set(velliper_ui_settings_sources)
set(velliper_ui_settings_qml
  settings/SettingsMacView.qml)
set(velliper_ui_settings_deps)
