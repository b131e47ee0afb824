// The latest acquisitions of the target scopes, as the display draws them:
// a scope sink registered for target scopes. Each scope keeps its few most
// recent acquisitions (sliding and rolling draw several), shared read-only
// with whoever draws, so that a picture never holds the lock.
#ifndef ZEL_TARGET_DISPLAY_DISPLAY_STORE_H
#define ZEL_TARGET_DISPLAY_DISPLAY_STORE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "zeltarget/core/display_settings.h"
#include "zeltarget/core/scope_sink.h"

namespace zeltarget {

// One scope as the display shows it now.
struct ShownScope {
    std::int32_t scope = 0;
    ScopeView view;
    std::vector<std::shared_ptr<const Acquisition>> recent;  // oldest first; empty before the first
};

// What the display shows now: the scopes of its view mode, in order. (Named
// apart from the core's Frame of a step: two classes of one name in one
// namespace would share their inline members, one of them wrong.)
struct DisplayFrame {
    std::int32_t interval = DisplaySettings::kDefaultInterval;
    std::vector<ShownScope> scopes;
    DisplaySettings::Application application;
};

class DisplayStore : public ScopeSink {
public:
    static constexpr std::size_t kRecent = 4;  // acquisitions kept per scope
    // Values (samples x signals) a scope's older acquisitions keep at most
    // together; the latest is always kept, bounded by the scope itself.
    static constexpr std::size_t kRecentValues = 400000;
    static constexpr std::size_t kMaxScopes = 30;

    // Gives the settings their picture until it goes.
    explicit DisplayStore(DisplaySettings &settings);
    ~DisplayStore() override;
    DisplayStore(const DisplayStore &) = delete;
    DisplayStore &operator=(const DisplayStore &) = delete;

    // Acquisitions of target scopes only; none while the display's update
    // is off, so that the picture stays as it was.
    void onAcquisition(const Acquisition &acquisition) override;
    void onScopeRemoved(std::int32_t scope) override;
    void clear();

    DisplayFrame frame() const;
    const DisplaySettings &settings() const { return settings_; }

private:
    DisplaySettings &settings_;
    mutable std::mutex mutex_;
    std::map<std::int32_t, std::vector<std::shared_ptr<const Acquisition>>> recent_;
};

}  // namespace zeltarget

#endif
