/*
 * Keeps one process-wide callback under a mutex and runs a copy outside the lock, so a callback
 * that blocks or calls Set itself can't deadlock.
 */
#include "WritePause.h"

#include <mutex>

namespace {

std::mutex& Guard()
{
    static std::mutex guard;
    return guard;
}

std::function<void()>& Hold()
{
    static std::function<void()> hold;
    return hold;
}

}  // namespace

void WritePause::Set(std::function<void()> hold)
{
    const std::lock_guard lock(Guard());
    Hold() = std::move(hold);
}

void WritePause::Reached()
{
    std::function<void()> hold;
    {
        const std::lock_guard lock(Guard());
        hold = Hold();
    }
    if (hold)
        hold();
}
