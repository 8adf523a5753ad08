import QtQuick
import Tavro
import Velliper.Ui

// The home page until the workbench takes this slot.
PagePlaceholder {
    title: "工作台"
    subtitle: "语音模式"
}
