/*
 * Keeps how the display draws its scopes and checks each change before storing it. A request names
 * a property id and an argument: the view mode is handled on its own, the others go through a
 * table whose rows read and set one scope's ScopeView. The settings, the application's name and
 * its running flag share one mutex that is not recursive, so a method holding it must not call
 * another that locks. The view mode is kAllScopes or a scope in the map; set and removeScope keep
 * it so, and shown relies on it.
 */
#include "zeltarget/core/display_settings.h"

#include <cmath>

#include "zeltarget/core/refusal.h"

namespace zeltarget {
namespace {

using zelwire::Prop;
using zelwire::Status;
using Values = std::vector<double>;

// A whole number from first to last, as the host's truncated integers arrive.
bool whole(double v, double first, double last) { return v >= first && v <= last && v == std::trunc(v); }

// The properties of one target scope: their values and the checks of a set.
struct ScopeProperty {
    Prop id;
    // How many values a set must bring; DisplaySettings::set compares it before it calls the row's
    // set, which may therefore index x unchecked.
    std::size_t arity;
    Values (*get)(const ScopeView &);
    Status (*set)(ScopeView &, const Values &, std::string &detail);
};

const ScopeProperty kScopeProperties[] = {
    {Prop::displayGrid, 1, [](const ScopeView &v) { return Values{double(v.grid)}; },
     [](ScopeView &v, const Values &x, std::string &detail) {
         // NaN fails the comparisons in whole, so the cast below sees only 0 or 1.
         if (!whole(x[0], 0, 1)) return refuse(detail, Status::badValue, "grid must be 0 or 1");
         v.grid = std::int32_t(x[0]);
         return Status::ok;
     }},
    {Prop::displayMode, 1, [](const ScopeView &v) { return Values{double(v.mode)}; },
     [](ScopeView &v, const Values &x, std::string &detail) {
         // The bounds are the first and last enumerators: 3 passes, 3.5 and 4 do not. A mode added
         // after rolling needs this bound and the text moved.
         if (!whole(x[0], double(DisplayMode::numerical), double(DisplayMode::rolling)))
             return refuse(detail, Status::badValue,
                           "mode must be 0 numerical, 1 redraw, 2 sliding or 3 rolling");
         v.mode = DisplayMode(std::int32_t(x[0]));
         return Status::ok;
     }},
    {Prop::displayYLimits, 2, [](const ScopeView &v) { return Values{v.yLow, v.yHigh}; },
     [](ScopeView &v, const Values &x, std::string &detail) {
         // Both zero means the range follows the data, so the pair is let through although low <
         // high fails. Any other must be finite and increasing: [0 5] passes, [5 5] is refused.
         const bool automatic = x[0] == 0.0 && x[1] == 0.0;
         if (!automatic && !(std::isfinite(x[0]) && std::isfinite(x[1]) && x[0] < x[1]))
             return refuse(detail, Status::badValue, "y-limits must be [low high] with low < high, or [0 0]");
         v.yLow = x[0];
         v.yHigh = x[1];
         return Status::ok;
     }},
};

const ScopeProperty *scopeProperty(std::uint16_t id) {
    for (const ScopeProperty &p : kScopeProperties)
        if (std::uint16_t(p.id) == id) return &p;
    return nullptr;
}

// A target scope's property and that scope's settings (const or not, as the
// caller holds them), or the refusal of a property or scope there is not.
Status findSetting(auto &scopes, std::uint16_t property, std::int32_t argument, const ScopeProperty *&p,
                   auto *&view, std::string &detail) {
    p = scopeProperty(property);
    if (!p) return refuse(detail, Status::badRequest, "no property " + std::to_string(property));
    const auto scope = scopes.find(argument);
    if (scope == scopes.end()) return refuse(detail, Status::indexRange, "no target scope " + std::to_string(argument));
    // Points into the map, so it may be used only while the caller still holds the lock.
    view = &scope->second;
    return Status::ok;
}

}  // namespace

void DisplaySettings::addScope(std::int32_t scope) {
    const std::lock_guard lock(mutex_);
    // Assigns rather than inserts: a scope already defined goes back to the default settings.
    scopes_[scope] = ScopeView{};
}

void DisplaySettings::removeScope(std::int32_t scope) {
    const std::lock_guard lock(mutex_);
    scopes_.erase(scope);
    // Done under the same lock as the erase; otherwise shown could look up a scope that is gone,
    // and at() would throw.
    if (viewMode_ == scope) viewMode_ = kAllScopes;
}

std::size_t DisplaySettings::scopeCount() const {
    const std::lock_guard lock(mutex_);
    return scopes_.size();
}

void DisplaySettings::reset() {
    const std::lock_guard lock(mutex_);
    scopes_.clear();
    viewMode_ = kAllScopes;
    interval_ = kDefaultInterval;
    applicationName_.clear();
    running_ = nullptr;
}

void DisplaySettings::setApplication(std::string name, const std::atomic<bool> *running) {
    const std::lock_guard lock(mutex_);
    applicationName_ = std::move(name);
    // Name and flag change together, and application() loads the flag under the same lock: once
    // this returns, no reader there still uses the old pointer.
    running_ = running;
}

DisplaySettings::Application DisplaySettings::application() const {
    const std::lock_guard lock(mutex_);
    return {applicationName_, running_ != nullptr && running_->load(std::memory_order_acquire)};
}

bool DisplaySettings::serves(std::uint16_t property) {
    return property == std::uint16_t(Prop::displayViewMode) || scopeProperty(property) != nullptr;
}

Status DisplaySettings::get(std::uint16_t property, std::int32_t argument, Values &values,
                            std::string &detail) const {
    const std::lock_guard lock(mutex_);
    if (property == std::uint16_t(Prop::displayViewMode)) {
        if (argument != 0) return refuse(detail, Status::badRequest, "the view mode takes argument 0");
        values = {double(viewMode_)};
        return Status::ok;
    }
    const ScopeProperty *p = nullptr;
    const ScopeView *view = nullptr;
    if (const Status st = findSetting(scopes_, property, argument, p, view, detail); st != Status::ok) return st;
    // Reached only on success: after a refusal, values is as the caller left it.
    values = p->get(*view);
    return Status::ok;
}

Status DisplaySettings::set(std::uint16_t property, std::int32_t argument, const Values &values,
                            std::string &detail) {
    const std::lock_guard lock(mutex_);
    if (property == std::uint16_t(Prop::displayViewMode)) {
        if (argument != 0) return refuse(detail, Status::badRequest, "the view mode takes argument 0");
        if (values.size() != 1) return refuse(detail, Status::badValue, "property takes 1 value(s)");
        const double v = values[0];
        // The size test comes before the cast, since converting a double outside the int32 range
        // is undefined. With scopes 1 and 3 defined, 0 and 3 are accepted, 2 and 1.5 are not.
        if (!(v == double(kAllScopes) || (v == std::trunc(v) && std::fabs(v) < 1e9 && scopes_.count(std::int32_t(v)))))
            return refuse(detail, Status::badValue, "view mode must be 0 (all scopes) or a target scope");
        viewMode_ = std::int32_t(v);
        return Status::ok;
    }
    const ScopeProperty *p = nullptr;
    ScopeView *view = nullptr;
    if (const Status st = findSetting(scopes_, property, argument, p, view, detail); st != Status::ok) return st;
    if (values.size() != p->arity)
        return refuse(detail, Status::badValue, "property takes " + std::to_string(p->arity) + " value(s)");
    return p->set(*view, values, detail);
}

bool DisplaySettings::setInterval(std::int32_t interval) {
    if (interval < kOff || interval > kMaxInterval) return false;
    const std::lock_guard lock(mutex_);
    interval_ = interval;
    return true;
}

std::int32_t DisplaySettings::interval() const {
    const std::lock_guard lock(mutex_);
    return interval_;
}

std::vector<std::pair<std::int32_t, ScopeView>> DisplaySettings::shown() const {
    const std::lock_guard lock(mutex_);
    if (viewMode_ != kAllScopes) return {{viewMode_, scopes_.at(viewMode_)}};
    // The map's order gives increasing scope numbers, and the result is a copy that the caller can
    // use without the lock.
    return {scopes_.begin(), scopes_.end()};
}

void DisplaySettings::setPictureSource(PictureSource source) {
    const std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

std::vector<std::uint8_t> DisplaySettings::picture() const {
    PictureSource source;
    {
        const std::lock_guard lock(mutex_);
        // Copied so that setPictureSource can replace the source while this one is still drawing.
        source = source_;
    }
    // Drawing reads the settings: it runs without the lock.
    return source ? source() : std::vector<std::uint8_t>{};
}

}  // namespace zeltarget
