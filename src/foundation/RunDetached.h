#pragma once

#include "foundation/EscapedErrors.h"

#include <QLoggingCategory>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

namespace velliper {

namespace detail {

template<typename T>
QCoro::Task<> awaitDetached(QCoro::Task<T> task, const QLoggingCategory* category, QString name)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportEscapedError(*category, name, std::current_exception());
    }
}

} // namespace detail

// Starts a coroutine that nobody awaits (one begun by a hotkey, a timer or a QML action) and
// keeps its end from going unseen: an exception that escapes it is logged in `category` and
// handed to the escaped-error recorder (a CancellationError only at debug level); a result is
// dropped. The task runs on as its awaits resume it; this returns at its first suspension.
// `name` says which flow failed in the log ("hotkey.start").
//
//     runDetached(controller.startDictation(source), lcHotkey(), u"hotkey.start"_s);
template<typename T>
void runDetached(QCoro::Task<T> task, const QLoggingCategory& category, QString name = {})
{
    // QCoro tasks start at once; the wrapper's frame lives until the awaited task has ended.
    detail::awaitDetached(std::move(task), &category, std::move(name));
}

} // namespace velliper
