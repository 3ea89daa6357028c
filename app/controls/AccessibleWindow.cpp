#include "controls/AccessibleWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {
// Asked for each class of an object from the most derived one up: answers for
// the most derived class of a window whose class derives from QWidget itself,
// so the roles that Qt gives its own window classes stay.
QAccessibleInterface* windowAccessibility(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    const QMetaObject* meta = widget->metaObject();
    if (widget->isWindow() && className == QLatin1String(meta->className())
        && meta->superClass() == &QWidget::staticMetaObject) {
        return new QAccessibleWidget(widget, QAccessible::Window);
    }
    return nullptr;
}
} // namespace

void makeWindowsAccessibleAsWindows()
{
    static const bool installed = (QAccessible::installFactory(windowAccessibility), true);
    Q_UNUSED(installed);
}
