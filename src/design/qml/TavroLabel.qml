import QtQuick

// A text that a screen reader reads: on the accessibility tree as static text named by what it
// shows; otherwise exactly a Text. Button labels stay plain Text (the button names itself).
Text {
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
