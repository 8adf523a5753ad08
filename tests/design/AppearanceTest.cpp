#include "design/TavroAppearance.h"
#include "support/QmlScene.h"

#include <gtest/gtest.h>

namespace velliper {
TEST(Appearance, Smoke)
{
    test::QmlScene scene;
    auto* root = scene.load(R"(
import QtQuick
import Tavro
TavroSurface {
    width: 300; height: 200
    Column {
        spacing: 10
        TavroButton { text: "保存设置"; role: TavroControlRole.Primary }
        TavroIconButton { systemName: "trash"; role: TavroControlRole.Destructive }
        TavroTextField { width: 200; placeholder: "搜索词条" }
    }
}
)");
    ASSERT_NE(root, nullptr);
    scene.saveRender("gallery/smoke.png");
}
} // namespace velliper
