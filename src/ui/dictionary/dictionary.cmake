# The dictionary page, its word editor and search sheet, and the duplicate merge with the
# fingerprint the main window watches. Paths are relative to src/ui.
set(velliper_ui_dictionary_sources
  dictionary/CustomPhraseConflicts.cpp dictionary/CustomPhraseConflicts.h
  dictionary/DictionaryPageModel.cpp dictionary/DictionaryPageModel.h
  dictionary/DictionaryStoreSaves.cpp dictionary/DictionaryStoreSaves.h
  dictionary/DictionaryWordList.cpp dictionary/DictionaryWordList.h)
set(velliper_ui_dictionary_qml
  dictionary/DictionaryPage.qml
  dictionary/DictionaryRowList.qml
  dictionary/DictionaryRowButton.qml
  dictionary/DictionarySearchSheet.qml
  dictionary/DictionaryWordEditor.qml)
set(velliper_ui_dictionary_deps velliper_dictionary velliper_sync velliper_dictation)
