#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class Workspace;

// The small about window's content: the version, the copyright line and four
// links (support, privacy, the product's home page and its store page), opened
// at once and without a referral query.
class AboutViewController : public QWidget {
    Q_OBJECT
public:
    explicit AboutViewController(Workspace* ws, QWidget* parent = nullptr);

    void goSupport();
    void goPolicy();
    void goOnline();
    void goAppStore();

    QLabel* appVersionField;
    QLabel* copyrightField;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void open(const QString& address);

    Workspace* ws;
};

// The small about window: version, copyright and links.
class AboutWindowController : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindowController(Workspace* ws, QWidget* parent = nullptr);

    AboutViewController* contentViewController() const { return content; }

private:
    AboutViewController* content;
};
