// File scopes: their settings through the requests, and the files their
// writer stores, read back by a decoder written from
// docs/file-scope-format.md alone.
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>

#include "proto/fs_errors.h"
#include "tests/temp_folder.h"
#include "scope_file_samples.h"
#include "scope_fixture.h"
#include "zeltarget/core/fs/file_scopes.h"
#include "target_fixture.h"

namespace {

namespace fsys = std::filesystem;
using zelwire::FsError;
using zelwire::TextProp;

// Carries the number of a file system error over into Status, because a reply has one status field
// for both kinds. The comparison tells them apart only while the two enums share no number.
Status fsStatus(FsError e) { return Status(std::int32_t(e)); }

// ---- the settings ----------------------------------------------------------

class FileScopeSettingsTest : public TargetTest {
protected:
    // The load has to come before the scopes: as the first test shows, a scope number can be added
    // afresh after a load and starts from its defaults. Scopes 2 to 4 are file scopes (type 3);
    // scope 5 is a host scope (type 1), there to be refused.
    void SetUp() override {
        TargetTest::SetUp();
        load("sine", appText("sine.zelapp"));
        for (std::int32_t scope : {2, 3, 4}) ASSERT_EQ(addScope(3, scope).status, Status::ok);
        ASSERT_EQ(addScope(1, 5).status, Status::ok);
    }
    Reply addScope(std::int32_t type, std::int32_t scope) {
        return ask<zelwire::msg::scopeAdd>({type, scope});
    }
    // Gives the whole reply where number() gives the value, so that a test can look at the status
    // of a refusal.
    Reply getMode(std::int32_t scope) {
        return ask<zelwire::msg::getValue>({std::uint16_t(Prop::fileScopeWriteMode), scope});
    }
    Reply setNumber(Prop prop, std::int32_t scope, std::vector<double> v) {
        return ask<zelwire::msg::setValue>({std::uint16_t(prop), scope, v});
    }
    // For properties that must be readable: a refusal is recorded as a failure here, and the value
    // is then still taken from the reply. Use getMode() where a refusal is the expected answer.
    double number(Prop prop, std::int32_t scope) {
        const Reply r = ask<zelwire::msg::getValue>({std::uint16_t(prop), scope});
        EXPECT_EQ(r.status, Status::ok) << r.detail;
        return r.reader().f64s().at(0);
    }
    Reply setName(std::int32_t scope, const std::string &name) {
        return ask<zelwire::msg::setText>({std::uint16_t(TextProp::fileScopeName), scope, name});
    }
    // Does not look at the status, so a refused request shows up only as a text other than the
    // expected one.
    std::string name(std::int32_t scope) {
        return ask<zelwire::msg::getText>({std::uint16_t(TextProp::fileScopeName), scope}).reader().text();
    }
};

TEST_F(FileScopeSettingsTest, DefaultsAndWhatIsSetReadsBack) {
    EXPECT_EQ(name(3), "scope3.dat");
    EXPECT_EQ(number(Prop::fileScopeWriteMode, 3), 0.0);
    EXPECT_EQ(number(Prop::fileScopeWriteSize, 3), 0.0);
    ASSERT_EQ(setName(3, "/logs/run.dat").status, Status::ok);
    ASSERT_EQ(setNumber(Prop::fileScopeWriteMode, 3, {1.0}).status, Status::ok);
    // 4294967295 is 2^32 - 1, the largest size accepted; the next test sends one more and is
    // refused.
    ASSERT_EQ(setNumber(Prop::fileScopeWriteSize, 3, {4294967295.0}).status, Status::ok);
    EXPECT_EQ(name(3), "/logs/run.dat");
    EXPECT_EQ(number(Prop::fileScopeWriteMode, 3), 1.0);
    EXPECT_EQ(number(Prop::fileScopeWriteSize, 3), 4294967295.0);
    EXPECT_EQ(name(4), "scope4.dat") << "each scope has its own";
    // A scope made again under the same number starts from the defaults.
    ASSERT_EQ(ask<zelwire::msg::scopeRemove>({3}).status, Status::ok);
    ASSERT_EQ(addScope(3, 3).status, Status::ok);
    EXPECT_EQ(name(3), "scope3.dat");
    // Gives the scope a name other than the default first; without it, the default read after the
    // load would not show that the load dropped the old settings.
    ASSERT_EQ(setName(3, "again.dat").status, Status::ok);
    load("sine", appText("sine.zelapp"));
    ASSERT_EQ(addScope(3, 3).status, Status::ok);
    EXPECT_EQ(name(3), "scope3.dat");
}

TEST_F(FileScopeSettingsTest, RefusedSettingsChangeNothing) {
    ASSERT_EQ(setName(2, "kept.dat").status, Status::ok);
    // The second path goes down one folder and up two, so it ends above the root although it does
    // not begin with "..". Both "/" and the empty name mean the root folder itself. 260 characters
    // are one too many, as the 259 accepted below show.
    const std::pair<std::string, FsError> names[] = {
        {"../x.dat", FsError::outside}, {"a/../../x.dat", FsError::outside}, {"/", FsError::isDirectory},
        {"", FsError::isDirectory},     {"a\tb", FsError::badName},          {std::string(260, 'n'), FsError::pathTooLong}};
    for (const auto &[text, code] : names) EXPECT_EQ(setName(2, text).status, fsStatus(code)) << text;
    EXPECT_EQ(setName(2, std::string(259, 'n')).status, Status::ok);
    // The longest name was accepted and replaced the old one, so the name is put back for the
    // check at the end that the refusals changed nothing.
    ASSERT_EQ(setName(2, "kept.dat").status, Status::ok);
    // 0.5 would pass as mode 0 if it were cut to an integer before the check, and NaN compares
    // false with everything, so it slips through a test that only asks whether a value is too
    // small or too large.
    for (double mode : {2.0, -1.0, 0.5, std::nan("")})
        EXPECT_EQ(setNumber(Prop::fileScopeWriteMode, 2, {mode}).status, fsStatus(FsError::badWriteMode)) << mode;
    // 4294967296 is 2^32, the first value that no longer fits 32 bits.
    for (double size : {-1.0, 1.5, 4294967296.0, std::nan("")})
        EXPECT_EQ(setNumber(Prop::fileScopeWriteSize, 2, {size}).status, Status::badValue) << size;
    EXPECT_EQ(setNumber(Prop::fileScopeWriteSize, 2, {1.0, 2.0}).status, Status::badValue);
    EXPECT_EQ(name(2), "kept.dat");
    EXPECT_EQ(number(Prop::fileScopeWriteMode, 2), 0.0);
    EXPECT_EQ(number(Prop::fileScopeWriteSize, 2), 0.0);
    EXPECT_EQ(getMode(5).status, fsStatus(FsError::notFileScope)) << "a host scope";
    EXPECT_EQ(setName(5, "x").status, fsStatus(FsError::notFileScope));
    EXPECT_EQ(getMode(9).status, Status::indexRange) << "no scope";
    // Scope 2 exists and is a file scope, so the refusal can only be about the property number.
    EXPECT_EQ(ask<zelwire::msg::getValue>({0x0399, 2}).status, Status::badRequest);
    EXPECT_EQ(ask<zelwire::msg::getText>({0x0399, 2}).status, Status::badRequest);
    // Has to stay last: without an application the requests above would be refused for that reason
    // instead of their own.
    call(Msg::unloadApp);
    EXPECT_EQ(setName(2, "x").status, Status::noApplication);
}

// ---- the writer ------------------------------------------------------------

// A scope file as docs/file-scope-format.md describes it, rows oldest first.
struct Decoded {
    std::uint16_t version = 0;
    std::int32_t scope = 0;
    double interval = 0;
    // Here first is the place in the file of the oldest row, not a row number counted since the
    // start, and capacity is the number of rows the ring has room for.
    std::uint64_t rows = 0, first = 0, capacity = 0;
    std::vector<std::int32_t> signals;
    std::vector<std::string> names;
    std::vector<std::vector<double>> table;  // time, then the signals
};

// Copies the bytes instead of casting the pointer, since a value may lie at any offset: after a
// name of odd length the next length field is not aligned.
template <class T>
T at(const std::string &b, std::size_t offset) {
    T v;
    EXPECT_LE(offset + sizeof v, b.size());
    std::memcpy(&v, b.data() + offset, sizeof v);  // the test runs on a little-endian machine
    return v;
}

// Walks the fixed fields by offset and the lists after them by a running offset. With two signals
// the indices take bytes 48 to 55 and the names begin at 56; a name of 5 bytes takes 7 with its
// length, so the next begins at 63. Rows come out oldest first, whatever their order in the file.
Decoded decode(const std::string &b) {
    Decoded d;
    EXPECT_EQ(b.substr(0, 4), "ZSCF");
    d.version = at<std::uint16_t>(b, 4);
    const std::uint16_t count = at<std::uint16_t>(b, 6);
    const std::uint32_t header = at<std::uint32_t>(b, 8);
    d.scope = at<std::int32_t>(b, 12);
    d.interval = at<double>(b, 16);
    d.rows = at<std::uint64_t>(b, 24);
    d.first = at<std::uint64_t>(b, 32);
    d.capacity = at<std::uint64_t>(b, 40);
    std::size_t offset = 48;
    for (std::uint16_t i = 0; i < count; ++i, offset += 4) d.signals.push_back(at<std::int32_t>(b, offset));
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t n = at<std::uint16_t>(b, offset);
        d.names.push_back(b.substr(offset + 2, n));
        offset += 2 + n;
    }
    // The rows begin at a multiple of 8, so there may be padding between the last name and the
    // header's end; hence the check below is for at least the offset, not for equality.
    EXPECT_EQ(header % 8, 0u);
    EXPECT_GE(header, offset);
    const std::size_t width = 1 + count;
    EXPECT_EQ(b.size(), header + d.rows * width * 8) << "nothing after the rows";
    for (std::uint64_t r = 0; r < d.rows; ++r) {
        // Undoes the ring: with 5 rows and first 4, the places read are 4, 0, 1, 2, 3. A file
        // whose first is 0 is read straight through, and one without rows does not get here, so
        // there is no division by zero.
        const std::uint64_t place = (d.first + r) % d.rows;
        std::vector<double> row;
        for (std::size_t c = 0; c < width; ++c) row.push_back(at<double>(b, header + (place * width + c) * 8));
        d.table.push_back(row);
    }
    return d;
}

std::string fileText(const fsys::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Hands made-up acquisitions straight to the writer, with no target or engine running. The tests
// read a file right after onAcquisition(), which therefore has to finish storing before it
// returns.
class FileScopeWriterTest : public ::testing::Test {
protected:
    FileScopeWriterTest()
        : folder_(testfs::makeTempFolder("zel_file_scopes_")),
          files_(folder_ / "fs", zeltarget::kDefaultFsQuota), scopes_(files_) {}
    ~FileScopeWriterTest() override { testfs::removeFolder(folder_); }

    // Announces a scope only on its first use, so a later call changes the settings of the same
    // scope and its counts of stored and failed acquisitions go on. A failed ASSERT leaves this
    // helper only, not the test that called it.
    void configure(std::int32_t scope, const std::string &name, zeltarget::fs::WriteMode mode, std::uint32_t size) {
        if (defined_.insert(scope).second) scopes_.added(scope);
        std::string detail;
        ASSERT_EQ(scopes_.setName(scope, name, detail), FsError::none) << detail;
        ASSERT_EQ(scopes_.setMode(scope, std::int32_t(mode), detail), FsError::none) << detail;
        scopes_.setSize(scope, size);
    }
    Decoded file(const std::string &name) { return decode(fileText(folder_ / "fs" / name)); }

    // The order of these members matters: the file system is built on the folder, and the scopes
    // on the file system.
    fsys::path folder_;
    zeltarget::fs::FileSystem files_;
    zeltarget::fs::FileScopes scopes_;
    // Scopes already announced by configure(). A test that calls removed() itself does not take
    // the number out, so configure() would not announce that scope again.
    std::set<std::int32_t> defined_;
};

using zeltarget::fs::WriteMode;
using sample::acquisition;
using sample::row;

TEST_F(FileScopeWriterTest, OverwriteKeepsTheLastAcquisition) {
    configure(3, "over.dat", WriteMode::overwrite, 0);
    scopes_.onAcquisition(acquisition(3, 1, 4));
    // Shorter than the acquisition before it, so a leftover fourth row would show in the row count
    // and the file size.
    scopes_.onAcquisition(acquisition(3, 2, 3));
    const Decoded d = file("over.dat");
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.scope, 3);
    EXPECT_EQ(d.interval, sample::kInterval);
    EXPECT_EQ(d.signals, sample::signals());
    EXPECT_EQ(d.names, sample::names());
    EXPECT_EQ(d.rows, 3u);
    EXPECT_EQ(d.first, 0u);
    ASSERT_EQ(d.table.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(d.table[i], row(2, i)) << i;
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fsys::directory_iterator(folder_ / "fs"), fsys::directory_iterator()), 1);
}

TEST_F(FileScopeWriterTest, AppendGrowsAndThenRingsWithinTheWriteSize) {
    // The header's size, from a file of one row of three doubles.
    configure(5, "probe.dat", WriteMode::overwrite, 0);
    scopes_.onAcquisition(acquisition(5, 1, 1));
    // The header depends on the signals and their names, which both files share, so taking one row
    // of 24 bytes off the probe file leaves the header's size for the ring as well.
    const std::size_t header = fileText(folder_ / "fs" / "probe.dat").size() - 8 * 3;
    // Room for five rows of three doubles, and a few bytes that hold no row.
    configure(5, "ring.dat", WriteMode::append, std::uint32_t(header + 5 * 24 + 20));
    scopes_.onAcquisition(acquisition(5, 1, 3));
    Decoded d = file("ring.dat");
    EXPECT_EQ(d.capacity, 5u);
    ASSERT_EQ(d.rows, 3u);
    EXPECT_EQ(d.table[2], row(1, 2));
    scopes_.onAcquisition(acquisition(5, 2, 3));
    // Acquisition 1 fills places 0 to 2; the second fills 3 and 4 and wraps to 0; the third takes
    // 1 to 3. The oldest row left is row 1 of acquisition 2, at place 4.
    scopes_.onAcquisition(acquisition(5, 3, 3));
    d = file("ring.dat");
    ASSERT_EQ(d.rows, 5u);
    EXPECT_EQ(d.first, 4u);
    const std::vector<std::vector<double>> expected = {row(2, 1), row(2, 2), row(3, 0), row(3, 1), row(3, 2)};
    EXPECT_EQ(d.table, expected);
    // An acquisition beyond the ring keeps its last rows.
    scopes_.onAcquisition(acquisition(5, 4, 7));
    d = file("ring.dat");
    // Compares the rows in order of age only; at which place the ring begins after such an
    // acquisition is left open.
    EXPECT_EQ(d.table, (std::vector<std::vector<double>>{row(4, 2), row(4, 3), row(4, 4), row(4, 5), row(4, 6)}));
}

TEST_F(FileScopeWriterTest, AnotherLayoutStartsTheFileAgain) {
    configure(1, "run.dat", WriteMode::append, 0);
    scopes_.onAcquisition(acquisition(1, 1, 2));
    scopes_.onAcquisition(acquisition(1, 2, 2));
    EXPECT_EQ(file("run.dat").rows, 4u);
    zeltarget::Acquisition other = acquisition(1, 3, 2);
    other.signals.pop_back();
    other.names.pop_back();
    // The data holds one value for each row and signal, without the times: two rows of the one
    // signal left make 2. Signals, names and data have to shrink together.
    other.data.resize(2);
    scopes_.onAcquisition(other);
    Decoded d = file("run.dat");
    EXPECT_EQ(d.signals.size(), 1u);
    EXPECT_EQ(d.rows, 2u);
    // A file that is no scope file at all is replaced too.
    std::ofstream(folder_ / "fs" / "run.dat", std::ios::trunc) << "not a scope file";
    scopes_.onAcquisition(acquisition(1, 4, 2));
    d = file("run.dat");
    EXPECT_EQ(d.rows, 2u);
    EXPECT_EQ(d.table[1], row(4, 1));
}

TEST_F(FileScopeWriterTest, FailuresAreCountedAndNothingLeavesTheFileSystem) {
    const fsys::path outside = folder_ / "outside";
    fsys::create_directories(outside);
    fsys::create_symlink(outside / "x.dat", folder_ / "fs" / "out.dat");
    fsys::create_directory_symlink(outside, folder_ / "fs" / "outdir");
    // Append has to come first: overwriting puts a regular file in place of the link out.dat, and
    // an append after that would succeed instead of being refused.
    for (WriteMode mode : {WriteMode::append, WriteMode::overwrite}) {
        configure(1, "out.dat", mode, 0);
        scopes_.onAcquisition(acquisition(1, 1, 2));
        configure(2, "outdir/x.dat", mode, 0);
        scopes_.onAcquisition(acquisition(2, 1, 2));
    }
    // The writer does not create missing folders, so this counts as a failure.
    configure(3, "missing/x.dat", WriteMode::overwrite, 0);
    scopes_.onAcquisition(acquisition(3, 1, 2));
    // The target of the link out.dat does not exist, so a writer that followed the link would
    // create it here.
    EXPECT_TRUE(fsys::is_empty(outside));
    const std::string info = scopes_.info();
    EXPECT_NE(info.find("scope 2: /outdir/x.dat, mode 0, size 0, 0 stored, 2 failed (last: Path leads outside"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("scope 3: /missing/x.dat, mode 0, size 0, 0 stored, 1 failed (last: No such file"),
              std::string::npos)
        << info;
    // Appending does not follow the link out; overwriting replaces the link itself.
    EXPECT_NE(info.find("scope 1: /out.dat, mode 0, size 0, 1 stored, 1 failed (last: Path leads outside"),
              std::string::npos)
        << info;
    // Asks for the status of the entry itself; the plain form would follow a link and could not
    // tell it from the file it points to.
    EXPECT_TRUE(fsys::is_regular_file(fsys::symlink_status(folder_ / "fs" / "out.dat")));
    // A scope that is gone stores nothing more.
    scopes_.removed(1);
    // Takes away the file stored earlier, so that anything written for the removed scope would
    // show as a new one.
    fsys::remove(folder_ / "fs" / "out.dat");
    scopes_.onAcquisition(acquisition(1, 2, 2));
    EXPECT_FALSE(fsys::exists(folder_ / "fs" / "out.dat"));
    EXPECT_EQ(scopes_.info().find("scope 1"), std::string::npos);
}

// The scopes hand a file scope's acquisitions to the writer: its file holds
// the samples of the signals, as the host scope of the same settings sees them.
class FileScopeAcquisitionTest : public ScopeTest {};

TEST_F(FileScopeAcquisitionTest, EachAcquisitionReachesTheScopesFile) {
    // Both scopes get the same signals in the same order and the same settings, and are started
    // before the application, so they sample the same steps. 30 samples at every third step span
    // 87 steps, which the stop time has to leave room for.
    for (auto [scope, type] : {std::pair{2, ScopeType::file}, std::pair{3, ScopeType::host}}) {
        ASSERT_EQ(define(scope, type).status, Status::ok);
        addSignal(scope, kGain);
        addSignal(scope, kWave);
        setting(scope, Prop::scopeSamples, 30);
        setting(scope, Prop::scopeDecimation, 3);
    }
    ASSERT_EQ(ask<zelwire::msg::setText>({std::uint16_t(TextProp::fileScopeName), 2, "gain.dat"}).status,
              Status::ok);
    act(Msg::scopeStart, 2);
    act(Msg::scopeStart, 3);
    set(Prop::stopTime, {0.2});
    start();
    waitStopped();
    const fsys::path file = root_ / "fs" / "gain.dat";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The file may appear only after the application has stopped, so the test polls for it.
    // Decoding it at first sight relies on the file getting its name only once it is complete.
    while (!fsys::exists(file)) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no file";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Decoded d = decode(fileText(file));
    EXPECT_EQ(d.scope, 2);
    EXPECT_EQ(d.signals, (std::vector<std::int32_t>{kGain, kWave}));
    EXPECT_EQ(d.interval, 3 * kTs);
    ASSERT_EQ(d.table.size(), 30u);
    ASSERT_TRUE(finished(3));
    const std::vector<double> gain = data(3, kGain, 0, 30), wave = data(3, kWave, 0, 30);
    // Column 0 is the time, so the signals begin at column 1, in the order they were added.
    for (std::size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(d.table[i][1], gain[i]) << i;
        EXPECT_EQ(d.table[i][2], wave[i]) << i;
    }
    // The time of the first row is checked against the host scope's start time, which holds only
    // if both scopes began at the same step.
    EXPECT_DOUBLE_EQ(d.table[0][0], property(3, Prop::scopeStartTime));
}

}  // namespace
