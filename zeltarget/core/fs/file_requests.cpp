#include "zeltarget/core/fs/file_requests.h"

#include <cmath>

#include "api/zelapi_buffers.h"
#include "proto/fs_errors.h"
#include "zeltarget/core/refusal.h"

namespace zeltarget {
namespace {

using zelwire::FsError;
using zelwire::Msg;
using zelwire::Prop;
using zelwire::TextProp;
using State = Service::State;

Status asStatus(FsError code) { return Status(std::int32_t(code)); }

// Settings are kept for file scopes only: the scope must be one.
Status fileScopeAt(State &s, std::int32_t scope, std::string &detail) {
    std::vector<double> type;
    if (const Status st = s.scopes.get(Prop::scopeType, scope, type, detail); st != Status::ok) return st;
    if (type.at(0) != double(zelwire::ScopeType::file))
        return refuse(detail, asStatus(FsError::notFileScope), "scope " + std::to_string(scope));
    return Status::ok;
}

Status fsOpen(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::string name = in.text(), mode = in.text();
    if (!in.atEnd()) return Status::badRequest;
    std::int32_t handle = 0;
    const FsError code = s.files.open(name, mode, handle, detail);
    if (code == FsError::none) out.i32(handle);
    return asStatus(code);
}

Status fsRead(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::int32_t handle = in.i32(), offset = in.i32(), count = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    // Read straight into the reply; room only for a count the file system
    // takes (it refuses any other before it reads).
    const bool takes = count > 0 && std::uint32_t(count) <= zelwire::kMaxFileChunk;
    std::uint8_t *into = out.beginArray(takes ? std::uint32_t(count) : 0, 1);
    std::uint32_t got = 0;
    const FsError code = s.files.read(handle, offset, count, into, got, detail);
    out.endArray(got);
    return asStatus(code);
}

Status fsWrite(State &s, Reader &in, Writer &, std::string &detail) {
    const std::int32_t handle = in.i32();
    const std::vector<std::uint8_t> bytes = in.bytes();
    if (!in.atEnd()) return Status::badRequest;
    return asStatus(s.files.write(handle, bytes, detail));
}

Status fsClose(State &s, Reader &in, Writer &, std::string &detail) {
    const std::int32_t handle = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    return asStatus(s.files.close(handle, detail));
}

Status fsSize(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::int32_t handle = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    std::int32_t size = 0;
    const FsError code = s.files.size(handle, size, detail);
    if (code == FsError::none) out.i32(size);
    return asStatus(code);
}

Status fsPwd(State &s, Reader &in, Writer &out, std::string &) {
    if (!in.atEnd()) return Status::badRequest;
    out.text(s.files.pwd());
    return Status::ok;
}

// cd, mkdir, rmdir and remove: one path, nothing in the reply.
template <FsError (fs::FileSystem::*op)(std::string_view, std::string &)>
Status pathRequest(State &s, Reader &in, Writer &, std::string &detail) {
    const std::string path = in.text();
    if (!in.atEnd()) return Status::badRequest;
    return asStatus((s.files.*op)(path, detail));
}

Status fsDir(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::string path = in.text();
    if (!in.atEnd()) return Status::badRequest;
    std::string listing;
    const FsError code = s.files.list(path, listing, detail);
    if (code == FsError::none)
        out.bytes({reinterpret_cast<const std::uint8_t *>(listing.data()), listing.size()});
    return asStatus(code);
}

// The bytes a caller's buffer needs for the listing and its terminator.
Status fsDirSize(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::string path = in.text();
    if (!in.atEnd()) return Status::badRequest;
    std::string listing;
    const FsError code = s.files.list(path, listing, detail);
    if (code == FsError::none) out.i32(std::int32_t(listing.size() + 1));
    return asStatus(code);
}

// Fits the host's buffer of the file buffer information with its terminator.
Status fsBufferInfo(State &s, Reader &in, Writer &out, std::string &) {
    if (!in.atEnd()) return Status::badRequest;
    std::string text = s.files.bufferInfo() + s.fileScopes.info();
    if (text.size() > std::size_t(zelbuf::kBulk - 1)) text.resize(std::size_t(zelbuf::kBulk - 1));
    out.text(text);
    return Status::ok;
}

Status getText(State &s, Reader &in, Writer &out, std::string &detail) {
    const std::uint16_t id = in.u16();
    const std::int32_t scope = in.i32();
    if (!in.atEnd()) return Status::badRequest;
    if (id != std::uint16_t(TextProp::fileScopeName))
        return refuse(detail, Status::badRequest, "no text property " + std::to_string(id));
    if (const Status st = fileScopeAt(s, scope, detail); st != Status::ok) return st;
    out.text(s.fileScopes.settings(scope).name);
    return Status::ok;
}

Status setText(State &s, Reader &in, Writer &, std::string &detail) {
    const std::uint16_t id = in.u16();
    const std::int32_t scope = in.i32();
    const std::string text = in.text();
    if (!in.atEnd()) return Status::badRequest;
    if (id != std::uint16_t(TextProp::fileScopeName))
        return refuse(detail, Status::badRequest, "no text property " + std::to_string(id));
    if (const Status st = fileScopeAt(s, scope, detail); st != Status::ok) return st;
    return asStatus(s.fileScopes.setName(scope, text, detail));
}

using Handler = Status (*)(State &, Reader &, Writer &, std::string &);
struct Route {
    Msg type;
    Handler handler;
};
const Route kRoutes[] = {
    {Msg::fsOpen, fsOpen},
    {Msg::fsRead, fsRead},
    {Msg::fsWrite, fsWrite},
    {Msg::fsClose, fsClose},
    {Msg::fsSize, fsSize},
    {Msg::fsPwd, fsPwd},
    {Msg::fsCd, pathRequest<&fs::FileSystem::cd>},
    {Msg::fsMkdir, pathRequest<&fs::FileSystem::mkdir>},
    {Msg::fsRmdir, pathRequest<&fs::FileSystem::rmdir>},
    {Msg::fsRemove, pathRequest<&fs::FileSystem::remove>},
    {Msg::fsDir, fsDir},
    {Msg::fsDirSize, fsDirSize},
    {Msg::fsBufferInfo, fsBufferInfo},
    {Msg::getText, getText},
    {Msg::setText, setText},
};

}  // namespace

bool serveFileRequest(State &s, Msg type, Reader &in, Writer &out, std::string &detail, Status &status) {
    for (const Route &r : kRoutes)
        if (r.type == type) {
            status = r.handler(s, in, out, detail);
            return true;
        }
    return false;
}

bool isFileScopeProperty(std::uint16_t id) { return (id >> 8) == 0x03; }

Status getFileScopeValue(State &s, std::uint16_t id, std::int32_t scope, std::vector<double> &values,
                         std::string &detail) {
    if (const Status st = fileScopeAt(s, scope, detail); st != Status::ok) return st;
    const fs::FileScopeSettings settings = s.fileScopes.settings(scope);
    switch (Prop(id)) {
    case Prop::fileScopeWriteMode: values = {double(settings.mode)}; return Status::ok;
    case Prop::fileScopeWriteSize: values = {double(settings.size)}; return Status::ok;
    default: return refuse(detail, Status::badRequest, "no property " + std::to_string(id));
    }
}

Status setFileScopeValue(State &s, std::uint16_t id, std::int32_t scope, const std::vector<double> &values,
                         std::string &detail) {
    if (Prop(id) != Prop::fileScopeWriteMode && Prop(id) != Prop::fileScopeWriteSize)
        return refuse(detail, Status::badRequest, "no property " + std::to_string(id));
    if (const Status st = fileScopeAt(s, scope, detail); st != Status::ok) return st;
    if (values.size() != 1) return refuse(detail, Status::badValue, "property takes 1 value(s)");
    const double v = values[0];
    if (Prop(id) == Prop::fileScopeWriteMode) {
        if (v != 0.0 && v != 1.0) return refuse(detail, asStatus(FsError::badWriteMode), "0 overwrite, 1 append");
        return asStatus(s.fileScopes.setMode(scope, std::int32_t(v), detail));
    }
    if (!(v >= 0.0 && v <= 4294967295.0) || v != std::floor(v))
        return refuse(detail, Status::badValue, "a write size is a whole number of bytes below 2^32");
    s.fileScopes.setSize(scope, std::uint32_t(v));
    return Status::ok;
}

}  // namespace zeltarget
