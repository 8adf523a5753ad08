#pragma once

#include "ui/memories/FavoriteShortcutDraft.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velliper {

// The working copy behind both memory editors (the desktop sheet and the phone-style panel): the
// fields the user edits, the save rule and the message the page puts under the form. It stores
// nothing: save() and cancel() hand the decision to the memory page, which closes the editor or
// sets `validationError` (typing does not clear it).
//
// Main thread only. Made by the memory page for each opened draft; lives until the page closes it.
class FavoriteShortcutEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the memory page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool isNew READ isNew CONSTANT)
    Q_PROPERTY(QString modifier READ modifier WRITE setModifier NOTIFY draftChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY draftChanged)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY draftChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY draftChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY draftChanged)
    Q_PROPERTY(QString validationError READ validationError NOTIFY validationErrorChanged)

public:
    static constexpr char16_t kNewTitle[] = u"新增记忆";
    static constexpr char16_t kEditTitle[] = u"编辑记忆";

    explicit FavoriteShortcutEditor(FavoriteShortcutDraft draft, QObject* parent = nullptr);

    const FavoriteShortcutDraft& draft() const { return m_draft; }
    QString title() const;
    bool isNew() const { return m_draft.isNew; }
    QString modifier() const { return m_draft.modifier; }
    void setModifier(const QString& modifier);
    QString subject() const { return m_draft.subject; }
    void setSubject(const QString& subject);
    QString content() const { return m_draft.content; }
    void setContent(const QString& content);
    bool enabled() const { return m_draft.enabled; }
    void setEnabled(bool enabled);
    bool canSave() const { return m_draft.canSave(); }
    QString validationError() const { return m_validationError; }
    void setValidationError(const QString& message);

    // The save button: asks the page to store the draft as typed (nothing while it cannot be
    // saved).
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void draftChanged();
    void validationErrorChanged();
    void saveRequested();
    void cancelRequested();

private:
    template<typename T>
    void change(T FavoriteShortcutDraft::*field, const T& value);

    FavoriteShortcutDraft m_draft;
    QString m_validationError;
};

} // namespace velliper
