#pragma once
// Synchronous events: a source calls every registered listener on the caller's thread.

#include <set>
#include <string>

namespace Norvale::UpdateManager
{
template <typename T>
class IEventListener
{
public:
    virtual ~IEventListener() = default;
    virtual void OnEvent(const T& event) = 0;
};

template <typename T>
class EventSource
{
public:
    virtual ~EventSource() = default;

    void AddListener(IEventListener<T>* listener) { listeners.insert(listener); }
    void RemoveListener(IEventListener<T>* listener) { listeners.erase(listener); }

    // Listeners must not add or remove listeners of this source from inside OnEvent.
    void Notify(const T& event)
    {
        for (IEventListener<T>* listener : listeners)
            listener->OnEvent(event);
    }

private:
    std::set<IEventListener<T>*> listeners; // ordered by address
};

struct ProductChangedEvent
{
    std::string key;
    std::string type;
};

struct ProductListChangedEvent
{
};

struct DownloadProgressEvent
{
    std::string key;
    std::string type;
    double progress = 0.0;
    bool finished = false;
    bool interrupted = false;
};

struct InstallFinishedEvent
{
    std::string key;
    std::string type;
    bool success = false;
    bool uninstall = false;
};
} // namespace Norvale::UpdateManager
