/*
 * Keeps one list of event strings behind one mutex; recording, clearing, copying and counting each
 * hold it throughout.
 */
#include "test_probe.h"

#include <algorithm>
#include <mutex>

namespace {

// A function-local static is built on first use, so modules can record events during static
// initialisation.
std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& Events()
{
    static std::vector<std::string> events;
    return events;
}

} // namespace

void KzTestProbeRecord(const char* event)
{
    std::lock_guard<std::mutex> guard(Lock());
    Events().emplace_back(event);
}

void KzTestProbeClear()
{
    std::lock_guard<std::mutex> guard(Lock());
    Events().clear();
}

std::vector<std::string> KzTestProbeEvents()
{
    // The copy is made before the guard is released.
    std::lock_guard<std::mutex> guard(Lock());
    return Events();
}

int KzTestProbeCount(const std::string& event)
{
    std::lock_guard<std::mutex> guard(Lock());
    return static_cast<int>(std::count(Events().begin(), Events().end(), event));
}
