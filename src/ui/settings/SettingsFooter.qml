import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavro
import Velliper.Ui

// The footer: the diagnostic report, the legal and contact pages, the name and version.
ColumnLayout {
    id: footer

    required property SettingsViewModel settings
    // What a report started here has to say (its failure, or where it was saved); empty hides
    // its line.
    property string reportStatus
    signal sendDiagnosticReport()

    spacing: 10

    component FooterLink: T.Button {
        id: link
        padding: 0
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        contentItem: Text {
            id: label
            text: link.text
            textFormat: Text.PlainText
            font.family: AppBrandFont.resolvedFontName
            font.pixelSize: 13
            font.underline: true
            color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.62)
        }
    }

    Row {
        Layout.alignment: Qt.AlignHCenter
        spacing: 16

        FooterLink {
            objectName: "diagnosticReport"
            text: "一键报障"
            onClicked: footer.sendDiagnosticReport()
        }
        Repeater {
            model: footer.settings.legalLinks
            delegate: FooterLink {
                required property var modelData
                text: modelData.title
                onClicked: footer.settings.openLegalLink(modelData.path)
            }
        }
    }
    TavroLabel {
        objectName: "reportStatus"
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: footer.width
        visible: text.length > 0
        text: footer.reportStatus
        textFormat: Text.PlainText
        // A saved report's path is long.
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font: AppBrandFont.font(12)
        color: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText
    }
    TavroLabel {
        Layout.alignment: Qt.AlignHCenter
        text: "桥岚输入法  " + footer.settings.versionText
        textFormat: Text.PlainText
        font: AppBrandFont.font(12)
        color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.52)
    }
}
