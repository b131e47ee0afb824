// Gathering frames from a stream however its bytes are split.
#include <gtest/gtest.h>

#include "proto/frame_assembler.h"

namespace {

using zelwire::FrameAssembler;

// Feeds `stream` in pieces of at most `piece` bytes; gives the state after
// the last byte taken (a frame that completes or goes bad stops the feed).
FrameAssembler::State feed(FrameAssembler &in, const std::vector<std::uint8_t> &stream, std::size_t piece) {
    std::size_t at = 0;
    auto state = FrameAssembler::State::partial;
    while (at < stream.size() && state == FrameAssembler::State::partial) {
        const auto space = in.space();
        const std::size_t n = std::min({piece, space.size(), stream.size() - at});
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, space.begin());
        at += n;
        state = in.commit(n);
    }
    return state;
}

TEST(FrameAssembler, SerialFrameFoundAfterNoiseInAnySplit) {
    const std::vector<std::uint8_t> payload{1, 2, 3, 'Z', 'T'};
    const auto frame = zelwire::encodeFrame(0x0102, 42, payload, true);
    std::vector<std::uint8_t> stream{'x', 'Z', 'Z', 0, 'Z'};
    stream.insert(stream.end(), frame.begin(), frame.end());
    for (std::size_t piece : {1u, 2u, 5u, 64u}) {
        SCOPED_TRACE(piece);
        FrameAssembler in(true);
        ASSERT_EQ(feed(in, stream, piece), FrameAssembler::State::complete);
        EXPECT_EQ(in.header().id, 42u);
        EXPECT_EQ(std::vector<std::uint8_t>(in.payload().begin(), in.payload().end()), payload);
    }
}

TEST(FrameAssembler, BadFrames) {
    struct Case {
        const char *name;
        bool checksummed;
        std::vector<std::uint8_t> stream;
    };
    auto flipped = zelwire::encodeFrame(0x0102, 1, std::vector<std::uint8_t>{9}, true);
    flipped[12] ^= 0x80;
    const Case cases[] = {
        {"a bad magic on TCP", false, {'Z', 'X', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a flipped payload bit on a serial line", true, flipped},
        {"a length over the bound", false, {'Z', 'T', 2, 1, 0, 0, 0, 0, 1, 0, 0x40, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameAssembler in(c.checksummed);
        EXPECT_EQ(feed(in, c.stream, 3), FrameAssembler::State::bad);
    }
    FrameAssembler hello(false);
    hello.limitPayload(8);
    EXPECT_EQ(feed(hello, zelwire::encodeFrame(0x0101, 1, std::vector<std::uint8_t>(9), false), 64),
              FrameAssembler::State::bad);
}

// A frame given away with the buffer that holds it keeps its bytes where
// they are, and the bytes read past it, the next frames, go on in the spare
// buffer: on TCP and on a serial line, whether the spare is new or one that
// went round already.
TEST(FrameAssembler, AFrameTakenWithItsBufferLeavesTheNextFramesWhole) {
    const std::vector<std::uint8_t> big(100000, 7), small{1, 2, 3};
    const std::vector<std::vector<std::uint8_t>> sent{small, big, small, big};
    for (const bool serial : {false, true}) {
        for (const std::size_t spareSize : {std::size_t{0}, std::size_t{200000}}) {
            SCOPED_TRACE(std::to_string(serial) + " " + std::to_string(spareSize));
            std::vector<std::uint8_t> stream;
            for (std::uint32_t id = 0; id < sent.size(); ++id) {
                const auto frame = zelwire::encodeFrame(0x0802, id, sent[id], serial);
                stream.insert(stream.end(), frame.begin(), frame.end());
            }
            FrameAssembler in(serial, false);
            std::size_t fed = 0;
            const auto pump = [&](FrameAssembler::State state) {
                while (state == FrameAssembler::State::partial && fed < stream.size()) {
                    const auto space = in.space();
                    const std::size_t n = std::min(space.size(), stream.size() - fed);
                    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(fed), n, space.begin());
                    fed += n;
                    state = in.commit(n);
                }
                return state;
            };
            std::vector<zelwire::Bytes> taken;
            std::vector<std::span<const std::uint8_t>> views;
            std::vector<std::uint32_t> ids;
            for (auto state = pump(FrameAssembler::State::partial); state == FrameAssembler::State::complete;
                 state = pump(in.next())) {
                ids.push_back(in.header().id);
                views.push_back(in.payload());
                taken.push_back(in.takeFrame(zelwire::Bytes(spareSize)));
                EXPECT_EQ(views.back().data(), taken.back().data() + in.payloadAt()) << "the payload moved";
            }
            EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1, 2, 3}));
            EXPECT_EQ(fed, stream.size());
            for (std::size_t k = 0; k < views.size() && k < sent.size(); ++k)
                EXPECT_EQ(std::vector<std::uint8_t>(views[k].begin(), views[k].end()), sent[k]) << k;
        }
    }
}

}  // namespace
