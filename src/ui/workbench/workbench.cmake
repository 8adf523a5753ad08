# The voice-mode workbench (the home page). Paths are relative to src/ui.
set(velliper_ui_workbench_sources
  workbench/ShortcutCapture.cpp workbench/ShortcutCapture.h
  workbench/ShortcutCaptureKeyFilter.cpp workbench/ShortcutCaptureKeyFilter.h
  workbench/ShortcutKeyNames.cpp workbench/ShortcutKeyNames.h
  workbench/VoiceInputCapabilityViewModel.cpp workbench/VoiceInputCapabilityViewModel.h
  workbench/WavyUnderline.cpp workbench/WavyUnderline.h
  workbench/WorkbenchVocabulary.cpp workbench/WorkbenchVocabulary.h)
set(velliper_ui_workbench_qml
  workbench/VoiceInputCapabilityView.qml
  workbench/WorkbenchChip.qml
  workbench/WorkbenchChipGrid.qml
  workbench/WorkbenchCustomTemplatePopup.qml
  workbench/WorkbenchEmphasisText.qml
  workbench/WorkbenchFieldPopup.qml
  workbench/WorkbenchKeyCap.qml
  workbench/WorkbenchKeyCapsRow.qml
  workbench/WorkbenchModeCard.qml
  workbench/WorkbenchModeMenu.qml
  workbench/WorkbenchPopupButton.qml
  workbench/WorkbenchScrim.qml
  workbench/WorkbenchShortcutCapturePopup.qml
  workbench/WorkbenchShortcutRow.qml)
set(velliper_ui_workbench_deps velliper_textprocessing velliper_dictation velliper_platform_x11)
