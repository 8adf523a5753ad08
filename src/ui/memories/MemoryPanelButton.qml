import QtQuick
import QtQuick.Layouts
import Tavro

// The memory page's full-width panel button: primary or secondary, corner radius 14, 12 points
// above and below the label, as wide as its row allows.
TavroButton {
    property bool isPrimary: false

    role: isPrimary ? TavroControlRole.Primary : TavroControlRole.Secondary
    cornerRadius: 14
    horizontalPadding: 0
    verticalPadding: 12
    maxWidth: Infinity
    Layout.fillWidth: true
    font: BrandFont.font(16)
}
