#pragma once

#include "platform/ModelContext.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace velliper::test {

// Saves copies of `objects` into the store in one transaction, through a context of its own.
template<typename T>
void seedStore(const std::shared_ptr<ModelContainer>& container, const std::vector<T>& objects)
{
    ModelContext context(container);
    for (const T& object : objects)
        context.insert(std::make_shared<T>(object));
    context.save();
}

// Every record of T that a fresh context reads, in store order.
template<typename T>
std::vector<std::shared_ptr<T>> storedObjects(const std::shared_ptr<ModelContainer>& container)
{
    ModelContext context(container);
    return context.fetch<T>();
}

// Runs SQL on a store file behind the store layer's back (to damage a record, or to write a shape
// of an older version), creating the file when needed; each "?" is bound to the next of `texts`.
// Returns the number of rows the last statement changed; throws what SQLite throws.
int executeOnStoreFile(const QString& path, const QString& sql, const QStringList& texts = {});

// The first column of the first row of a query on a store file, as an integer.
qint64 queryStoreFile(const QString& path, const QString& sql, const QStringList& texts = {});

// The first column of every row of a query on a store file, as text, in the query's order.
QStringList queryStoreTexts(const QString& path, const QString& sql, const QStringList& texts = {});

} // namespace velliper::test
