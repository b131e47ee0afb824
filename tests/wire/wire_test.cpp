// The wire's header bounds, checksum and payload readers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "proto/printable.h"
#include "proto/secret_file.h"
#include "proto/wire.h"

namespace {

using zelwire::HeaderCheck;

// Each row encodes a good header, spoils at most its second magic byte, and decodes it again. The
// length bound is inclusive: kMaxPayload passes and one more is too large.
TEST(Wire, HeaderBound) {
    struct Case {
        std::uint8_t magic1;
        std::uint32_t length;
        HeaderCheck check;
    };
    const Case cases[] = {
        {'T', 0, HeaderCheck::ok},
        {'T', zelwire::kMaxPayload, HeaderCheck::ok},
        {'T', zelwire::kMaxPayload + 1, HeaderCheck::tooLarge},
        {'T', 0xFFFFFFFFu, HeaderCheck::tooLarge},
        {'t', 0, HeaderCheck::badMagic},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::uint8_t bytes[zelwire::kHeaderSize];
        zelwire::encodeHeader({0x0304, 0xA1B2C3D4u, c.length}, bytes);
        // encodeHeader takes no magic, so the byte is overwritten afterwards. A lower-case 't'
        // must be refused even though the length, 0, is fine.
        bytes[1] = c.magic1;
        zelwire::Header back;
        ASSERT_EQ(zelwire::decodeHeader(bytes, back), c.check);
        // The decoded fields are compared only for an accepted header; a refused one promises
        // nothing about `back` here.
        if (c.check == HeaderCheck::ok) {
            EXPECT_EQ(back.type, 0x0304);
            EXPECT_EQ(back.id, 0xA1B2C3D4u);
            EXPECT_EQ(back.length, c.length);
        }
    }
}

// 0xCBF43926 is the well-known check value of CRC-32 over the digits 1 to 9. The rest of the test
// looks at where a checksummed frame keeps its two checks.
TEST(Wire, Crc32) {
    const std::string_view check = "123456789";
    const std::span bytes(reinterpret_cast<const std::uint8_t *>(check.data()), check.size());
    EXPECT_EQ(zelwire::crc32(bytes), 0xCBF43926u);
    // A checksum can be carried on in pieces: the result over the first 4 bytes is the starting
    // value for the other 5, and the sum equals that of all 9 at once.
    EXPECT_EQ(zelwire::crc32(bytes.subspan(4), zelwire::crc32(bytes.first(4))), 0xCBF43926u);

    const std::vector<std::uint8_t> payload{7, 8, 9};
    const auto frame = zelwire::encodeFrame(0x0102, 5, payload, true);
    // A checksummed frame is the header, the header's own check, the payload and the trailer, in
    // that order; the offsets below depend on it.
    ASSERT_EQ(frame.size(), zelwire::kHeaderSize + zelwire::kHeaderCheckSize + payload.size() + zelwire::kChecksumSize);
    // Each check is the CRC-32 of every byte before it.
    std::uint32_t headerCheck, trailer;
    // memcpy reads the check at any alignment and in the host's byte order, so the comparison
    // holds where that is also the order on the wire.
    std::memcpy(&headerCheck, frame.data() + zelwire::kHeaderSize, 4);
    std::memcpy(&trailer, frame.data() + frame.size() - 4, 4);
    EXPECT_EQ(headerCheck, zelwire::crc32(std::span(frame).first(zelwire::kHeaderSize)));
    EXPECT_EQ(trailer, zelwire::crc32(std::span(frame).first(frame.size() - 4)));
}

// Every reader fails on a payload that stops short or counts more than it
// holds, and stays failed.
TEST(Wire, ReadersFailOnShortOrOvercountedPayloads) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char *name;
        Bytes payload;
        std::function<void(zelwire::Reader &)> read;
    };
    // Counts are little-endian: 16 bits before a text, 32 bits before bytes and arrays. The text
    // row claims 5 characters and holds 2; the first f64s row claims 2 values, 16 bytes, and holds
    // 8. The huge counts must fail against what is left, before anything is sized or copied by
    // them: 0x3FFFFFFF i32s would need 0xFFFFFFFC bytes, and the f64sInto row offers room for only
    // 2.
    const Case cases[] = {
        {"u32 from 3 bytes", {1, 2, 3}, [](auto &in) { in.u32(); }},
        {"f64 from 7 bytes", Bytes(7), [](auto &in) { in.f64(); }},
        {"text longer than the rest", {5, 0, 'a', 'b'}, [](auto &in) { in.text(); }},
        {"bytes longer than the rest", {3, 0, 0, 0, 1, 2}, [](auto &in) { in.bytes(); }},
        {"f64s counting more than the rest", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, [](auto &in) { in.f64s(); }},
        {"f64s with a huge count", {0xFF, 0xFF, 0xFF, 0xFF}, [](auto &in) { in.f64s(); }},
        {"i32s with a huge count", {0xFF, 0xFF, 0xFF, 0x3F, 0, 0, 0, 0}, [](auto &in) { in.i32s(); }},
        {"f64sInto with a huge count", {0xFF, 0xFF, 0xFF, 0xFF},
         [](auto &in) { double room[2]; in.f64sInto(room, 2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zelwire::Reader in(c.payload);
        c.read(in);
        EXPECT_FALSE(in.ok());
        // One more read, of a single byte, must not revive the reader, even where bytes are left
        // over. A failed reader is never at its end either, so a caller that checks atEnd alone
        // still notices the failure.
        in.u8();
        EXPECT_FALSE(in.ok());
        EXPECT_FALSE(in.atEnd());
    }
}

// Values must be read in the order they were written, each with the matching reader. The two empty
// arrays at the end must read back as empty without failing, and atEnd then shows that no byte is
// left over.
TEST(Wire, WriterAndReaderRoundTrip) {
    const std::vector<double> values{1.5, -2.0};
    const std::vector<std::int32_t> ints{-1, 7};
    zelwire::Writer out;
    out.u8(1).u16(0xBEEF).i32(-5).f64(0.25).text("name").f64s(values).i32s(ints).f64s({}).i32s({});
    zelwire::Reader in(out.data());
    EXPECT_EQ(in.u8(), 1);
    EXPECT_EQ(in.u16(), 0xBEEF);
    EXPECT_EQ(in.i32(), -5);
    EXPECT_EQ(in.f64(), 0.25);
    EXPECT_EQ(in.text(), "name");
    EXPECT_EQ(in.f64s(), values);
    EXPECT_EQ(in.i32s(), ints);
    EXPECT_TRUE(in.f64s().empty());
    EXPECT_TRUE(in.i32s().empty());
    EXPECT_TRUE(in.atEnd());
}

// An array filled in place is cut to what was written, whatever a reused
// writer held before: its room is not cleared, so nothing past the count
// may reach the payload. Rows: room, written.
TEST(Wire, ArrayInPlaceKeepsOnlyWhatWasWritten) {
    // One writer serves all rows, so each row after clear() works over bytes that earlier payloads
    // left behind.
    zelwire::Writer out;
    out.raw(std::vector<std::uint8_t>(64, 0xAA));  // a larger payload before
    for (const auto &[room, written] : {std::pair{4u, 4u}, {4u, 1u}, {4u, 0u}, {0u, 0u}}) {
        out.clear();
        out.i32(7);
        // Room for `room` elements is reserved and then filled through the pointer. The values go
        // in by memcpy, which asks no alignment of it.
        std::uint8_t *at = out.beginArray(room, sizeof(double));
        for (std::uint32_t k = 0; k < written; ++k) {
            const double v = k + 0.5;
            std::memcpy(at + k * sizeof v, &v, sizeof v);
        }
        // The count and the payload's end are settled here. With room for 4 and 1 written, 24
        // bytes are given back, and the 9 written next must follow the first double directly.
        out.endArray(written);
        out.u8(9);
        zelwire::Reader in(out.data());
        EXPECT_EQ(in.i32(), 7);
        std::vector<double> expected;
        for (std::uint32_t k = 0; k < written; ++k) expected.push_back(k + 0.5);
        EXPECT_EQ(in.f64s(), expected) << room << " " << written;
        EXPECT_EQ(in.u8(), 9);
        EXPECT_TRUE(in.atEnd());
    }
}

}  // namespace

// Each control character becomes one '?', so "\x1b[2J" shows as "?[2J". The second row gives its
// length, 8, because the text holds a null byte. Some literals are split in two because a hex
// escape would otherwise swallow the digits or letters after it. In a cut sequence the lead byte
// stays and only bytes from 0x80 to 0x9F are replaced: "\xe2\x82" gives "\xe2?".
TEST(Printable, ControlCharactersBecomeStandInsAndOtherTextStays) {
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text 123", "plain text 123"},
        {std::string("a\0b\x1b[2J\x7f", 8), "a?b?[2J?"},
        // The 8-bit controls as bytes of their own.
        {"a\x9b" "2Jb\x85" "c\x80\x9f", "a?2Jb?c??"},
        // U+0080 to U+009F in UTF-8: one stand-in for the character.
        {"\xc2\x9b" "2J\xc2\x80", "?2J?"},
        // Characters whose UTF-8 continues with 0x80 to 0x9F stay whole.
        {"caf\xc3\xa9 \xc4\x9b \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", "caf\xc3\xa9 \xc4\x9b \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
        // A cut or overlong sequence is no character: its 8-bit controls go.
        {"\xe2\x82", "\xe2?"},
        {"\xe0\x80\x9b", "\xe0??"},
        {"\xc2", "\xc2"},
    };
    for (const Case &c : cases) EXPECT_EQ(zelwire::printable(c.text), c.shown) << c.text;
}

// The secret ends at the first newline, without a carriage return before it; spaces are kept. A
// secret of exactly kMaxText characters passes and one more is refused. The size limit counts the
// whole content: the last row's first line is a good "s", yet the file is refused.
TEST(SecretFile, TheFirstLineIsTheSecret) {
    struct Case {
        std::string content;
        std::optional<std::string> secret;
        std::string problem;
    } cases[] = {
        {"s3cret", "s3cret", ""},
        {"s3cret\n", "s3cret", ""},
        {"s3cret\n\n", "s3cret", ""},
        {"s3cret\r\n\r\n", "s3cret", ""},
        {"s3cret\nthe rest\n", "s3cret", ""},
        {" spaced out ", " spaced out ", ""},
        {"", std::nullopt, "the secret file's first line is empty"},
        {"\nafter\n", std::nullopt, "the secret file's first line is empty"},
        {"\r\n", std::nullopt, "the secret file's first line is empty"},
        {std::string(zelwire::kMaxText, 'x') + "\n", std::string(zelwire::kMaxText, 'x'), ""},
        {std::string(zelwire::kMaxText + 1, 'x'), std::nullopt, "the secret is longer than a host can send"},
        {"s\n" + std::string(zelwire::kSecretFileLimit, '\n'), std::nullopt, "the secret file is too large"},
    };
    for (const Case &c : cases) {
        // Some rows are filled up to a limit, so the trace shows just the first 20 characters.
        SCOPED_TRACE(c.content.substr(0, 20));
        std::string problem;
        EXPECT_EQ(zelwire::secretFromFile(c.content, problem), c.secret);
        // Success must leave the problem empty, and a failure must give no secret at all rather
        // than an empty one.
        EXPECT_EQ(problem, c.problem);
    }
}
