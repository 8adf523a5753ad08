import QtQuick
import Tavro

// A sheet or an overlay over its window: the TavroModalScope behaviour (the keyboard held inside
// it while it shows, Escape as dismissed(), what it covers inert), read by assistive technology as
// a dialog. Name it after its title with `Accessible.name`.
TavroModalScope {
    Accessible.role: Accessible.Dialog
}
