# The main window's shell: routing, overlays, refreshes, sidebar, page scaffold and formatters.
# Paths are relative to src/ui.
set(velliper_ui_shell_sources
  shell/DictionaryEntriesQuery.cpp shell/DictionaryEntriesQuery.h
  shell/MacHostAppView.cpp shell/MacHostAppView.h
  shell/MainWindowFormatters.cpp shell/MainWindowFormatters.h
  shell/MainWindowKeys.h
  shell/MacSidebarItem.cpp shell/MacSidebarItem.h
  shell/ShellOverlayRule.cpp shell/ShellOverlayRule.h
  shell/ShellServices.cpp shell/ShellServices.h
  shell/SvgPicture.cpp shell/SvgPicture.h)
set(velliper_ui_shell_qml
  shell/MacCard.qml
  shell/MacHeaderIconButton.qml
  shell/MacHostAppView.qml
  shell/MacPage.qml
  shell/MacScrollPage.qml
  shell/MacSidebar.qml
  shell/MacSidebarButton.qml
  shell/ShellOverlay.qml)
set(velliper_ui_shell_deps velliper_account velliper_dictionary velliper_sync)
set(velliper_ui_shell_resources
  shell/images/MacSidebarLogo.svg
  shell/images/MacSidebarLogoDark.svg
  shell/images/SidebarDownload.svg)
