#pragma once

#include "ui/shell/ShellServices.h"

#include <QPointer>

namespace velliper {

class UpdateFlow;
class PermissionsManager;

// The permission manager as the main window's shell reads it.
class PermissionsShellAdapter final : public ShellPermissions
{
    Q_OBJECT
public:
    explicit PermissionsShellAdapter(PermissionsManager* manager);
    bool micGranted() const override;
    bool accessibilityGranted() const override;
    void refresh(bool force) override;

private:
    QPointer<PermissionsManager> m_manager;
};

// The update flow as the main window's shell drives it.
class UpdateFlowShellAdapter final : public ShellUpdateFlow
{
    Q_OBJECT
public:
    explicit UpdateFlowShellAdapter(UpdateFlow* flow);
    bool hasUpdate() const override;
    ShellUpdateState checkState() const override;
    QString failureMessage() const override;
    void clearFailure() override;
    void refresh(const QString& source) override;
    void downloadAndInstall(const QString& source) override;

private:
    QPointer<UpdateFlow> m_flow;
};

} // namespace velliper
