// The target file system commands: files and directories on the target, file
// transfer between host and target, and the settings of file scopes.
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "gateway_fixture.h"

using zelfake::Filter;
using zelfake::Text;
using zelfake::Times;

namespace {

// The API port of the one target the tests register.
constexpr int kPort = 1;

// Builds the string from pointer and element count, so a zero byte inside the array stays in the
// result and makes a comparison fail instead of hiding the text after it. The checks are EXPECTs
// because ASSERT cannot be used in a function that returns a value; after a failed check the copy
// still runs.
std::string textOf(const kxArray *value) {
    EXPECT_EQ(kxGetClassID(value), kxCHAR_CLASS);
    EXPECT_EQ(kxGetM(value), 1u);
    return {static_cast<const char *>(kxGetData(value)), kxGetNumberOfElements(value)};
}

// Two pointers in the braces select the range constructor, so an array of no elements gives an
// empty vector.
std::vector<unsigned char> bytesOf(const kxArray *value) {
    EXPECT_EQ(kxGetClassID(value), kxUINT8_CLASS);
    EXPECT_EQ(kxGetM(value), 1u);
    const auto *first = static_cast<const unsigned char *>(kxGetData(value));
    return {first, first + kxGetNumberOfElements(value)};
}

// The parentheses matter: braces would be read as a list of two elements. With a nonzero c the
// result holds no terminator, which is what the tests of unterminated texts need.
std::vector<unsigned char> filled(std::size_t count, char c) { return std::vector<unsigned char>(count, c); }

class FileSystemTest : public GatewayTest {
protected:
    // A registered target with its link open, and a fake that has seen no
    // call yet; fsgetpwd without an output opens the link and calls nothing.
    double openTarget() {
        const double handle = tcpTarget();
        gate(0, {handle, "fsgetpwd"});
        // The reset drops canned results as well as recorded calls, so a test must arm its results
        // and errors after openTarget(), not before.
        zelfake::reset();
        return handle;
    }

    kxArray *uint8Row(std::vector<unsigned char> bytes) {
        kxArray *row = keep(kxCreateNumericMatrix(1, bytes.size(), kxUINT8_CLASS, kxREAL));
        // The data pointer of an empty vector may be null, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (!bytes.empty()) std::memcpy(kxGetData(row), bytes.data(), bytes.size());
        return row;
    }
    // Real and of class double, so its two elements are the one thing a scalar argument check can
    // object to.
    kxArray *nonScalar() { return keep(kxCreateDoubleMatrix(1, 2, kxREAL)); }
    // A single element, so a refusal comes from its being complex and not from its size.
    kxArray *complexScalar() { return keep(kxCreateDoubleMatrix(1, 1, kxCOMPLEX)); }

    // Names in call order. The last-error queries are filtered out so that the expected lists show
    // just the file entries a command went through.
    std::vector<std::string> apiCalls() { return zelfake::names(Filter::skipLastError); }
};

using Names = std::vector<std::string>;

}  // namespace

// ---- target file commands -------------------------------------------------

using TargetFileTest = FileSystemTest;

// The four commands share one contract, so one table drives them: the text goes to the entry as
// argument 1 after the port, and a failure of the entry comes back as the library's text for the
// error.
TEST_F(TargetFileTest, PathCommandsPassTheTextAndReportTheTargetsError) {
    struct Case {
        const char *command;
        const char *entry;
    } cases[] = {
        {"fscd", "ZelFSCD"},
        {"fsmkdir", "ZelFSMKDIR"},
        {"fsrmdir", "ZelFSRMDIR"},
        {"fsremovefile", "ZelFSRemoveFile"},
    };
    const double handle = openTarget();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        zelfake::reset();
        // Has to follow the reset of this round, which would drop it. Tests that register no text
        // expect the fallback, "zelapi file error" and the number.
        zelfake::setFileErrorText(1004, "no such file or directory");
        gate(0, {handle, c.command, "/data/run 1"});
        // Any char value is taken as it stands, rows and all.
        gate(0, {handle, c.command, charMatrix(2, 2)});
        // Armed after two good calls, so it is the third call, the one for "/missing", that fails.
        zelfake::setError(c.entry, 1004, Times::once);
        EXPECT_EQ(gateError(0, {handle, c.command, "/missing"}), "no such file or directory");
        EXPECT_EQ(gateError(0, {handle, c.command, 5.0}), "Argument is not of type 'char'\n");

        const std::vector<zelfake::Call> calls = zelfake::callsTo(c.entry);
        // Three calls from four commands: the numeric argument was refused before the entry was
        // reached. This is an ASSERT because the lines below index the vector.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].arg<int>(0), kPort);
        EXPECT_EQ(calls[0].arg<Text>(1), "/data/run 1");
        // A 2 by 2 char matrix arrives as its four characters in one text. fsscsetfilename, tested
        // further down, refuses a matrix instead.
        EXPECT_EQ(calls[1].arg<Text>(1), "xxxx");
        EXPECT_EQ(calls[2].arg<Text>(1), "/missing");
    }
}

TEST_F(TargetFileTest, CommandsWithoutAnOutputCallNothing) {
    const double handle = openTarget();
    // The last three rows carry arguments that raise an error when an output is requested; here
    // they must pass in silence, which shows that the output count is tested before the arguments.
    const std::vector<Arg> calls[] = {
        {handle, "fsgetpwd"},
        {handle, "fsdir", "/"},
        {handle, "fsopenfile", "a.dat", "w"},
        {handle, "fsgetfilesize", 3.0},
        {handle, "fsreadfile", 3.0},
        // Not even the arguments are read.
        {handle, "fsdir", 5.0},
        {handle, "fsopenfile", 5.0, 6.0},
        {handle, "fsreadfile", nonScalar()},
    };
    // The result has a first slot even when no output is requested, and a null there means the
    // command created no array.
    for (const std::vector<Arg> &args : calls) EXPECT_EQ(gate(0, args)[0], nullptr);
    EXPECT_EQ(apiCalls(), Names{});
}

TEST_F(TargetFileTest, FsgetpwdGivesAtMost99Characters) {
    const double handle = openTarget();
    // The text goes through argument 1, the buffer that follows the port.
    zelfake::setWriteText("ZelFSGetPWD", 1, "/data/logs", Times::once);
    EXPECT_EQ(textOf(gate(1, {handle, "fsgetpwd"})[0]), "/data/logs");
    // A text the library does not end within the buffer is cut at its last byte.
    zelfake::setWrite("ZelFSGetPWD", 1, filled(100, 'd'), Times::once);
    // All 100 bytes written are 'd', and the result keeps 99 of them because the last byte of the
    // buffer is reserved for the end of the text.
    EXPECT_EQ(textOf(gate(1, {handle, "fsgetpwd"})[0]), std::string(99, 'd'));

    zelfake::setError("ZelFSGetPWD", 1001, Times::once);
    EXPECT_EQ(gateError(1, {handle, "fsgetpwd"}), "zelapi file error 1001");
}

TEST_F(TargetFileTest, FsdirGivesTheListingInABufferOfTheAskedSize) {
    const double handle = openTarget();
    const std::string listing = "a.dat 120\nlogs <DIR>\nrun.log 5\n";
    // The reported size counts the terminator: the listing has 31 characters, so the size is 32,
    // and the same 32 must reach ZelFSDir as its buffer size.
    zelfake::setResult("ZelFSDirSize", static_cast<int>(listing.size() + 1));
    zelfake::setWriteText("ZelFSDir", 2, listing);
    EXPECT_EQ(textOf(gate(1, {handle, "fsdir", "/data"})[0]), listing);
    // The order is fixed by the data: the size has to be known before the buffer for the listing
    // can exist.
    EXPECT_EQ(apiCalls(), (Names{"ZelFSDirSize", "ZelFSDir"}));
    const zelfake::Call dir = zelfake::callsTo("ZelFSDir")[0];
    EXPECT_EQ(zelfake::callsTo("ZelFSDirSize")[0].arg<Text>(1), "/data");
    EXPECT_EQ(dir.arg<Text>(1), "/data");
    EXPECT_EQ(dir.arg<int>(3), static_cast<int>(listing.size() + 1));
}

TEST_F(TargetFileTest, FsdirNeverReadsPastItsBuffer) {
    // A size of 5 with five letters gives back all five, so unlike fsgetpwd no byte is given up
    // for a terminator. With size 6 the text ends at the zero in third place, and the bytes "def"
    // behind it are not shown. A size of 0 gives an empty text.
    struct Case {
        int size;
        std::vector<unsigned char> written;
        std::string listing;
    } cases[] = {
        {5, {'a', 'b', 'c', 'd', 'e'}, "abcde"},  // no terminator within the size
        {6, {'a', 'b', 0, 'd', 'e', 'f'}, "ab"},
        {0, {}, ""},
    };
    const double handle = openTarget();
    for (const Case &c : cases) {
        // Armed for one call, so that the size of one round cannot serve the next.
        zelfake::setResult("ZelFSDirSize", c.size, Times::once);
        // With size 0 there is nothing to write, so no write is armed.
        if (!c.written.empty()) zelfake::setWrite("ZelFSDir", 2, c.written, Times::once);
        // textOf also demands one row, so even the empty listing has to be a char array of 1 by 0.
        EXPECT_EQ(textOf(gate(1, {handle, "fsdir", "/"})[0]), c.listing) << c.size;
    }
}

TEST_F(TargetFileTest, FsdirFailures) {
    const double handle = openTarget();
    // Both the negative size and an error are set for the same call. The error must win, since it
    // says more than the refusal of the size does.
    zelfake::setResult("ZelFSDirSize", -1, Times::once);
    zelfake::setError("ZelFSDirSize", 1002, Times::once);
    EXPECT_EQ(gateError(1, {handle, "fsdir", "/none"}), "zelapi file error 1002");
    // A negative size that comes without an error is refused all the same.
    zelfake::setResult("ZelFSDirSize", -8, Times::once);
    EXPECT_EQ(gateError(1, {handle, "fsdir", "/odd"}), "fsdir: the target reported a negative listing size\n");
    EXPECT_EQ(gateError(1, {handle, "fsdir", 5.0}), "Argument is not of type 'char'\n");
    // None of the three failures above may get as far as fetching a listing.
    EXPECT_EQ(zelfake::count("ZelFSDir"), 0u);

    // A valid size lets the command pass its first step, so the error can come from the second
    // call alone.
    zelfake::setResult("ZelFSDirSize", 10, Times::once);
    zelfake::setError("ZelFSDir", 1003, Times::once);
    EXPECT_EQ(gateError(1, {handle, "fsdir", "/gone"}), "zelapi file error 1003");
}

TEST_F(TargetFileTest, FsopenfileGivesTheHandle) {
    const double handle = openTarget();
    zelfake::setResult("ZelFSOpenFile", 7, Times::once);
    // The library's int handle is returned as a double, the form in which the other commands take
    // it back.
    EXPECT_EQ(kxGetScalar(gate(1, {handle, "fsopenfile", "data.bin", "r"})[0]), 7.0);
    const zelfake::Call open = zelfake::callsTo("ZelFSOpenFile")[0];
    EXPECT_EQ(open.arg<int>(0), kPort);
    EXPECT_EQ(open.arg<Text>(1), "data.bin");
    EXPECT_EQ(open.arg<Text>(2), "r");

    // One bad argument at a time, so that each text argument is shown to be checked on its own.
    EXPECT_EQ(gateError(1, {handle, "fsopenfile", 1.0, "r"}), "Argument is not of type 'char'\n");
    EXPECT_EQ(gateError(1, {handle, "fsopenfile", "data.bin", 1.0}), "Argument is not of type 'char'\n");
    // Still the one call from the top of the test: neither refusal opened a file on the target.
    EXPECT_EQ(zelfake::count("ZelFSOpenFile"), 1u);
    zelfake::setError("ZelFSOpenFile", 1005, Times::once);
    EXPECT_EQ(gateError(1, {handle, "fsopenfile", "locked.bin", "w"}), "zelapi file error 1005");
}

TEST_F(TargetFileTest, HandleArguments) {
    const double handle = openTarget();
    // Handles are truncated toward zero: 3.9 becomes 3 and -2.9 becomes -2, where rounding down
    // would give -3. A negative handle is passed on, and judging it is left to the library.
    gate(0, {handle, "fsclosefile", 3.9});
    gate(0, {handle, "fsclosefile", -2.9});
    const std::vector<zelfake::Call> closes = zelfake::callsTo("ZelFSCloseFile");
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].arg<int>(0), kPort);
    EXPECT_EQ(closes[0].arg<int>(1), 3);
    EXPECT_EQ(closes[1].arg<int>(1), -2);

    // Clears the two closes above, which would otherwise spoil the check for an empty call list
    // below.
    zelfake::reset();
    // The output count is part of each case because fsgetfilesize and fsreadfile look at their
    // handle only when an output is requested. The fswritefile rows carry valid uint8 data, since
    // a wrong data class would be reported ahead of the bad scalar.
    struct Case {
        int nlhs;
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {0, {handle, "fsclosefile", nonScalar()}, "Array must be a scalar\n"},
        {1, {handle, "fsgetfilesize", nonScalar()}, "Array must be a scalar\n"},
        {1, {handle, "fsreadfile", nonScalar()}, "Array must be a scalar\n"},
        {0, {handle, "fswritefile", nonScalar(), 0.0, uint8Row({})}, "Array must be a scalar\n"},
        {0, {handle, "fswritefile", 1.0, nonScalar(), uint8Row({})}, "Array must be a scalar\n"},
        {0, {handle, "fsclosefile", complexScalar()}, "Complex numbers not permitted as argument\n"},
        {1, {handle, "fsgetfilesize", complexScalar()}, "Complex numbers not permitted as argument\n"},
        {1, {handle, "fsreadfile", complexScalar()}, "Complex numbers not permitted as argument\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(gateError(c.nlhs, c.args), c.raised);
    EXPECT_EQ(apiCalls(), Names{});

    // Comes after the check of the empty list, because this call does reach the entry.
    zelfake::setError("ZelFSCloseFile", 1006, Times::once);
    EXPECT_EQ(gateError(0, {handle, "fsclosefile", 3.0}), "zelapi file error 1006");
}

TEST_F(TargetFileTest, FsgetfilesizeGivesTheSize) {
    const double handle = openTarget();
    zelfake::setResult("ZelFSGetFileSize", 123456, Times::once);
    EXPECT_EQ(kxGetScalar(gate(1, {handle, "fsgetfilesize", 4.2})[0]), 123456.0);
    // The handle 4.2 is truncated to 4, as for fsclosefile.
    EXPECT_EQ(zelfake::callsTo("ZelFSGetFileSize")[0].arg<int>(1), 4);
    zelfake::setError("ZelFSGetFileSize", 1007, Times::once);
    EXPECT_EQ(gateError(1, {handle, "fsgetfilesize", 4.0}), "zelapi file error 1007");
}

TEST_F(TargetFileTest, FsreadfileReadsTheWholeFile) {
    const double handle = openTarget();
    // A zero byte and values from 0x80 up show that the contents are treated as raw bytes: a text
    // copy would stop at the first byte.
    const std::vector<unsigned char> contents = {0x00, 0x7F, 0x80, 0xFF, 'z'};
    // Set without Times::once, as is the write below, because both forms of the command use them.
    zelfake::setResult("ZelFSGetFileSize", 5);
    zelfake::setWrite("ZelFSReadFile", 4, contents);
    // Arguments 2 and 3 are accepted and not read: always from offset 0.
    const std::vector<Arg> calls[] = {{handle, "fsreadfile", 2.0}, {handle, "fsreadfile", 2.0, 100.0, 1.0}};
    for (const std::vector<Arg> &args : calls) EXPECT_EQ(bytesOf(gate(1, args)[0]), contents);
    // Checks the reads of both calls: the 100 and the 1 given in the second must not show up as
    // offset or count, which stay 0 and 5.
    for (const zelfake::Call &read : zelfake::callsTo("ZelFSReadFile")) {
        EXPECT_EQ(read.arg<int>(0), kPort);
        EXPECT_EQ(read.arg<int>(1), 2);
        EXPECT_EQ(read.arg<int>(2), 0);
        EXPECT_EQ(read.arg<int>(3), 5);
    }

    // Without the canned size the fake answers 0, which stands for an empty file. The command
    // still calls ZelFSReadFile, with a count of 0, and returns a uint8 row of no columns.
    zelfake::reset();
    const kxArray *empty = gate(1, {handle, "fsreadfile", 2.0})[0];
    EXPECT_EQ(bytesOf(empty), std::vector<unsigned char>{});
    EXPECT_EQ(kxGetN(empty), 0u);
    EXPECT_EQ(zelfake::callsTo("ZelFSReadFile")[0].arg<int>(3), 0);
}

TEST_F(TargetFileTest, FsreadfileNeverMakesANegativeSizedArray) {
    const double handle = openTarget();
    // The size query's own error reaches the host, and nothing is read.
    zelfake::setResult("ZelFSGetFileSize", -1, Times::once);
    zelfake::setError("ZelFSGetFileSize", 1008, Times::once);
    EXPECT_EQ(gateError(1, {handle, "fsreadfile", 2.0}), "zelapi file error 1008");
    // The same -1, this time with no error behind it, so the command has to raise its own message.
    zelfake::setResult("ZelFSGetFileSize", -1, Times::once);
    EXPECT_EQ(gateError(1, {handle, "fsreadfile", 2.0}), "fsreadfile: the target reported a negative file size\n");
    // Covers both failures: a negative size never turns into a read.
    EXPECT_EQ(zelfake::count("ZelFSReadFile"), 0u);

    // A usable size moves the failure to the read itself.
    zelfake::setResult("ZelFSGetFileSize", 3, Times::once);
    zelfake::setError("ZelFSReadFile", 1009, Times::once);
    EXPECT_EQ(gateError(1, {handle, "fsreadfile", 2.0}), "zelapi file error 1009");
}

TEST_F(TargetFileTest, FswritefileWritesTheDataBytes) {
    const double handle = openTarget();
    std::vector<unsigned char> written;
    // Copies the bytes while the call is running, so the test does not depend on how long the data
    // pointer stays valid. In this entry the count is argument 2 and comes before the data,
    // argument 3.
    zelfake::setHook("ZelFSWriteFile", [&written](zelfake::Call &call) {
        const unsigned char *data = call.pointer<const unsigned char>(3);
        written.assign(data, data + call.arg<int>(2));
    });
    gate(0, {handle, "fswritefile", 6.0, 4.0, uint8Row({1, 2, 0, 255})});
    EXPECT_EQ(written, (std::vector<unsigned char>{1, 2, 0, 255}));
    // A count of 2.7 is truncated to 2, so the 7 is left out.
    gate(0, {handle, "fswritefile", 6.0, 2.7, uint8Row({9, 8, 7})});  // fewer than the data holds
    EXPECT_EQ(written, (std::vector<unsigned char>{9, 8}));
    // A count of 0 is valid and still reaches the library: the hook has to run for the bytes 9 and
    // 8 of the previous call to disappear from the record.
    gate(0, {handle, "fswritefile", 6.0, 0.0, uint8Row({})});
    EXPECT_EQ(written, std::vector<unsigned char>{});
    const zelfake::Call write = zelfake::callsTo("ZelFSWriteFile")[0];
    EXPECT_EQ(write.arg<int>(0), kPort);
    EXPECT_EQ(write.arg<int>(1), 6);

    zelfake::setError("ZelFSWriteFile", 1010, Times::once);
    EXPECT_EQ(gateError(0, {handle, "fswritefile", 6.0, 1.0, uint8Row({1})}), "zelapi file error 1010");
}

TEST_F(TargetFileTest, FswritefileRefusesBadDataBeforeWriting) {
    const double handle = openTarget();
    // The count is compared with the size of the data: 4 is too many for three bytes, 1 is too
    // many for none, and -1 is below the range. The limits themselves, 0 and the full size, are
    // accepted in the test above. In the row with a bad handle and double data, the message for
    // the data shows which check runs first.
    struct Case {
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {{handle, "fswritefile", 1.0, 1.0, 5.0}, "Unknown Error\n"},
        {{handle, "fswritefile", 1.0, 1.0, "abc"}, "Unknown Error\n"},
        // The data's class is looked at before the handle and the count.
        {{handle, "fswritefile", nonScalar(), 1.0, keep(kxCreateDoubleMatrix(1, 3, kxREAL))}, "Unknown Error\n"},
        {{handle, "fswritefile", 1.0, 4.0, uint8Row({1, 2, 3})},
         "fswritefile: the count must lie between 0 and the number of data bytes\n"},
        {{handle, "fswritefile", 1.0, 1.0, uint8Row({})},
         "fswritefile: the count must lie between 0 and the number of data bytes\n"},
        {{handle, "fswritefile", 1.0, -1.0, uint8Row({1, 2, 3})},
         "fswritefile: the count must lie between 0 and the number of data bytes\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(gateError(0, c.args), c.raised);
    // The checks come before any call, so a refused command leaves the target file untouched.
    EXPECT_EQ(apiCalls(), Names{});
}

// ---- file transfer ---------------------------------------------------------

using FileTransferTest = FileSystemTest;

TEST_F(FileTransferTest, TheTransferClosesTheHandle) {
    // The host file name is argument 3 of ZelFTPGet, because the file size takes place 2 there;
    // ZelFTPPut has no size, so the name moves up to place 2. The call lists also show that ftpput
    // does not ask for a size.
    struct Case {
        const char *command;
        Names calls;
        const char *transfer;
        std::size_t hostFileArg;
    } cases[] = {
        {"ftpget", {"ZelFSGetFileSize", "ZelFTPGet", "ZelFSCloseFile"}, "ZelFTPGet", 3},
        {"ftpput", {"ZelFTPPut", "ZelFSCloseFile"}, "ZelFTPPut", 2},
    };
    const double handle = openTarget();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        zelfake::reset();
        gate(0, {handle, c.command, 5.8, "/tmp/host copy.bin"});
        // Close comes last, after the transfer that needs the handle. A script must not use or
        // close the handle again after a transfer.
        EXPECT_EQ(apiCalls(), c.calls);
        // Walks the unfiltered record, so the last-error queries turn up here and have to be
        // skipped.
        for (const zelfake::Call &call : zelfake::calls()) {
            if (call.argCount < 2) continue;  // the last-error entries
            EXPECT_EQ(call.arg<int>(0), kPort);
            // 5.8 truncated once for the whole command: the size query, the transfer and the close
            // must name the same file.
            EXPECT_EQ(call.arg<int>(1), 5);
        }
        EXPECT_EQ(zelfake::callsTo(c.transfer)[0].arg<Text>(c.hostFileArg), "/tmp/host copy.bin");
    }
}

TEST_F(FileTransferTest, FtpgetPassesTheTargetFilesSize) {
    const double handle = openTarget();
    // Size 0 is included to show that an empty target file is still transferred and not skipped.
    for (const int size : {4096, 0}) {
        zelfake::reset();
        zelfake::setResult("ZelFSGetFileSize", size);
        gate(0, {handle, "ftpget", 2.0, "out.bin"});
        const zelfake::Call get = zelfake::callsTo("ZelFTPGet")[0];
        EXPECT_EQ(get.arg<int>(2), size);
        EXPECT_EQ(get.arg<Text>(3), "out.bin");
    }
}

TEST_F(FileTransferTest, AFailedTransferStillClosesTheHandle) {
    // The sequence does not stop at the first error. A failed size query is still followed by
    // ZelFTPGet and the close, and the error text is read after the close. So the error has to be
    // kept across later calls that succeed.
    struct Case {
        const char *command;
        const char *failing;
        Names calls;  // the report reads the error's text last
    } cases[] = {
        {"ftpget", "ZelFSGetFileSize", {"ZelFSGetFileSize", "ZelFTPGet", "ZelFSCloseFile", "ZelFSGetError"}},
        {"ftpget", "ZelFTPGet", {"ZelFSGetFileSize", "ZelFTPGet", "ZelFSCloseFile", "ZelFSGetError"}},
        {"ftpput", "ZelFTPPut", {"ZelFTPPut", "ZelFSCloseFile", "ZelFSGetError"}},
    };
    const double handle = openTarget();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        zelfake::reset();
        zelfake::setFileErrorText(1011, "host file cannot be opened");
        // Fails one call only; the close that follows succeeds and must not wipe out the error to
        // be reported.
        zelfake::setError(c.failing, 1011, Times::once);
        EXPECT_EQ(gateError(0, {handle, c.command, 2.0, "nowhere/x.bin"}), "host file cannot be opened");
        EXPECT_EQ(apiCalls(), c.calls);
    }
}

// The counterpart of the tests above: when an argument is refused, no entry runs, not even the
// close, so the caller still owns an open handle and can repeat the command.
TEST_F(FileTransferTest, ArgumentErrorsLeaveTheHandleOpen) {
    const double handle = openTarget();
    for (const char *command : {"ftpget", "ftpput"}) {
        EXPECT_EQ(gateError(0, {handle, command, nonScalar(), "x.bin"}), "Array must be a scalar\n");
        EXPECT_EQ(gateError(0, {handle, command, complexScalar(), "x.bin"}),
                  "Complex numbers not permitted as argument\n");
        EXPECT_EQ(gateError(0, {handle, command, 2.0, 3.0}), "Argument is not of type 'char'\n");
    }
    EXPECT_EQ(apiCalls(), Names{});
}

// ---- file scope settings ---------------------------------------------------

using FileScopeSettingsTest = FileSystemTest;

TEST_F(FileScopeSettingsTest, GettersWithoutAnOutputCallNothing) {
    const double handle = openTarget();
    for (const char *command : {"fsscgetfilename", "fsscgetwritemode", "fsscgetwritesize"}) {
        EXPECT_EQ(gate(0, {handle, command, 1.0})[0], nullptr);
        // A non-scalar scope number would raise an error if it were read, so the silence shows
        // that nothing is checked without an output.
        EXPECT_EQ(gate(0, {handle, command, nonScalar()})[0], nullptr);
    }
    EXPECT_EQ(apiCalls(), Names{});
}

TEST_F(FileScopeSettingsTest, NumberSettingsTravelAsTheLibraryTakesThem) {
    // The type held in passed tells how the entry takes its number: int for the write mode,
    // unsigned for the write size. The mode is truncated toward zero, 2.9 to 2 and -1.5 to -1. A
    // size of 3000000000 is above the int maximum of 2147483647 and must arrive whole, while
    // 4294967303 wraps modulo 2^32 to 7.
    struct Case {
        const char *setter;
        const char *entry;
        double value;
        zelfake::Value passed;
    } cases[] = {
        {"fsscsetwritemode", "ZelFSScSetWriteMode", 2.9, 2},
        {"fsscsetwritemode", "ZelFSScSetWriteMode", -1.5, -1},
        {"fsscsetwritesize", "ZelFSScSetWriteSize", 512.0, 512u},
        {"fsscsetwritesize", "ZelFSScSetWriteSize", 3000000000.0, 3000000000u},
        {"fsscsetwritesize", "ZelFSScSetWriteSize", 4294967295.0, 4294967295u},
        {"fsscsetwritesize", "ZelFSScSetWriteSize", 4294967296.0 + 7.0, 7u},  // low 32 bits
    };
    const double handle = openTarget();
    for (const Case &c : cases) {
        zelfake::reset();
        gate(0, {handle, c.setter, 3.7, c.value});
        const std::vector<zelfake::Call> sets = zelfake::callsTo(c.entry);
        ASSERT_EQ(sets.size(), 1u) << c.setter;
        EXPECT_EQ(sets[0].arg<int>(0), kPort);
        EXPECT_EQ(sets[0].arg<int>(1), 3);
        // Picks the type for reading argument 2; the value is an unsigned for the size rows and an
        // int for the mode rows.
        if (const unsigned *size = std::get_if<unsigned>(&c.passed))
            EXPECT_EQ(sets[0].arg<unsigned>(2), *size) << c.value;
        else
            EXPECT_EQ(sets[0].arg<int>(2), std::get<int>(c.passed)) << c.value;
    }

    // The mode is signed on the way back too, so -4 must not turn into a large positive number.
    zelfake::setResult("ZelFSScGetWriteMode", -4, Times::once);
    EXPECT_EQ(kxGetScalar(gate(1, {handle, "fsscgetwritemode", 2.0})[0]), -4.0);
    // This is 2^32 - 256. Passing it through a signed int on the way to the double would give
    // -256.
    zelfake::setResult("ZelFSScGetWriteSize", 4294967040u, Times::once);
    EXPECT_EQ(kxGetScalar(gate(1, {handle, "fsscgetwritesize", 2.0})[0]), 4294967040.0);
    EXPECT_EQ(zelfake::callsTo("ZelFSScGetWriteSize")[0].arg<int>(1), 2);
}

TEST_F(FileScopeSettingsTest, FileName) {
    const double handle = openTarget();
    gate(0, {handle, "fsscsetfilename", 4.0, "/data/scope4.dat"});
    const zelfake::Call set = zelfake::callsTo("ZelFSScSetFilename")[0];
    // The scope number is argument 1 and the name argument 2, the same places that the getter uses
    // for its number and its buffer.
    EXPECT_EQ(set.arg<int>(1), 4);
    EXPECT_EQ(set.arg<Text>(2), "/data/scope4.dat");

    zelfake::setWriteText("ZelFSScGetFilename", 2, "/data/scope4.dat", Times::once);
    EXPECT_EQ(textOf(gate(1, {handle, "fsscgetfilename", 4.0})[0]), "/data/scope4.dat");
    EXPECT_EQ(zelfake::callsTo("ZelFSScGetFilename")[0].arg<int>(1), 4);
    // The buffer holds 259 characters and a terminator; the text never runs
    // past it, whatever the library leaves there.
    zelfake::setWrite("ZelFSScGetFilename", 2, filled(260, 'n'), Times::once);
    // 260 bytes without a terminator fill the whole buffer, and 259 of them come back.
    EXPECT_EQ(textOf(gate(1, {handle, "fsscgetfilename", 4.0})[0]), std::string(259, 'n'));
}

TEST_F(FileScopeSettingsTest, ArgumentErrorsCallNothing) {
    const double handle = openTarget();
    // Getters ask for an output, because without one they would ignore the bad argument. The
    // setters check both the scope number and the value. The 2 by 3 char matrix is refused for its
    // shape, which the path commands such as fscd do not look at.
    struct Case {
        int nlhs;
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {1, {handle, "fsscgetfilename", nonScalar()}, "Array must be a scalar\n"},
        {1, {handle, "fsscgetwritesize", complexScalar()}, "Complex numbers not permitted as argument\n"},
        {0, {handle, "fsscsetwritemode", nonScalar(), 1.0}, "Array must be a scalar\n"},
        {0, {handle, "fsscsetwritesize", 1.0, nonScalar()}, "Array must be a scalar\n"},
        {0, {handle, "fsscsetwritemode", 1.0, complexScalar()}, "Complex numbers not permitted as argument\n"},
        {0, {handle, "fsscsetfilename", 1.0, charMatrix(2, 3)}, "Argument must be a row vector\n"},
        {0, {handle, "fsscsetfilename", 1.0, 7.0}, "Argument is not of type 'char'\n"},
        {0, {handle, "fsscsetfilename", nonScalar(), "a.dat"}, "Array must be a scalar\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(gateError(c.nlhs, c.args), c.raised);
    EXPECT_EQ(apiCalls(), Names{});
}

TEST_F(FileScopeSettingsTest, LibraryErrorsReachTheHost) {
    // The argument lists start with the command, because the handle that belongs in front is not
    // known until the target is open.
    struct Case {
        int nlhs;
        std::vector<Arg> args;
        const char *entry;
    } cases[] = {
        {1, {"fsscgetfilename", 9.0}, "ZelFSScGetFilename"},
        {1, {"fsscgetwritemode", 9.0}, "ZelFSScGetWriteMode"},
        {1, {"fsscgetwritesize", 9.0}, "ZelFSScGetWriteSize"},
        {0, {"fsscsetfilename", 9.0, "a.dat"}, "ZelFSScSetFilename"},
        {0, {"fsscsetwritemode", 9.0, 1.0}, "ZelFSScSetWriteMode"},
        {0, {"fsscsetwritesize", 9.0, 1.0}, "ZelFSScSetWriteSize"},
    };
    const double handle = openTarget();
    // Scope errors take their text from the general error table and not from the file error table
    // that the fs and ftp commands use. The text stays set for the whole loop, as no reset
    // follows.
    zelfake::setErrorText(61, "scope 9 is not a file scope");
    for (Case &c : cases) {
        zelfake::setError(c.entry, 61, Times::once);
        // Puts the handle where the gateway expects it, ahead of the command; this is why the loop
        // takes its cases by non-const reference.
        c.args.insert(c.args.begin(), handle);
        EXPECT_EQ(gateError(c.nlhs, c.args), "scope 9 is not a file scope") << c.entry;
    }
}
