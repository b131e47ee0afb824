/*
 * Writes the display's HTML and the script that keeps it current. pageHtml wraps the div that
 * panelsHtml makes, so the first load already shows the drawn panels. The script then fetches the
 * panels' path and puts the answer in place of the whole div. The answer must therefore bring an
 * element with the id "display" again, from which the script reads the delay before its next
 * fetch.
 */
#include "zeltarget/display/page.h"

#include <algorithm>

#include "zeltarget/display/display_texts.h"
#include "zeltarget/display/picture.h"
#include "zeltarget/display/svg.h"

namespace zeltarget {
namespace {

constexpr std::int32_t kFastestRefresh = 100;
constexpr std::int32_t kHeldRefresh = 1000;

// The script around the path of the panels.
constexpr std::string_view kScriptHead = R"(
"use strict";
(function () {
  function schedule() {
    const d = document.getElementById("display");
    setTimeout(refresh, Number(d.dataset.refresh) || 1000);
  }
  function refresh() {
    fetch(")";
// A failed fetch leaves the old panels standing, and the next one is scheduled after success and
// failure alike, so requests do not overlap.
constexpr std::string_view kScriptTail = R"(", { cache: "no-store" })
      .then(function (r) { if (!r.ok) throw new Error(String(r.status)); return r.text(); })
      .then(function (t) { document.getElementById("display").outerHTML = t; })
      .catch(function () {})
      .finally(schedule);
  }
  schedule();
})();
)";

// The panels fill the page: as many columns as fit at their own width at
// the least, each panel scaled to its column and never taller than the window.
constexpr std::string_view kStyle =
    "body{margin:12px;background:#f4f5f7;font-family:monospace}"
    "h1{font-size:16px;font-weight:normal;margin:0 0 8px}"
    "#display{display:grid;gap:10px;grid-template-columns:repeat(auto-fit,minmax(min(100%,640px),1fr))}"
    "#display svg{width:100%;height:auto;max-height:calc(100vh - 60px);border:1px solid #c8ccd2;"
    "background:#fff}";

}  // namespace

std::int32_t refreshInterval(std::int32_t interval) {
    // kOff is tested first, since it marks a held picture and is not an interval to clamp. An
    // interval of 20 gives 100, and one of 250 stays 250.
    return interval == DisplaySettings::kOff ? kHeldRefresh : std::max(interval, kFastestRefresh);
}

std::string panelsHtml(const DisplayFrame &frame) {
    std::string out = "<div id=\"display\" data-refresh=\"" + std::to_string(refreshInterval(frame.interval)) + "\">\n";
    for (const Scene &s : drawFrame(frame)) out += svgScene(s);
    return out + "</div>";
}

std::string pageHtml(const DisplayFrame &frame) {
    return std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>") +
           texts::kPageTitle + "</title><style>" + std::string(kStyle) + "</style></head>\n<body><h1>" +
           texts::kPageTitle + "</h1>\n" + panelsHtml(frame) + "\n<script src=\"" + texts::kScriptPath +
           "\"></script></body></html>\n";
}

std::string pageScript() { return std::string(kScriptHead) + texts::kPanelsPath + std::string(kScriptTail); }

}  // namespace zeltarget
