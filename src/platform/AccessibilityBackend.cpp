#include "platform/AccessibilityBackend.h"

#include "foundation/ProcessWide.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace velliper {

QString describeAccessibilityError(std::optional<AccessibilityError> error)
{
    if (!error)
        return u"nil"_s;
    switch (*error) {
    case AccessibilityError::Success:
        return u"success"_s;
    case AccessibilityError::Failure:
        return u"failure"_s;
    case AccessibilityError::IllegalArgument:
        return u"illegalArgument"_s;
    case AccessibilityError::InvalidElement:
        return u"invalidUIElement"_s;
    case AccessibilityError::CannotComplete:
        return u"cannotComplete"_s;
    case AccessibilityError::AttributeUnsupported:
        return u"attributeUnsupported"_s;
    case AccessibilityError::ParameterizedAttributeUnsupported:
        return u"parameterizedAttributeUnsupported"_s;
    case AccessibilityError::NotImplemented:
        return u"notImplemented"_s;
    case AccessibilityError::ApiDisabled:
        return u"apiDisabled"_s;
    case AccessibilityError::NoValue:
        return u"noValue"_s;
    case AccessibilityError::Unknown:
        break;
    }
    return u"unknown"_s;
}

void AccessibilityBackend::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

FocusedInsertion AccessibilityBackend::insertIntoFocused(const QStringList& lines)
{
    FocusedInsertion insertion;
    // An answer not yet come is no refusal: the requests are tried.
    if (!mayBeTrusted())
        return insertion;
    const std::optional<AccessibleElement> element = focusedElement();
    if (!element)
        return insertion;
    const AccessibleElementInfo info = describe(*element);
    insertion.editable = info.capabilities.testFlag(AccessibleCapability::EditableText);
    insertion.terminal = info.role == AccessibleRole::Terminal;
    if (insertion.editable && (lines.size() == 1 || info.role == AccessibleRole::TextArea))
        insertion.result = insertText(*element, lines.join(u'\n'));
    return insertion;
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
