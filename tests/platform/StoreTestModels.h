/*
 * Defines two small records and describes to the store layer how they are persisted. The
 * ModelTraits specialisations tie property names to members, noteSchema() gathers both models, and
 * openNoteStore() opens a file with that schema. Tests and the separate writer process share these
 * definitions, so they agree on the file's layout.
 */
#pragma once

#include "platform/ModelContext.h"

#include <QString>
#include <QUuid>

namespace velliper::test {

// A small model for exercising the store layer without any application model.
struct Note
{
    QUuid id;
    QString title;
    qint64 rank = 0;
    bool archived = false;
    Timestamp modifiedAt;
    QString tag; // added in a later version of the model, with a default

    // Fills every field, with a new random id, so notes clash only when a test copies an id on
    // purpose.
    static std::shared_ptr<Note> make(QString title, qint64 rank = 0)
    {
        auto note = std::make_shared<Note>();
        note->id = QUuid::createUuid();
        note->title = std::move(title);
        note->rank = rank;
        note->modifiedAt = Timestamp::now();
        note->tag = QStringLiteral("none");
        return note;
    }
};

struct Label
{
    QUuid id;
    QString name;
};

inline Schema noteSchema()
{
    return Schema::of<Note, Label>(QStringLiteral("1.0.0"));
}

inline std::shared_ptr<ModelContainer> openNoteStore(const QString& path, bool readOnly = false)
{
    return ModelContainer::open(noteSchema(), {QStringLiteral("Notes"), path, readOnly});
}

} // namespace velliper::test

namespace velliper {

template<>
struct ModelTraits<test::Note>
{
    static const ModelDescription<test::Note>& description()
    {
        using test::Note;
        // Built once, on first use, even if several threads arrive together. Only tag has a
        // default, which is what a record from a store without that column reads.
        static const auto d
            = ModelDescription<Note>(QStringLiteral("Note"))
                  .property(QStringLiteral("id"), &Note::id)
                  .property(QStringLiteral("title"), &Note::title)
                  .property(QStringLiteral("rank"), &Note::rank)
                  .property(QStringLiteral("archived"), &Note::archived)
                  .property(QStringLiteral("modifiedAt"), &Note::modifiedAt)
                  .property(QStringLiteral("tag"), &Note::tag, QStringLiteral("none"))
                  .unique(QStringLiteral("id"));
        return d;
    }
};

template<>
struct ModelTraits<test::Label>
{
    static const ModelDescription<test::Label>& description()
    {
        using test::Label;
        static const auto d = ModelDescription<Label>(QStringLiteral("Label"))
                                  .property(QStringLiteral("id"), &Label::id)
                                  .property(QStringLiteral("name"), &Label::name)
                                  .unique(QStringLiteral("id"));
        return d;
    }
};

} // namespace velliper
