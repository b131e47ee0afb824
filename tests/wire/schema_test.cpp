// The schema against what is written from it by hand: the tables of
// docs/protocol.md.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "api/zelapi_codes.h"
#include "proto/fs_errors.h"
#include "proto/messages.h"

namespace {

// Joins each field as "type name" with ", " between them, so two fields come out as "type name,
// type name". A kind without fields gives a dash, so its table cell is never blank.
std::string fieldList(std::span<const zelwire::FieldDoc> fields) {
    if (fields.empty()) return "—";
    std::string out;
    for (const zelwire::FieldDoc &f : fields) {
        if (!out.empty()) out += ", ";
        out += std::string(f.type) + " " + std::string(f.name);
    }
    return out;
}

// Four upper-case digits at least: 258 gives 0x0102. The eight bytes hold the prefix, up to five
// digits and the closing null; snprintf would cut anything longer.
std::string hex(unsigned code) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

// The string must equal the document's table byte for byte, so a change to a space or a heading
// here needs the same change in docs/protocol.md.
std::string messageTable() {
    std::string out = "| Kind | Code | Served by | Request fields | Reply fields, after the status |\n|---|---|---|---|---|\n";
    for (const zelwire::KindInfo &k : zelwire::kKinds) {
        const char *role = k.role == zelwire::Role::link ? "link" : k.role == zelwire::Role::core ? "core" : "notice";
        out += "| `" + std::string(k.name) + "` | " + hex(unsigned(k.kind)) + " | " + role + " | " + fieldList(k.request) +
               " | " + fieldList(k.reply) + " |\n";
    }
    return out;
}

std::string codeTable() {
    std::string out = "| Code | Name | Set by | Text |\n|---|---|---|---|\n";
    for (const zelcode::CodeInfo &c : zelcode::kCodes) {
        // Code 0 gets no row, so the document must not list it either.
        if (c.code == 0) continue;
        const char *origin = c.origin == zelcode::Origin::target ? "target"
                             : c.origin == zelcode::Origin::link ? "library: link loss"
                                                                 : "library";
        out += "| " + std::to_string(c.code) + " | `" + std::string(c.name) + "` | " + origin + " | " +
               std::string(c.text) + " |\n";
    }
    return out;
}

// ZEL_FS_ERRORS applies the row macro to each of its entries. The macro appends to the local
// `out`, prints the code as it is spelled in the list, and needs `text` to be a string literal,
// since it is joined to its neighbours at compile time.
std::string fsCodeTable() {
    std::string out = "| Code | Text |\n|---|---|\n";
#define ZEL_FS_ROW(code, name, text) out += "| " #code " | " text " |\n";
    ZEL_FS_ERRORS(ZEL_FS_ROW)
#undef ZEL_FS_ROW
    return out;
}

// The text between the begin and end markers of a generated table.
std::string section(const std::string &doc, const std::string &name) {
    // The newline belongs to the marker, so the section starts at the table's heading row and
    // keeps the newline that ends its last row.
    const std::string begin = "<!-- " + name + ": made from the schema, begin -->\n";
    const std::string end = "<!-- " + name + ": end -->";
    const auto from = doc.find(begin);
    const auto to = doc.find(end);
    // The text returned here can equal no table, so a lost or swapped marker fails the comparison,
    // and the failure message still prints the table wanted.
    if (from == std::string::npos || to == std::string::npos || to < from) return "(no markers: " + begin + ")";
    return doc.substr(from + begin.size(), to - from - begin.size());
}

TEST(Schema, TheDocsTablesAreTheSchemas) {
    std::ifstream in(std::string(ZEL_SOURCE_DIR) + "/docs/protocol.md");
    ASSERT_TRUE(in) << "docs/protocol.md";
    std::stringstream doc;
    doc << in.rdbuf();
    const struct {
        const char *name;
        std::string table;
    } tables[] = {{"messages", messageTable()}, {"error codes", codeTable()}, {"file-system codes", fsCodeTable()}};
    for (const auto &t : tables)
        EXPECT_TRUE(section(doc.str(), t.name) == t.table)
            << "docs/protocol.md: the " << t.name << " table as the schema gives it:\n" << t.table;
}

}  // namespace
