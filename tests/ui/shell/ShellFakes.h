#pragma once

#include "ui/shell/ShellServices.h"

#include <QStringList>

namespace velliper::test {

// Permissions whose flags the test sets; refresh() applies `next` when one is queued.
class FakePermissions : public ShellPermissions
{
public:
    FakePermissions(bool mic, bool accessibility, QStringList* log = nullptr)
        : m_mic(mic)
        , m_accessibility(accessibility)
        , m_log(log)
    { }
    bool micGranted() const override { return m_mic; }
    bool accessibilityGranted() const override { return m_accessibility; }
    void refresh(bool force) override
    {
        if (m_log)
            m_log->append(force ? QStringLiteral("permissions.refresh(force)")
                                : QStringLiteral("permissions.refresh"));
        // A queued pair is used once: after reset() further refreshes leave the flags alone and
        // emit nothing until setOnRefresh() is called again.
        if (m_next) {
            set(m_next->first, m_next->second);
            m_next.reset();
        }
    }
    void set(bool mic, bool accessibility)
    {
        m_mic = mic;
        m_accessibility = accessibility;
        Q_EMIT changed();
    }
    // What the next refresh reads.
    void setOnRefresh(bool mic, bool accessibility) { m_next = {mic, accessibility}; }

private:
    bool m_mic;
    bool m_accessibility;
    // Not owned and may be null; a list that is given must outlive the fake.
    QStringList* m_log;
    std::optional<std::pair<bool, bool>> m_next;
};

// Update flow whose state moves only through set() and clearFailure(). A refresh or download
// request is just recorded, so a test that needs the Downloading state sets it itself.
class FakeUpdateFlow : public ShellUpdateFlow
{
public:
    explicit FakeUpdateFlow(QStringList* log = nullptr)
        : m_log(log)
    { }
    bool hasUpdate() const override { return m_hasUpdate; }
    ShellUpdateState checkState() const override { return m_state; }
    QString failureMessage() const override { return m_failure; }
    void clearFailure() override
    {
        m_failure.clear();
        Q_EMIT changed();
    }
    void refresh(const QString& source) override
    {
        if (m_log)
            m_log->append(QStringLiteral("update.refresh(%1)").arg(source));
    }
    void downloadAndInstall(const QString& source) override
    {
        if (m_log)
            m_log->append(QStringLiteral("update.download(%1)").arg(source));
    }
    void set(bool hasUpdate, ShellUpdateState state, QString failure = {})
    {
        m_hasUpdate = hasUpdate;
        m_state = state;
        m_failure = std::move(failure);
        Q_EMIT changed();
    }

private:
    QStringList* m_log;
    bool m_hasUpdate = false;
    ShellUpdateState m_state = ShellUpdateState::Idle;
    QString m_failure;
};

} // namespace velliper::test
