#pragma once

#include <QString>

#include <ostream>

// Readable failure messages for QString values. GoogleTest looks for PrintTo in the namespace of
// the printed type, which for QString is the global one.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
