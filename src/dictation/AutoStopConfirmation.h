#pragma once

#include <qcoro/qcorotask.h>

#include <stop_token>

namespace velliper {

// Asks whether to send a recording that was cut at the time limit: a warning dialog "已达5分钟上限"
// with the buttons "发送" and "不发送", shown without a nested event loop. True for "发送"; closing
// the dialog, or a stop request on `dismissed` (which closes it), counts as "不发送". The
// dictated text is not shown. Main thread; `dismissed` is requested there too.
QCoro::Task<bool> confirmSendAfterAutoStopDialog(std::stop_token dismissed);

} // namespace velliper
