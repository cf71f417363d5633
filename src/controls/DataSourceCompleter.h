#pragma once

#include <QCompleter>

class QLineEdit;
class QStandardItemModel;

// Completes a data source name in an edit from the data sources the driver manager knows, and
// lists them all, each with its driver, on Down or Alt+Down. The edit still takes any text; a
// name is put in only when the user picks it. Enter with no entry picked closes the list and does
// what it does without one.
class DataSourceCompleter : public QCompleter {
    Q_OBJECT
public:
    explicit DataSourceCompleter(QLineEdit* edit);

    // Reads the list anew; throws EDatabaseError when the driver manager can't give it.
    void Reload();

    // The role of the name alone; the list shows the name with its driver.
    static constexpr int kNameRole = Qt::UserRole + 1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edit_;
    QStandardItemModel* sources_;
};
