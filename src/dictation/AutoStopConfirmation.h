#pragma once

#include <qcoro/qcorotask.h>

namespace velliper {

// Asks whether to send a recording that was cut at the time limit: a warning dialog "已达5分钟上限"
// with the buttons "发送" and "不发送", shown without a nested event loop. True for "发送"; closing
// the dialog counts as "不发送". The dictated text is not shown. Main thread.
QCoro::Task<bool> confirmSendAfterAutoStopDialog();

} // namespace velliper
