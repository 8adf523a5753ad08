#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace velliper {

class PermissionsManager;

// The two permissions as the first-run screen and the settings page's permissions section show
// them, and what their buttons and rows do. Reads the shared permission manager (the one
// installed when the view model is made).
//
// Main thread only; nothing throws.
class PermissionsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool micGranted READ micGranted NOTIFY changed)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY changed)
    Q_PROPERTY(bool allGranted READ allGranted NOTIFY changed)
    Q_PROPERTY(QString microphoneHint READ microphoneHint NOTIFY changed)
public:
    explicit PermissionsViewModel(QObject* parent = nullptr);
    explicit PermissionsViewModel(PermissionsManager* manager, QObject* parent = nullptr);

    bool micGranted() const;
    bool accessibilityGranted() const;
    bool allGranted() const { return micGranted() && accessibilityGranted(); }
    // While no input device is found: what to connect or choose, and, once no sound settings
    // program could be opened, which one to install; that the sound service is not running while
    // the sound server that was heard from is gone; empty otherwise.
    QString microphoneHint() const;

    // Shown: both are read again at once.
    Q_INVOKABLE void appeared();

    // First-run screen: "授权" asks (for the microphone: opens the sound settings), "设置" opens
    // the settings page.
    Q_INVOKABLE void grantMicrophone();
    Q_INVOKABLE void showMicrophoneSettings();
    Q_INVOKABLE void grantAccessibility();
    Q_INVOKABLE void showAccessibilitySettings();

    // Settings page rows: ask for a missing permission, open the settings of a granted one.
    Q_INVOKABLE void microphoneRowClicked();
    Q_INVOKABLE void accessibilityRowClicked();

Q_SIGNALS:
    void changed();

private:
    QPointer<PermissionsManager> m_manager;
};

} // namespace velliper
