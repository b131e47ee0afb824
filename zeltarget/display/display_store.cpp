/*
 * Keeps the latest acquisitions of each target scope in a map and joins them with the settings'
 * view into a frame for drawing. Scope callbacks fill and trim the map, frame() reads it, and one
 * mutex guards it; the settings are asked before that lock is taken.
 */
#include "zeltarget/display/display_store.h"

#include "zeltarget/display/picture.h"

namespace zeltarget {
namespace {

constexpr std::int32_t kTargetScope = 2;

std::size_t values(const Acquisition &a) { return a.samples * a.signals.size(); }

}  // namespace

DisplayStore::DisplayStore(DisplaySettings &settings) : settings_(settings) {
    settings_.setPictureSource([this] { return picturePng(frame()); });
}

// The picture source captures this store, so it must go before the store does.
DisplayStore::~DisplayStore() { settings_.setPictureSource(nullptr); }

void DisplayStore::onAcquisition(const Acquisition &acquisition) {
    if (acquisition.type != kTargetScope || settings_.interval() == DisplaySettings::kOff) return;
    if (acquisition.data.size() != values(acquisition) || acquisition.names.size() != acquisition.signals.size())
        return;  // not a whole acquisition: nothing to draw from
    // Copied before the lock is taken, so that frame() does not wait for it.
    auto copy = std::make_shared<const Acquisition>(acquisition);
    const std::lock_guard lock(mutex_);
    // A 31st scope is ignored until there is room; scopes already kept go on.
    if (!recent_.count(acquisition.scope) && recent_.size() >= kMaxScopes) return;
    auto &kept = recent_[acquisition.scope];
    kept.push_back(std::move(copy));
    // The older ones go first once there are too many or they weigh too much.
    std::size_t older = 0;
    // The newest is left out of the sum. Four acquisitions of 150000 values give 450000 for the
    // older three, over 400000, so the front one goes and 300000 remain.
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) older += values(*kept[i]);
    while (kept.size() > 1 && (kept.size() > kRecent || older > kRecentValues)) {
        older -= values(*kept.front());
        kept.erase(kept.begin());
    }
}

void DisplayStore::onScopeRemoved(std::int32_t scope) {
    const std::lock_guard lock(mutex_);
    recent_.erase(scope);
}

void DisplayStore::clear() {
    const std::lock_guard lock(mutex_);
    recent_.clear();
}

DisplayFrame DisplayStore::frame() const {
    DisplayFrame f;
    f.interval = settings_.interval();
    f.application = settings_.application();
    const auto shown = settings_.shown();
    const std::lock_guard lock(mutex_);
    for (const auto &[scope, view] : shown) {
        ShownScope s{scope, view, {}};
        if (const auto kept = recent_.find(scope); kept != recent_.end()) s.recent = kept->second;
        f.scopes.push_back(std::move(s));
    }
    return f;
}

}  // namespace zeltarget
