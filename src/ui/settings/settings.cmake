# The settings page and its cards. Paths are relative to src/ui.
set(velliper_ui_settings_sources
  settings/LoginItemService.h
  settings/RouteCardRules.cpp settings/RouteCardRules.h
  settings/SettingsView.cpp settings/SettingsView.h
  settings/XdgAutostartLoginItem.cpp settings/XdgAutostartLoginItem.h)
set(velliper_ui_settings_qml
  settings/SettingsCard.qml
  settings/SettingsSectionTitle.qml
  settings/SettingsFooter.qml
  settings/SettingsInputMethodCard.qml
  settings/SettingsLaunchAtLoginCard.qml
  settings/SettingsView.qml
  settings/SettingsRouteCard.qml
  settings/SettingsSmallButton.qml
  settings/SettingsSwitch.qml)
set(velliper_ui_settings_deps velliper_inputmethod)
