import QtQuick
import Tavro
import Velliper.Ui

// The identifier as the later sign-in steps show it, trimmed.
TavroLabel {
    required property AccountFlowModel flow

    objectName: "identifierLabel"
    text: flow.identifierLabel
    textFormat: Text.PlainText
    elide: Text.ElideRight
    font: AppBrandFont.font(14)
    color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.72)
}
