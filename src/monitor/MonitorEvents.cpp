/*
 * Forwards each monitoring event to every observer the fanout was built with, one after another in
 * the list's order, on the thread that raised the event.
 */
#include "monitor/MonitorEvents.h"

namespace qingtong {

// Every stored observer is called without a null check, so none of the entries may be null.
MonitorEventsFanout::MonitorEventsFanout(std::vector<std::shared_ptr<MonitorEvents>> observers)
    : m_observers(std::move(observers))
{
}

void MonitorEventsFanout::wentLive(const LiveEvent& event)
{
    // If an observer throws, the loop stops and the observers after it do not hear of this event.
    for (const auto& observer : m_observers)
        observer->wentLive(event);
}

void MonitorEventsFanout::recordingStarted(const RecordingEvent& event)
{
    for (const auto& observer : m_observers)
        observer->recordingStarted(event);
}

void MonitorEventsFanout::recordingEnded(const RecordingEvent& event)
{
    for (const auto& observer : m_observers)
        observer->recordingEnded(event);
}

void MonitorEventsFanout::diskLow(const DiskEvent& event)
{
    for (const auto& observer : m_observers)
        observer->diskLow(event);
}

void MonitorEventsFanout::throttled(const ThrottleEvent& event)
{
    for (const auto& observer : m_observers)
        observer->throttled(event);
}

void MonitorEventsFanout::postFailed(const PostEvent& event)
{
    for (const auto& observer : m_observers)
        observer->postFailed(event);
}

} // namespace qingtong
