#include "platform/eds/EdsContactSource.h"

#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/UniqueHandle.h"

#include <libebook/libebook.h>
using namespace Qt::StringLiterals;

namespace velliper {

namespace {

template<typename T>
using GObjectHandle = UniqueHandle<T, g_object_unref>;
using GErrorHandle = UniqueHandle<GError, g_error_free>;
using GStringHandle = UniqueHandle<gchar, g_free>;
using ContactNameHandle = UniqueHandle<EContactName, e_contact_name_free>;
using BookQueryHandle = UniqueHandle<EBookQuery, e_book_query_unref>;

void freeObjectList(GList* list)
{
    g_list_free_full(list, g_object_unref);
}
void freeObjectSList(GSList* list)
{
    g_slist_free_full(list, g_object_unref);
}
void freeStringList(GList* list)
{
    g_list_free_full(list, g_free);
}
using ObjectListHandle = UniqueHandle<GList, freeObjectList>;
using ObjectSListHandle = UniqueHandle<GSList, freeObjectSList>;
using StringListHandle = UniqueHandle<GList, freeStringList>;

// Pushes a fresh main context as the thread's default for the lifetime of the object, so that
// the registry's and books' signals never land in the context Qt's event loop iterates.
class ThreadMainContext
{
public:
    ThreadMainContext()
        : m_context(g_main_context_new())
    {
        g_main_context_push_thread_default(m_context.get());
    }
    ~ThreadMainContext() { g_main_context_pop_thread_default(m_context.get()); }
    ThreadMainContext(const ThreadMainContext&) = delete;
    ThreadMainContext& operator=(const ThreadMainContext&) = delete;

private:
    UniqueHandle<GMainContext, g_main_context_unref> m_context;
};

Error errorFrom(const GErrorHandle& error)
{
    if (!error)
        return Error(u"EDS"_s, 0);
    return Error(u"EDS."_s + QString::fromUtf8(g_quark_to_string(error->domain)), error->code);
}

QString text(const char* value)
{
    return value ? QString::fromUtf8(value).trimmed() : QString();
}

QStringList stringList(EContact* contact, EContactField field)
{
    StringListHandle values(static_cast<GList*>(e_contact_get(contact, field)));
    QStringList strings;
    for (GList* item = values.get(); item; item = item->next)
        strings.append(QString::fromUtf8(static_cast<const char*>(item->data)));
    return strings;
}

AddressBookContact contactFrom(EContact* contact)
{
    AddressBookContact result;
    result.identifier = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_UID)));
    ContactNameHandle name(static_cast<EContactName*>(e_contact_get(contact, E_CONTACT_NAME)));
    if (name) {
        result.familyName = text(name->family);
        result.givenName = text(name->given);
        result.middleName = text(name->additional);
    }
    if (result.familyName.isEmpty() && result.givenName.isEmpty() && result.middleName.isEmpty())
        result.givenName
            = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_FULL_NAME)));
    result.nickname
        = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_NICKNAME)));
    result.organizationName
        = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_ORG)));
    result.phoneNumbers = stringList(contact, E_CONTACT_TEL);
    result.emailAddresses = stringList(contact, E_CONTACT_EMAIL);
    return result;
}

} // namespace

std::vector<AddressBookContact> EdsContactSource::fetchContacts()
{
    ThreadMainContext mainContext;
    GError* rawError = nullptr;
    GObjectHandle<ESourceRegistry> registry(e_source_registry_new_sync(nullptr, &rawError));
    GErrorHandle error(rawError);
    if (!registry)
        throw errorFrom(error);

    ObjectListHandle sources(
        e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK));
    BookQueryHandle query(e_book_query_any_field_contains(""));
    GStringHandle expression(e_book_query_to_string(query.get()));

    std::vector<AddressBookContact> contacts;
    bool anyBookRead = false;
    GErrorHandle lastError;
    for (GList* item = sources.get(); item; item = item->next) {
        auto* source = static_cast<ESource*>(item->data);
        rawError = nullptr;
        // -1: wait until the book is open; a finite wait is spent in full on local books.
        GObjectHandle<EClient> client(
            e_book_client_connect_sync(source, guint32(-1), nullptr, &rawError));
        if (!client) {
            lastError.reset(rawError);
            qCWarning(lcContactsMemory()) << "[Contacts] eds.book_unavailable" << lastError->code;
            continue;
        }
        GSList* rawContacts = nullptr;
        rawError = nullptr;
        if (!e_book_client_get_contacts_sync(E_BOOK_CLIENT(client.get()), expression.get(),
                                             &rawContacts, nullptr, &rawError)) {
            lastError.reset(rawError);
            qCWarning(lcContactsMemory()) << "[Contacts] eds.book_unreadable" << lastError->code;
            continue;
        }
        ObjectSListHandle list(rawContacts);
        anyBookRead = true;
        for (GSList* entry = list.get(); entry; entry = entry->next)
            contacts.push_back(contactFrom(E_CONTACT(entry->data)));
    }
    if (!anyBookRead && lastError)
        throw errorFrom(lastError);
    return contacts;
}

} // namespace velliper
