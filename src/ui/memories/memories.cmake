# The memory page: list, editors, search and contacts. Paths are relative to src/ui.
set(velliper_ui_memories_sources
  memories/FavoriteShortcutDraft.cpp memories/FavoriteShortcutDraft.h
  memories/FavoriteShortcutEditor.cpp memories/FavoriteShortcutEditor.h
  memories/FavoriteShortcutListView.cpp memories/FavoriteShortcutListView.h
  memories/FavoriteShortcutSearch.cpp memories/FavoriteShortcutSearch.h
  memories/MemoryPageStore.cpp memories/MemoryPageStore.h)
set(velliper_ui_memories_qml
  memories/ContactRefreshResultPanel.qml
  memories/ContactsConsentPanel.qml
  memories/FavoriteShortcutEditorView.qml
  memories/FavoriteShortcutListView.qml
  memories/FavoriteShortcutMobileEditorView.qml
  memories/FavoriteShortcutMobileSearchView.qml
  memories/FavoriteShortcutSearchView.qml
  memories/MemoryContactsRow.qml
  memories/MemoryFloatingPanel.qml
  memories/MemoryFloatingOverlay.qml
  memories/MemoryInlineField.qml
  memories/MemoryPanelButton.qml
  memories/MemoryRow.qml
  memories/MemoryRowList.qml
  memories/MemorySheet.qml)
set(velliper_ui_memories_deps velliper_memories velliper_sync)
