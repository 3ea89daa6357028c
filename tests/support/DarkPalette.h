#pragma once

#include <QApplication>
#include <QPalette>

// While it lives, the application has the colours of a dark desktop: the
// window, fields, buttons and selection dark, their texts light. Link and
// placeholder colours are left as they were, as many dark themes leave them.
struct DarkPalette {
    DarkPalette()
    {
        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
        dark.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Button, QColor(0x4a, 0x4a, 0x4a));
        dark.setColor(QPalette::ButtonText, Qt::white);
        dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        QApplication::setPalette(dark);
    }
    ~DarkPalette() { QApplication::setPalette(original); }
    DarkPalette(const DarkPalette&) = delete;
    DarkPalette& operator=(const DarkPalette&) = delete;

    const QPalette original = QApplication::palette();
};
