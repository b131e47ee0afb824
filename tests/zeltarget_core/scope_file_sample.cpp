// Writes sample files of file scopes into the file system under FOLDER/fs,
// for the Python reader's tests: over.dat (overwrite mode, the last of two
// acquisitions of 4 rows) and ring.dat (append mode, a ring of 5 rows after
// three acquisitions of 3 rows).
#include <cstdio>

#include "scope_file_samples.h"
#include "zeltarget/core/fs/file_scopes.h"
#include "zeltarget/service.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scope_file_sample FOLDER\n");
        return 2;
    }
    using zeltarget::fs::WriteMode;
    zeltarget::fs::FileSystem files(std::filesystem::path(argv[1]) / zeltarget::fs::kFolder, zeltarget::kDefaultFsQuota);
    zeltarget::fs::FileScopes scopes(files);
    std::string detail;
    scopes.added(1);
    scopes.added(2);
    bool ok = scopes.setName(1, "over.dat", detail) == zelwire::FsError::none &&
              scopes.setName(2, "ring.dat", detail) == zelwire::FsError::none &&
              scopes.setMode(2, std::int32_t(WriteMode::append), detail) == zelwire::FsError::none;
    // A header of 48 + 2 x 4 + (2 + 4) + (2 + 8) = 72 bytes and 24-byte rows.
    scopes.setSize(2, 72 + 5 * 24);
    scopes.onAcquisition(sample::acquisition(1, 1, 4));
    scopes.onAcquisition(sample::acquisition(1, 2, 4));
    for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) scopes.onAcquisition(sample::acquisition(2, sequence, 3));
    const std::string info = scopes.info();
    ok = ok && info.find("failed (last") == std::string::npos;
    std::fputs(info.c_str(), ok ? stdout : stderr);
    return ok ? 0 : 1;
}
