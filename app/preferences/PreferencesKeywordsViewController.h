#pragma once

#include "preferences/PreferencesPane.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;
class TaskManager;
class Variables;

// The filters pane ("keywords" tab): the keyword list and the application list,
// each with its on/off box, the largest file to keep and the longest text to keep.
// It loads the model's filters at each showing and hands them back when it is
// left or the window closes; the next copy is filtered with them.
class PreferencesKeywordsViewController : public PreferencesPane {
    Q_OBJECT
public:
    explicit PreferencesKeywordsViewController(TaskManager& tm, QWidget* parent = nullptr);

    void viewWillAppear();
    void viewDidDisappear();
    // The labels follow their slider; nothing is stored until the pane goes.
    void sizeUpdates(int megabytes);
    void wordUpdates(int characters);

    static QString sizeText(qint64 megabytes);
    static QString wordText(qint64 characters);

    QCheckBox* keywordsCheckButton;
    QLineEdit* keywordsTokenField;
    QCheckBox* appsCheckButton;
    QLineEdit* appsTokenField;
    // Said under the list where the desktop does not tell which application is in front.
    QLabel* appsUnknownLabel;
    QLabel* sizeLabel;
    QSlider* sizeSlider;
    QLabel* wordLabel;
    QSlider* wordSlider;

protected:
    void paneShown() override { viewWillAppear(); }
    void paneHidden() override { viewDidDisappear(); }

private:
    static void showLimit(QSlider* slider, qint64 limit);
    static qint64 limitToStore(const QSlider* slider, qint64 loaded);

    TaskManager& tm;
    const Variables& g;
    qint64 loadedSize_ = 0;
    qint64 loadedWord_ = 0;
};
