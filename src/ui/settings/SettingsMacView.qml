import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The settings page.
MacScrollPage {
    id: settingsPage

    required property MacHostAppViewModel shell

    MacPage {
        width: settingsPage.width
        title: "设置"
        subtitle: "管理账户、权限和同步"
    }
}
