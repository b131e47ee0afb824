// How the target's own display draws its target scopes: per target scope its
// grid, mode and y-limits, for the whole display the view mode and the update
// interval. The I/O thread sets them (getValue/setValue with the display
// properties, the "1040,n;" message), the display's web server and the
// picture writer read them from threads of their own: every call takes the
// one lock. docs/protocol.md gives the codes.
#ifndef ZEL_TARGET_CORE_DISPLAY_SETTINGS_H
#define ZEL_TARGET_CORE_DISPLAY_SETTINGS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "proto/messages.h"

namespace zeltarget {

// The file in the target's root that "1050;" writes the display's picture to.
inline constexpr char kDisplayPictureFile[] = "display.png";

enum class DisplayMode : std::int32_t {
    numerical = 0,  // the latest value of each signal as a number
    redraw = 1,     // each acquisition replaces the picture
    sliding = 2,    // recent acquisitions side by side, the newest at the right edge
    rolling = 3,    // recent acquisitions sweep across a fixed window from the left, a cursor at the newest
};

struct ScopeView {
    std::int32_t grid = 1;  // 0 none, 1 grid lines
    DisplayMode mode = DisplayMode::redraw;
    double yLow = 0.0, yHigh = 0.0;  // both 0: the range of the data shown
    bool autoY() const { return yLow == 0.0 && yHigh == 0.0; }
};

class DisplaySettings {
public:
    static constexpr std::int32_t kAllScopes = 0;          // view mode: every target scope
    static constexpr std::int32_t kDefaultInterval = 500;  // ms between two updates of the page
    static constexpr std::int32_t kMaxInterval = 3600000;  // an hour
    static constexpr std::int32_t kOff = 0;                // the picture stays as it is

    // The target scopes: defined with their default settings, or gone with
    // them (a view of a scope that goes falls back to all scopes).
    void addScope(std::int32_t scope);
    void removeScope(std::int32_t scope);
    std::size_t scopeCount() const;
    void reset();  // the boot state: no target scopes, no application, every setting at its default

    // The display properties of getValue/setValue: ids 0x0201 to 0x0204.
    static bool serves(std::uint16_t property);
    zelwire::Status get(std::uint16_t property, std::int32_t argument, std::vector<double> &values,
                        std::string &detail) const;
    zelwire::Status set(std::uint16_t property, std::int32_t argument, const std::vector<double> &values,
                        std::string &detail);

    // The update interval of "1040,n;": kOff, or milliseconds up to kMaxInterval.
    bool setInterval(std::int32_t interval);
    std::int32_t interval() const;

    // The scopes the display shows now (all target scopes in increasing
    // order, or the one of the view mode), with their settings.
    std::vector<std::pair<std::int32_t, ScopeView>> shown() const;

    // The application as the display names it: its name ("" when none is
    // loaded) and whether its engine runs now, so that a run that ends by
    // itself shows as ended without waiting for a host's next request.
    struct Application {
        std::string name;
        bool running = false;
        bool operator==(const Application &) const = default;
    };
    // `running` is the engine's own flag, read under this object's lock: the
    // service sets another (or none) before the engine that holds it goes.
    void setApplication(std::string name, const std::atomic<bool> *running);
    Application application() const;

    // Whoever draws the display gives its picture as a PNG file on request.
    using PictureSource = std::function<std::vector<std::uint8_t>()>;
    void setPictureSource(PictureSource source);
    // Empty when nothing draws the display (or drawing failed).
    std::vector<std::uint8_t> picture() const;

private:
    mutable std::mutex mutex_;
    std::map<std::int32_t, ScopeView> scopes_;
    std::int32_t viewMode_ = kAllScopes;
    std::int32_t interval_ = kDefaultInterval;
    PictureSource source_;
    std::string applicationName_;
    const std::atomic<bool> *running_ = nullptr;
};

}  // namespace zeltarget

#endif
