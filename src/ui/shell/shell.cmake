# The main window's shell: routing, overlays, refreshes, sidebar, page scaffold and formatters.
# Paths are relative to src/ui.
set(velliper_ui_shell_sources
  shell/DictionaryEntriesQuery.cpp shell/DictionaryEntriesQuery.h
  shell/HostAppView.cpp shell/HostAppView.h
  shell/MainWindowFormatters.cpp shell/MainWindowFormatters.h
  shell/MainWindowKeys.h
  shell/SidebarItem.cpp shell/SidebarItem.h
  shell/ShellOverlayRule.cpp shell/ShellOverlayRule.h
  shell/ShellServices.cpp shell/ShellServices.h
  shell/SvgPicture.cpp shell/SvgPicture.h)
set(velliper_ui_shell_qml
  shell/Card.qml
  shell/HeaderIconButton.qml
  shell/HostAppView.qml
  shell/ShellPage.qml
  shell/RowList.qml
  shell/ScrollPage.qml
  shell/Sidebar.qml
  shell/SidebarButton.qml
  shell/ShellOverlay.qml)
set(velliper_ui_shell_deps velliper_account velliper_dictionary velliper_sync)
set(velliper_ui_shell_resources
  shell/images/SidebarLogo.svg
  shell/images/SidebarLogoDark.svg
  shell/images/SidebarDownload.svg)
