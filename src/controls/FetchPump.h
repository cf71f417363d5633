#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "odbc/DatabaseWait.h"

class DatabaseJob;
struct FirstRows;

// Keeps the window alive while a database job runs on the database thread: the window's thread
// repaints and a few times a second shows the rows read so far, or the seconds the driver has
// not answered. Meanwhile every input and close event is dropped, so that no handler of the
// program runs and nothing clicked runs afterwards; Escape cancels the job (a connection
// attempt is given up at once).
class FetchPump : public QObject, public DatabaseWait {
    Q_OBJECT
public:
    explicit FetchPump(QObject* parent = nullptr);

    // `show` is given what the corner cell shows, empty once the job has ended.
    void SetOnShow(std::function<void(const QString& text)> show) { show_ = std::move(show); }
    // Given the first rows of a result while the rest is read.
    void SetOnFirstRows(std::function<void(std::shared_ptr<const FirstRows>)> first)
    {
        firstRows_ = std::move(first);
    }

    bool Wait(DatabaseJob& job) override;

    // Time between two updates of the corner cell.
    static constexpr int kIntervalMs = 250;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Show(DatabaseJob& job);

    std::function<void(const QString&)> show_;
    std::function<void(std::shared_ptr<const FirstRows>)> firstRows_;
    DatabaseJob* job_ = nullptr;
    bool gaveUp_ = false;
};
