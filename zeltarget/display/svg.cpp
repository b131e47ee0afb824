/*
 * Turns a Scene into the text of one SVG element. svgScene appends boxes, segments, traces and
 * labels in that order, and since SVG paints in document order, later groups cover earlier ones.
 * The local helpers turn colours, coordinates and kinds into attribute text, while signal names
 * and label texts go through escapeXml because they may hold markup characters.
 */
#include "zeltarget/display/svg.h"

#include <cstdio>

namespace zeltarget {
namespace {

std::string colour(Rgb c) {
    // Exactly enough for the hash sign, two hex digits per 8-bit channel and the terminator: {255,
    // 127, 14} gives #ff7f0e.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

const char *segmentClass(Segment::Kind k) {
    switch (k) {
    case Segment::Kind::grid: return "grid";
    case Segment::Kind::tick: return "tick";
    case Segment::Kind::cursor: return "cursor";
    // With no default here, a compiler that checks enum switches can report a kind added without
    // its class.
    case Segment::Kind::frame: break;
    }
    return "frame";
}

const char *labelClass(Label::Kind k) {
    switch (k) {
    case Label::Kind::title: return "title";
    case Label::Kind::legend: return "legend";
    case Label::Kind::status: return "status";
    case Label::Kind::yTick: return "ytick";
    case Label::Kind::xTick: return "xtick";
    case Label::Kind::axis: return "axis";
    case Label::Kind::value: return "value";
    case Label::Kind::note: break;
    }
    return "note";
}

const char *anchor(Label::Anchor a) {
    switch (a) {
    case Label::Anchor::middle: return "middle";
    case Label::Anchor::end: return "end";
    case Label::Anchor::start: break;
    }
    return "start";
}

}  // namespace

std::string escapeXml(std::string_view text) {
    std::string out;
    // One pass over the input, so the ampersand of an entity just written is not escaped again:
    // a<b&c becomes a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters match no case and pass
    // unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string svgScene(const Scene &s) {
    const std::string w = std::to_string(s.width), h = std::to_string(s.height);
    // The viewBox repeats the width and height, so one scene unit is one pixel at the element's
    // own size.
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"" +
                      std::string(s.scope ? "scope" : "empty") + "\" data-scope=\"" + std::to_string(s.scope) +
                      "\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
                      "\" font-family=\"monospace\" font-size=\"11\">\n";
    for (const Box &b : s.boxes)
        out += "<rect x=\"" + number(b.x) + "\" y=\"" + number(b.y) + "\" width=\"" + number(b.width) +
               "\" height=\"" + number(b.height) + "\" fill=\"" + colour(b.fill) + "\"/>\n";
    for (const Segment &g : s.segments)
        out += "<line class=\"" + std::string(segmentClass(g.kind)) + "\" x1=\"" + number(g.from.x) + "\" y1=\"" +
               number(g.from.y) + "\" x2=\"" + number(g.to.x) + "\" y2=\"" + number(g.to.y) + "\" stroke=\"" +
               colour(g.colour) + "\" shape-rendering=\"crispEdges\"/>\n";
    for (const Trace &t : s.traces) {
        std::string d;
        // Each piece opens with M, which moves without drawing and so keeps the gap: pieces
        // (0,5),(1,6) and (3,7),(4,8) give "M0.0 5.0 L1.0 6.0 M3.0 7.0 L4.0 8.0". Empty pieces add
        // nothing.
        for (const auto &piece : t.pieces)
            for (std::size_t i = 0; i < piece.size(); ++i)
                d += (i == 0 ? (d.empty() ? "M" : " M") : " L") + number(piece[i].x) + " " + number(piece[i].y);
        out += "<path class=\"trace\" data-signal=\"" + escapeXml(t.signal) + "\" fill=\"none\" stroke=\"" +
               colour(t.colour) + "\" stroke-width=\"1.5\" d=\"" + d + "\"/>\n";
    }
    for (const Label &l : s.labels)
        out += "<text class=\"" + std::string(labelClass(l.kind)) + "\" x=\"" + number(l.at.x) + "\" y=\"" +
               number(l.at.y) + "\" text-anchor=\"" + anchor(l.anchor) + "\" dominant-baseline=\"middle\" fill=\"" +
               colour(l.colour) + "\">" + escapeXml(l.text) + "</text>\n";
    return out + "</svg>\n";
}

}  // namespace zeltarget
