/*
 * Stores, finds and deletes secret items through libsecret's blocking calls. Each operation builds
 * an Attributes table from the service and account names and passes it with the one shared schema,
 * so the same two names lead to the same item in all three. A GError is the sign of failure: it is
 * logged and freed by logFailure(), and the caller gets an empty or false result. Apart from the
 * schema, which is built once, nothing is kept between calls.
 */
#include "account/SecretServiceBackend.h"

#include "foundation/Logging.h"

#include <libsecret/secret.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

const SecretSchema* schema()
{
    static const SecretSchema* created = [] {
        // Value-initialised, so the unused attribute slots are zero; libsecret stops at the first
        // one without a name.
        auto* s = new SecretSchema {};
        s->name = SecretServiceBackend::kSchemaName;
        s->flags = SECRET_SCHEMA_NONE;
        s->attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s->attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return created;
}

// The two attributes of an item; the table borrows the UTF-8 buffers, which live as long as it.
class Attributes
{
public:
    Attributes(const QString& service, const QString& account)
        : m_service(service.toUtf8())
        , m_account(account.toUtf8())
        , m_table(g_hash_table_new(g_str_hash, g_str_equal), g_hash_table_unref)
    {
        // The table is created without destroy functions, so it frees neither the literal keys nor
        // the buffers it points to.
        g_hash_table_insert(m_table.get(), const_cast<char*>("service"), m_service.data());
        g_hash_table_insert(m_table.get(), const_cast<char*>("account"), m_account.data());
    }
    GHashTable* table() const { return m_table.get(); }

private:
    // Both buffers are declared before the table, so they are destroyed after it.
    QByteArray m_service;
    QByteArray m_account;
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> m_table;
};

// Logs a failed call (the service's message names the failure, never an item's data).
void logFailure(const char* operation, const QString& account, GError* error)
{
    qCWarning(lcAccountKeychain()).noquote()
        << u"[Keychain] %1.failed account=%2 domain=%3 code=%4 message=%5"_s
               .arg(QLatin1String(operation), account,
                    QString::fromUtf8(g_quark_to_string(error->domain)))
               .arg(error->code)
               .arg(QString::fromUtf8(error->message));
    // Takes over the error: callers must not use or free it after this call.
    g_error_free(error);
}

} // namespace

std::optional<QByteArray> SecretServiceBackend::read(const QString& service, const QString& account)
{
    const Attributes attributes(service, account);
    GError* error = nullptr;
    SecretValue* value
        = secret_password_lookupv_binary_sync(schema(), attributes.table(), nullptr, &error);
    if (error) {
        logFailure("read", account, error);
        if (value)
            secret_value_unref(value);
        return std::nullopt;
    }
    // No value and no error means that there is no such item, which is not logged.
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copies the bytes, which belong to the value and are gone after the unref below. The explicit
    // length keeps zero bytes inside the data.
    QByteArray data(bytes, qsizetype(length));
    secret_value_unref(value);
    return data;
}

bool SecretServiceBackend::write(const QString& service, const QString& account,
                                 const QByteArray& data, const QString& label)
{
    const Attributes attributes(service, account);
    SecretValue* value = secret_value_new(data.constData(), data.size(), "text/plain");
    GError* error = nullptr;
    // An item with the same attributes is updated instead of added a second time. The temporary
    // label buffer lives until this blocking call returns.
    const gboolean stored = secret_password_storev_binary_sync(
        schema(), attributes.table(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value,
        nullptr, &error);
    secret_value_unref(value);
    if (error) {
        logFailure("write", account, error);
        return false;
    }
    return stored;
}

bool SecretServiceBackend::remove(const QString& service, const QString& account)
{
    const Attributes attributes(service, account);
    GError* error = nullptr;
    // The call returns false when nothing matched, so its result is ignored and only an error
    // counts as failure.
    secret_password_clearv_sync(schema(), attributes.table(), nullptr, &error);
    if (error) {
        logFailure("remove", account, error);
        return false;
    }
    return true;
}

} // namespace velliper
