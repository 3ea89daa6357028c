#pragma once

#include <QListView>

// A one-column list whose rows say, to screen readers, that they have the
// focus only while the list has it; they are read by their text. Qt's own rows
// say so whenever they are current: in a list whose current row is also what a
// search field's keys act on, the row claimed the focus away from the field.
class FocusedRowsListView : public QListView {
    Q_OBJECT
public:
    explicit FocusedRowsListView(QWidget* parent = nullptr);
};
