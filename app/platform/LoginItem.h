#pragma once

#include <QString>

// The XDG autostart entry that starts the program when the user logs in:
// $XDG_CONFIG_HOME/autostart/<application id>.desktop. The entry is on while
// the file is there; there is no setting besides it.
class LoginItem {
public:
    // The entry of this program, starting the program file that runs now.
    LoginItem();
    LoginItem(QString entryPath, QString programPath);

    bool isEnabled() const;
    // Writes or removes the entry. False when that failed; problem() says why.
    bool setEnabled(bool enabled);
    QString problem() const { return problem_; }
    QString entryPath() const { return entryPath_; }

    // The program as one argument of a desktop entry's Exec key, quoted and
    // escaped as the entry format asks.
    static QString execArgument(const QString& programPath);

private:
    QString entryPath_;
    QString programPath_;
    QString problem_;
};
