/*
 * Builds the application's errors and turns exceptions into the domain, code and one-line text
 * used in diagnostics. The lookups ask by dynamic_cast whether an exception is an Error: if so its
 * own fields answer, otherwise the demangled type name and code 0 stand in.
 */
#include "foundation/Error.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace velliper {

Error::Error(QString domain, qint64 code, QString message, std::exception_ptr underlying)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_message(std::move(message))
    , m_underlying(std::move(underlying))
{
    // Uses the members because the parameters are already moved from. With no message, domain A
    // and code 7 give "A error 7"; the text is stored because what() returns a pointer into it.
    m_what = (m_message.isEmpty() ? u"%1 error %2"_s.arg(m_domain).arg(m_code) : m_message)
                 .toStdString();
}

const char* Error::what() const noexcept
{
    return m_what.c_str();
}

URLError::URLError(qint64 code, QString message, std::exception_ptr underlying)
    : Error(QString::fromUtf16(kURLErrorDomain), code, std::move(message), std::move(underlying))
{ }

CancellationError::CancellationError()
    : Error(u"Swift.CancellationError"_s, 1)
{ }

namespace {

QString demangledTypeName(const std::exception& error)
{
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free; when it fails the mangled name is
    // used.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : mangled);
}

} // namespace

QString errorDomain(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->domain();
    return demangledTypeName(error);
}

QString storedErrorDomain(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->storedDomain();
    return demangledTypeName(error);
}

qint64 errorCode(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->code();
    return 0;
}

QString describeDiagnosticError(const std::exception& error)
{
    QString text = u"domain=%1 code=%2"_s.arg(storedErrorDomain(error)).arg(errorCode(error));
    const auto* own = dynamic_cast<const Error*>(&error);
    if (own && own->underlying()) {
        // Only one level, and only when the underlying value is itself one of our errors.
        try {
            // Rethrowing gives access to the type inside the pointer; the catch-all below leaves
            // the line without an underlying part.
            std::rethrow_exception(own->underlying());
        } catch (const Error& underlying) {
            text += u" underlying=%1:%2"_s.arg(underlying.storedDomain()).arg(underlying.code());
        } catch (...) { }
    }
    return text;
}

QString describeDiagnosticError(std::exception_ptr error)
{
    // A non-std exception ends in the same text, through visitException's unknown error.
    if (!error)
        return u"domain=velliper.unknown code=0"_s;
    return visitException(error,
                          [](const std::exception& e) { return describeDiagnosticError(e); });
}

} // namespace velliper
