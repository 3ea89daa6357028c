#pragma once

#include <QAccessibleWidget>
#include <functional>
#include <utility>

// A widget to accessibility clients with a press action, offered first, that
// does what `press` does (what Return or Space does for the widget).
class PressableAccessibility : public QAccessibleWidget {
public:
    PressableAccessibility(QWidget* widget, QAccessible::Role role, std::function<void()> press)
        : QAccessibleWidget(widget, role), press_(std::move(press))
    {
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            press_();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    std::function<void()> press_;
};
