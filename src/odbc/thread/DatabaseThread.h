#pragma once

#include <memory>
#include <thread>

class DatabaseJob;

// The one thread that makes a connection's ODBC calls, one job at a time.
class DatabaseThread {
public:
    DatabaseThread();
    // Ends the thread after its job.
    ~DatabaseThread();
    DatabaseThread(const DatabaseThread&) = delete;
    DatabaseThread& operator=(const DatabaseThread&) = delete;

    // Hands the job to the thread and returns; the thread must be idle.
    void Start(std::shared_ptr<DatabaseJob> job);
    // The thread finishes its job alone and then ends (the program waits for it on exit); the
    // next Start runs on a new thread.
    void Abandon();

private:
    struct Queue;
    static void Loop(std::shared_ptr<Queue> queue);
    void Stop();

    std::shared_ptr<Queue> queue_;
    std::thread thread_;
};
