#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "odbc/thread/DatabaseWait.h"

class DatabaseJob;
class QWidget;
struct FirstRows;

// Keeps the window alive while a database job runs on the database thread: the window's thread
// repaints and a few times a second shows the rows read so far, or the seconds the driver has
// not answered. Meanwhile every input and close event is dropped, so that no handler of the
// program runs and nothing clicked runs afterwards; Escape cancels the job (a connection
// attempt is given up at once). A close of a window is not run but told (CloseRequested), so
// that the window can ask whether to stop the command.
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

    // Whether a job is being waited for.
    bool Waiting() const { return job_ != nullptr; }
    // What Escape does: a statement is cancelled, a connection attempt given up.
    void StopJob();
    // Input to `window` (a box asking the user something while the job runs) is let through;
    // null ends that.
    void LetThrough(QWidget* window) { letThrough_ = window; }

    // Time between two updates of the corner cell.
    static constexpr int kIntervalMs = 250;

signals:
    // A wait begins (for a connection attempt or for a statement) and ends.
    void WaitBegan(bool connecting);
    void WaitEnded();
    // A few times a second while the job runs: the rows read so far (-1 before the first), and
    // how long it has run.
    void WaitTicked(qint64 rowsRead, qint64 elapsedMs);
    // The close box or the system menu asked `window` to close while the job runs; the close
    // was not run.
    void CloseRequested(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Show(DatabaseJob& job);

    std::function<void(const QString&)> show_;
    std::function<void(std::shared_ptr<const FirstRows>)> firstRows_;
    DatabaseJob* job_ = nullptr;
    bool gaveUp_ = false;
    QPointer<QWidget> letThrough_;
};
