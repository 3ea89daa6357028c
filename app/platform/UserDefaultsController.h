#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

// The two global shortcuts, kept in an INI file that a user or a script may also
// write before the program first starts. A key path such as
// "values.globalShowWindow" is stored under the key "values/globalShowWindow" as
// portable key-sequence text ("Ctrl+Shift+V").
class UserDefaultsController : public QObject {
    Q_OBJECT
public:
    // The program's own file, shortcuts.conf in its XDG config folder.
    static UserDefaultsController& shared();

    explicit UserDefaultsController(const QString& iniPath, QObject* parent = nullptr);

    QString path() const { return iniPath_; }
    // Whether something that is no readable file (a folder) stands at the path:
    // nothing can be read from it or saved to it.
    bool isUnreadable() const;

    // The stored shortcut; empty when none is stored or the text is not a key sequence.
    QKeySequence shortcut(const QString& keyPath) const;
    // The stored text when it is not a key sequence, so that it can be reported;
    // empty otherwise.
    QString unreadableText(const QString& keyPath) const;
    // Stores the shortcut, or removes it when the sequence is empty. Emits
    // valueChanged when the stored shortcut changed. A file that cannot be
    // written is said on the console, changes nothing and answers false.
    bool setShortcut(const QString& keyPath, const QKeySequence& sequence);

signals:
    void valueChanged(const QString& keyPath);

private:
    // The value as written: a hand-written "Ctrl+," is a list to the INI reader.
    QString storedText(const QString& keyPath) const;

    QString iniPath_;
};
