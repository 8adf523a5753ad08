#pragma once

#include "platform/ContactSource.h"

namespace velliper {

// The desktop address book: every enabled address book of Evolution Data Server, read through
// libebook over the session bus (its services start by D-Bus activation). Each read opens the
// registry and the books afresh on the calling thread, under a main context of its own, and
// closes them before it returns; every D-Bus call is bounded by the bus's reply time-out. The
// library is opened on the first read.
class EdsContactSource : public ContactSource
{
public:
    // Throws Error (domain "EDS" + the GLib error domain, the GLib code) when the registry
    // does not answer or no address book can be read, and Error (domain "EDS", code 0) when
    // libebook cannot be opened; a book that fails while another one reads is left out.
    std::vector<AddressBookContact> fetchContacts() override;
};

} // namespace velliper
