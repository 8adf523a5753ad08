#include "platform/eds/EdsContactSource.h"

#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/UniqueHandle.h"

#include <QLibrary>

#include <libebook/libebook.h>
#include <optional>
using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// The functions of libebook (and of the libraries it brings) that a read calls. The library is
// opened on the first read rather than linked: with what it depends on (the phone-number,
// protocol-buffer and NSS libraries among them) it cost every launch tens of milliseconds in the
// dynamic loader, for contacts read only once the user has turned them on.
struct Ebook
{
    decltype(&e_source_registry_new_sync) sourceRegistryNewSync = nullptr;
    decltype(&e_source_registry_list_enabled) sourceRegistryListEnabled = nullptr;
    decltype(&e_book_query_any_field_contains) bookQueryAnyFieldContains = nullptr;
    decltype(&e_book_query_to_string) bookQueryToString = nullptr;
    decltype(&e_book_query_unref) bookQueryUnref = nullptr;
    decltype(&e_book_client_connect_sync) bookClientConnectSync = nullptr;
    decltype(&e_book_client_get_contacts_sync) bookClientGetContactsSync = nullptr;
    decltype(&e_contact_get) contactGet = nullptr;
    decltype(&e_contact_get_const) contactGetConst = nullptr;
    decltype(&e_contact_name_free) contactNameFree = nullptr;
};

// Opened once for the process and never unloaded (its GObject types stay registered); nothing
// when the library or one of its functions is missing.
const Ebook* ebook()
{
    static const std::optional<Ebook> loaded = []() -> std::optional<Ebook> {
        QLibrary library(QStringLiteral(VELLIPER_LIBEBOOK_SONAME));
        if (!library.load()) {
            qCWarning(lcContactsMemory()).noquote()
                << "[Contacts] eds.library_unavailable" << library.errorString();
            return std::nullopt;
        }
        Ebook functions;
        bool complete = true;
        const auto resolve = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                library.resolve(name));
            if (!function) {
                qCWarning(lcContactsMemory()) << "[Contacts] eds.function_unavailable" << name;
                complete = false;
            }
        };
        resolve(functions.sourceRegistryNewSync, "e_source_registry_new_sync");
        resolve(functions.sourceRegistryListEnabled, "e_source_registry_list_enabled");
        resolve(functions.bookQueryAnyFieldContains, "e_book_query_any_field_contains");
        resolve(functions.bookQueryToString, "e_book_query_to_string");
        resolve(functions.bookQueryUnref, "e_book_query_unref");
        resolve(functions.bookClientConnectSync, "e_book_client_connect_sync");
        resolve(functions.bookClientGetContactsSync, "e_book_client_get_contacts_sync");
        resolve(functions.contactGet, "e_contact_get");
        resolve(functions.contactGetConst, "e_contact_get_const");
        resolve(functions.contactNameFree, "e_contact_name_free");
        return complete ? std::optional(functions) : std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

// The handles below exist only once a read has found the library.
void freeContactName(EContactName* name)
{
    ebook()->contactNameFree(name);
}

void freeBookQuery(EBookQuery* query)
{
    ebook()->bookQueryUnref(query);
}

template<typename T>
using GObjectHandle = UniqueHandle<T, g_object_unref>;
using GErrorHandle = UniqueHandle<GError, g_error_free>;
using GStringHandle = UniqueHandle<gchar, g_free>;
using ContactNameHandle = UniqueHandle<EContactName, freeContactName>;
using BookQueryHandle = UniqueHandle<EBookQuery, freeBookQuery>;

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

QStringList stringList(const Ebook& eds, EContact* contact, EContactField field)
{
    StringListHandle values(static_cast<GList*>(eds.contactGet(contact, field)));
    QStringList strings;
    for (GList* item = values.get(); item; item = item->next)
        strings.append(QString::fromUtf8(static_cast<const char*>(item->data)));
    return strings;
}

AddressBookContact contactFrom(const Ebook& eds, EContact* contact)
{
    const auto textField = [&](EContactField field) {
        return text(static_cast<const char*>(eds.contactGetConst(contact, field)));
    };
    AddressBookContact result;
    result.identifier = textField(E_CONTACT_UID);
    ContactNameHandle name(static_cast<EContactName*>(eds.contactGet(contact, E_CONTACT_NAME)));
    if (name) {
        result.familyName = text(name->family);
        result.givenName = text(name->given);
        result.middleName = text(name->additional);
    }
    if (result.familyName.isEmpty() && result.givenName.isEmpty() && result.middleName.isEmpty())
        result.givenName = textField(E_CONTACT_FULL_NAME);
    result.nickname = textField(E_CONTACT_NICKNAME);
    result.organizationName = textField(E_CONTACT_ORG);
    result.phoneNumbers = stringList(eds, contact, E_CONTACT_TEL);
    result.emailAddresses = stringList(eds, contact, E_CONTACT_EMAIL);
    return result;
}

} // namespace

std::vector<AddressBookContact> EdsContactSource::fetchContacts()
{
    const Ebook* eds = ebook();
    if (!eds)
        throw Error(u"EDS"_s, 0);
    ThreadMainContext mainContext;
    GError* rawError = nullptr;
    GObjectHandle<ESourceRegistry> registry(eds->sourceRegistryNewSync(nullptr, &rawError));
    GErrorHandle error(rawError);
    if (!registry)
        throw errorFrom(error);

    ObjectListHandle sources(
        eds->sourceRegistryListEnabled(registry.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK));
    BookQueryHandle query(eds->bookQueryAnyFieldContains(""));
    GStringHandle expression(eds->bookQueryToString(query.get()));

    std::vector<AddressBookContact> contacts;
    bool anyBookRead = false;
    GErrorHandle lastError;
    for (GList* item = sources.get(); item; item = item->next) {
        auto* source = static_cast<ESource*>(item->data);
        rawError = nullptr;
        // -1: wait until the book is open; a finite wait is spent in full on local books.
        GObjectHandle<EClient> client(
            eds->bookClientConnectSync(source, guint32(-1), nullptr, &rawError));
        if (!client) {
            lastError.reset(rawError);
            qCWarning(lcContactsMemory()) << "[Contacts] eds.book_unavailable" << lastError->code;
            continue;
        }
        GSList* rawContacts = nullptr;
        rawError = nullptr;
        // Plain casts: the checked ones would call the library's type functions as well.
        if (!eds->bookClientGetContactsSync(reinterpret_cast<EBookClient*>(client.get()),
                                            expression.get(), &rawContacts, nullptr, &rawError)) {
            lastError.reset(rawError);
            qCWarning(lcContactsMemory()) << "[Contacts] eds.book_unreadable" << lastError->code;
            continue;
        }
        ObjectSListHandle list(rawContacts);
        anyBookRead = true;
        for (GSList* entry = list.get(); entry; entry = entry->next)
            contacts.push_back(contactFrom(*eds, static_cast<EContact*>(entry->data)));
    }
    if (!anyBookRead && lastError)
        throw errorFrom(lastError);
    return contacts;
}

} // namespace velliper
