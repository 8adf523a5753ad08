/*
 * Runs raw SQL on a SQLite file for tests. Each call opens its own database connection, creating
 * the folder and file if needed, binds the texts by position and closes everything on return, so
 * no lock or handle remains between calls.
 */
#include "support/StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/SQLiteCpp.h>

namespace velliper::test {

namespace {

SQLite::Database openStoreFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    return SQLite::Database(QFile::encodeName(path).toStdString(),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
}

void bindTexts(SQLite::Statement& statement, const QStringList& texts)
{
    // SQLite numbers its parameters from 1, so texts[0] goes to the first "?".
    for (qsizetype i = 0; i < texts.size(); ++i)
        statement.bind(int(i) + 1, texts[i].toStdString());
}

} // namespace

int executeOnStoreFile(const QString& path, const QString& sql, const QStringList& texts)
{
    SQLite::Database db = openStoreFile(path);
    SQLite::Statement statement(db, sql.toStdString());
    bindTexts(statement, texts);
    return statement.exec();
}

qint64 queryStoreFile(const QString& path, const QString& sql, const QStringList& texts)
{
    SQLite::Database db = openStoreFile(path);
    SQLite::Statement query(db, sql.toStdString());
    bindTexts(query, texts);
    // No row and a NULL both give 0, so the result cannot tell them from a stored 0.
    return query.executeStep() ? query.getColumn(0).getInt64() : 0;
}

QStringList queryStoreTexts(const QString& path, const QString& sql, const QStringList& texts)
{
    SQLite::Database db = openStoreFile(path);
    SQLite::Statement query(db, sql.toStdString());
    bindTexts(query, texts);
    QStringList rows;
    // A NULL becomes an empty string; no rows give an empty list.
    while (query.executeStep())
        rows << QString::fromStdString(query.getColumn(0).getString());
    return rows;
}

} // namespace velliper::test
