#include "platform/AccessibilityBackend.h"

#include "foundation/ProcessWide.h"

namespace velliper {

QString describeAccessibilityError(std::optional<AccessibilityError> error)
{
    if (!error)
        return QStringLiteral("nil");
    switch (*error) {
    case AccessibilityError::Success:
        return QStringLiteral("success");
    case AccessibilityError::Failure:
        return QStringLiteral("failure");
    case AccessibilityError::IllegalArgument:
        return QStringLiteral("illegalArgument");
    case AccessibilityError::InvalidElement:
        return QStringLiteral("invalidUIElement");
    case AccessibilityError::CannotComplete:
        return QStringLiteral("cannotComplete");
    case AccessibilityError::AttributeUnsupported:
        return QStringLiteral("attributeUnsupported");
    case AccessibilityError::ParameterizedAttributeUnsupported:
        return QStringLiteral("parameterizedAttributeUnsupported");
    case AccessibilityError::NotImplemented:
        return QStringLiteral("notImplemented");
    case AccessibilityError::ApiDisabled:
        return QStringLiteral("apiDisabled");
    case AccessibilityError::NoValue:
        return QStringLiteral("noValue");
    case AccessibilityError::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

namespace {

// A desktop without accessibility: nothing is trusted, focused or readable.
class UnavailableAccessibilityBackend final : public AccessibilityBackend
{
public:
    bool isTrusted() override { return false; }
    bool requestTrust() override { return false; }
    std::optional<AccessibleElement> focusedElement() override { return std::nullopt; }
    std::optional<AccessibleElement> activeWindow() override { return std::nullopt; }
    AccessibleElementInfo describe(const AccessibleElement&) override { return {}; }
    std::optional<qint32> processId(const AccessibleElement&) override { return std::nullopt; }
    std::optional<bool> isFocused(const AccessibleElement&) override { return std::nullopt; }
    std::vector<AccessibleElement> children(const AccessibleElement&) override { return {}; }
    std::optional<AccessibleElement> window(const AccessibleElement&) override
    {
        return std::nullopt;
    }
    std::optional<QString> text(const AccessibleElement&) override { return std::nullopt; }
    std::optional<TextRange> selectedRange(const AccessibleElement&) override
    {
        return std::nullopt;
    }
    std::optional<TextRange> visibleRange(const AccessibleElement&) override
    {
        return std::nullopt;
    }
    TextRangeRead textInRange(const AccessibleElement&, TextRange) override
    {
        return {std::nullopt, AccessibilityError::ApiDisabled};
    }
    TextInsertionResult insertText(const AccessibleElement&, const QString&) override
    {
        return TextInsertionResult::Failed;
    }
};

ProcessWide<std::shared_ptr<AccessibilityBackend>>& sharedSlot()
{
    static auto* slot = new ProcessWide<std::shared_ptr<AccessibilityBackend>>;
    return *slot;
}

} // namespace

std::shared_ptr<AccessibilityBackend> AccessibilityBackend::shared()
{
    return sharedSlot().getOrCreate([] {
        return std::shared_ptr<AccessibilityBackend>(
            std::make_shared<UnavailableAccessibilityBackend>());
    });
}

void AccessibilityBackend::setShared(std::shared_ptr<AccessibilityBackend> backend)
{
    sharedSlot().set(std::move(backend));
}

} // namespace velliper
