#pragma once

#include <QApplication>
#include <QPalette>

// While it lives, the application has the colours of a dark desktop.
struct DarkPalette {
    DarkPalette()
    {
        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::WindowText, Qt::white);
        QApplication::setPalette(dark);
    }
    ~DarkPalette() { QApplication::setPalette(original); }
    DarkPalette(const DarkPalette&) = delete;
    DarkPalette& operator=(const DarkPalette&) = delete;

    const QPalette original = QApplication::palette();
};
