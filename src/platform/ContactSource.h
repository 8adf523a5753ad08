#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace velliper {

// One address-book contact, with the fields the memories read.
struct AddressBookContact
{
    QString identifier; // the source's own id; may hold any character
    QString givenName;
    QString familyName;
    QString middleName;
    QString nickname;
    QString organizationName;
    QStringList phoneNumbers; // in the source's order, as stored there
    QStringList emailAddresses;

    friend bool operator==(const AddressBookContact&, const AddressBookContact&) = default;
};

// A place contacts are read from: the desktop address book or a vCard file the user picked.
// Implementations are used from one thread at a time (the contacts refresh runs on a background
// thread) and may block for as long as the source takes to answer.
class ContactSource
{
public:
    virtual ~ContactSource() = default;

    // Every contact, in the source's order. Throws velliper::Error when the source cannot be
    // reached or read.
    virtual std::vector<AddressBookContact> fetchContacts() = 0;
};

} // namespace velliper
