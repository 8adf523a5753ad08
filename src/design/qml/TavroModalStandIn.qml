import QtQuick

// What an open modal draws in place of an item it covers (see TavroModalStack): a live picture of
// `covered`, stacked right over it, while the item itself is hidden. Once `covering` is false the
// item's own visibility (its binding, or its value) comes back.
ShaderEffectSource {
    id: standIn

    required property Item covered
    property bool covering: true

    objectName: "tavroModalStandIn"
    x: covered ? covered.x : 0
    y: covered ? covered.y : 0
    width: covered ? covered.width : 0
    height: covered ? covered.height : 0
    z: covered ? covered.z : 0
    opacity: covered ? covered.opacity : 0
    sourceItem: covered
    live: true

    Binding {
        target: standIn.covered
        property: "visible"
        value: false
        when: standIn.covering
        restoreMode: Binding.RestoreBindingOrValue
    }
}
