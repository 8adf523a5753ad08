import QtQuick
import Velliper.Ui
import Velliper.App

// The main window's content: the shell, with this area's first-run permission screen and update
// failure overlay in its overlay slots, and its permissions card on the settings page.
HostAppView {
    id: host

    settingsPage: Component {
        SettingsView {
            shell: host.view
            sheetParent: host.sheetLayer
            permissionsCard: Component {
                PermissionsSettingsTab {
                    objectName: "permissionsCard"
                }
            }
        }
    }
    permissionsOverlay: Component {
        OnboardingView {
            objectName: "onboarding"
            onClosed: host.view.closePermissionsOverlay()
            onCompleted: host.view.completePermissionsOverlay()
        }
    }
    updateFailureOverlay: Component {
        UpdateFailureOverlay {
            objectName: "updateFailureOverlay"
            message: host.view.updateFailureMessage
            onCloseRequested: host.view.closeUpdateFailure()
        }
    }
}
