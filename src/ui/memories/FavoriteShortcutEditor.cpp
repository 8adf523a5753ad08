/*
 * Holds one draft while it is edited and reports changes and button presses by signals. Every
 * field setter goes through change(), whose draftChanged also makes bindings read canSave again.
 */
#include "ui/memories/FavoriteShortcutEditor.h"

namespace velliper {

FavoriteShortcutEditor::FavoriteShortcutEditor(FavoriteShortcutDraft draft, QObject* parent)
    : QObject(parent)
    , m_draft(std::move(draft))
{ }

QString FavoriteShortcutEditor::title() const
{
    return QString::fromUtf16(m_draft.isNew ? kNewTitle : kEditTitle);
}

template<typename T>
void FavoriteShortcutEditor::change(T FavoriteShortcutDraft::*field, const T& value)
{
    // Writing back an equal value emits nothing, which ends the loop between a text field and the
    // property bound to it.
    if (m_draft.*field == value)
        return;
    m_draft.*field = value;
    Q_EMIT draftChanged();
}

void FavoriteShortcutEditor::setModifier(const QString& modifier)
{
    change(&FavoriteShortcutDraft::modifier, modifier);
}

void FavoriteShortcutEditor::setSubject(const QString& subject)
{
    change(&FavoriteShortcutDraft::subject, subject);
}

void FavoriteShortcutEditor::setContent(const QString& content)
{
    change(&FavoriteShortcutDraft::content, content);
}

void FavoriteShortcutEditor::setEnabled(bool enabled)
{
    change(&FavoriteShortcutDraft::enabled, enabled);
}

void FavoriteShortcutEditor::setValidationError(const QString& message)
{
    if (m_validationError == message)
        return;
    m_validationError = message;
    Q_EMIT validationErrorChanged();
}

void FavoriteShortcutEditor::save()
{
    // Checked here as well as in the button's state, so a call from elsewhere, such as a key
    // press, cannot request a save without subject or content.
    if (canSave())
        Q_EMIT saveRequested();
}

void FavoriteShortcutEditor::cancel()
{
    Q_EMIT cancelRequested();
}

} // namespace velliper
