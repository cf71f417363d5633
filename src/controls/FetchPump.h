#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <functional>

// Keeps the window alive while a data set reads a long result on the one thread: a few times a
// second it shows the rows read so far and lets the window repaint. Meanwhile every input and
// close event is dropped, so that no handler of the program runs and nothing clicked runs
// afterwards; Escape stops the reading.
class FetchPump : public QObject {
    Q_OBJECT
public:
    explicit FetchPump(QObject* parent = nullptr);

    // For TDataSet::FetchProgress. `show` is given the count before the window repaints and -1
    // after. Returns false once Escape has been pressed.
    bool Progress(qint64 rowsRead, const std::function<void(qint64 rowsRead)>& show);

    // Least time between two repaints.
    static constexpr int kIntervalMs = 250;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QElapsedTimer sincePump_;
    qint64 lastRows_ = 0;
    bool stop_ = false;
};
