/*
 * Answers the host's file requests: the handlers pass a request's fields to the files or file
 * scopes of the service state and turn the FsError that comes back into the reply's Status. Most
 * results are put into the reply only after success; fsRead instead fills its reply in place or
 * names a region of a file. Settings of file scopes arrive both as text and as numeric properties,
 * and both ways pass fileScopeAt before a setting is read or changed.
 */
#include "zeltarget/core/fs/file_requests.h"

#include <cmath>

#include "api/zelapi_buffers.h"
#include "proto/fs_errors.h"
#include "zeltarget/core/handlers.h"
#include "zeltarget/core/refusal.h"

namespace zeltarget {
namespace {

using zelwire::FsError;
using zelwire::Prop;
using zelwire::TextProp;
using State = Service::State;
namespace msg = zelwire::msg;

// Carries the number over unchanged. The handlers also return it for FsError::none, so that value
// has to convert to Status::ok.
Status asStatus(FsError code) { return Status(std::int32_t(code)); }

// Settings are kept for file scopes only: the scope must be one.
Status fileScopeAt(State &s, std::int32_t scope, std::string &detail) {
    // The scope table is asked first, so a scope number it refuses comes back with its own status
    // and detail; notFileScope is left for scopes that exist with another type.
    std::vector<double> type;
    if (const Status st = s.scopes.get(Prop::scopeType, scope, type, detail); st != Status::ok) return st;
    if (type.at(0) != double(zelwire::ScopeType::file))
        return refuse(detail, asStatus(FsError::notFileScope), "scope " + std::to_string(scope));
    return Status::ok;
}

}  // namespace

Status handle(State &s, const msg::fsOpen::Request &r, Answer<msg::fsOpen> &answer, std::string &detail) {
    std::int32_t handle = 0;
    const FsError code = s.files.open(r.name, r.mode, handle, detail);
    if (code == FsError::none) answer({handle});
    return asStatus(code);
}

Status handle(State &s, const msg::fsRead::Request &r, Answer<msg::fsRead> &answer, std::string &detail) {
    // Read straight into the reply's one field; room only for a count the
    // file system takes (it refuses any other before it reads).
    static_assert(zelwire::fields::fsReadReply.size() == 1 && zelwire::fields::fsReadReply[0].type == zelwire::field::bytes::doc);
    Writer &out = answer.inPlace();
    // A link that sends bytes from a file gets the count here and the
    // bytes as the reply's region: nothing is read into the reply.
    if (s.context != nullptr && s.context->takesFileRegions) {
        // An error returns before anything is written to the reply. After success the count goes
        // in first, then the region is set.
        fs::UniqueFd from;
        std::uint32_t got = 0;
        const FsError code = s.files.readFrom(r.handle, r.offset, r.count, from, got, detail);
        if (code != FsError::none) return asStatus(code);
        out.u32(got);
        // release() gives the descriptor up to the region, so `from` no longer closes it on
        // return; from here on whoever holds the region owns it.
        s.context->region = {from.release(), r.offset, got};
        return Status::ok;
    }
    // The sign is tested before the cast, since a count of -1 would turn into 4294967295. A count
    // out of range reserves no room but still goes to read(), which supplies the error code and
    // the detail.
    const bool takes = r.count > 0 && std::uint32_t(r.count) <= zelwire::kMaxFileChunk;
    std::uint8_t *into = out.beginArray(takes ? std::uint32_t(r.count) : 0, 1);
    std::uint32_t got = 0;
    const FsError code = s.files.read(r.handle, r.offset, r.count, into, got, detail);
    // Closes the array at the bytes really read, which near the end of a file can be fewer than
    // were reserved. It runs after a failed read too, so that an array once begun is also ended.
    out.endArray(got);
    return asStatus(code);
}

Status handle(State &s, const msg::fsWrite::Request &r, Answer<msg::fsWrite> &, std::string &detail) {
    // Without a context there is no request to pass along, and write() gets a null pointer in its
    // place.
    return asStatus(s.files.write(r.handle, r.data, detail, s.context != nullptr ? s.context->request : nullptr));
}

Status handle(State &s, const msg::fsClose::Request &r, Answer<msg::fsClose> &, std::string &detail) {
    return asStatus(s.files.close(r.handle, detail));
}

Status handle(State &s, const msg::fsSize::Request &r, Answer<msg::fsSize> &answer, std::string &detail) {
    std::int32_t size = 0;
    const FsError code = s.files.size(r.handle, size, detail);
    if (code == FsError::none) answer({size});
    return asStatus(code);
}

Status handle(State &s, const msg::fsPwd::Request &, Answer<msg::fsPwd> &answer, std::string &) {
    answer({s.files.pwd()});
    return Status::ok;
}

Status handle(State &s, const msg::fsCd::Request &r, Answer<msg::fsCd> &, std::string &detail) {
    return asStatus(s.files.cd(r.path, detail));
}
Status handle(State &s, const msg::fsMkdir::Request &r, Answer<msg::fsMkdir> &, std::string &detail) {
    return asStatus(s.files.mkdir(r.path, detail));
}
Status handle(State &s, const msg::fsRmdir::Request &r, Answer<msg::fsRmdir> &, std::string &detail) {
    return asStatus(s.files.rmdir(r.path, detail));
}
Status handle(State &s, const msg::fsRemove::Request &r, Answer<msg::fsRemove> &, std::string &detail) {
    return asStatus(s.files.remove(r.path, detail));
}

Status handle(State &s, const msg::fsDir::Request &r, Answer<msg::fsDir> &answer, std::string &detail) {
    std::string listing;
    const FsError code = s.files.list(r.path, listing, detail);
    // The reply is given a view into `listing`, which is valid only until this handler returns.
    if (code == FsError::none) answer({{reinterpret_cast<const std::uint8_t *>(listing.data()), listing.size()}});
    return asStatus(code);
}

// The bytes a caller's buffer needs for the listing and its terminator.
Status handle(State &s, const msg::fsDirSize::Request &r, Answer<msg::fsDirSize> &answer, std::string &detail) {
    // The size comes from building the whole listing, for example 121 for a listing of 120 bytes.
    // A directory that changes before the host asks for the listing itself can need a different
    // size.
    std::string listing;
    const FsError code = s.files.list(r.path, listing, detail);
    if (code == FsError::none) answer({std::int32_t(listing.size() + 1)});
    return asStatus(code);
}

// Fits the host's buffer of the file buffer information with its terminator.
Status handle(State &s, const msg::fsBufferInfo::Request &, Answer<msg::fsBufferInfo> &answer, std::string &) {
    std::string text = s.files.bufferInfo() + s.fileScopes.info();
    // File scopes come last in the text, so they are the first to be lost when it is cut.
    if (text.size() > std::size_t(zelbuf::kBulk - 1)) text.resize(std::size_t(zelbuf::kBulk - 1));
    answer({text});
    return Status::ok;
}

Status handle(State &s, const msg::getText::Request &r, Answer<msg::getText> &answer, std::string &detail) {
    if (r.property != std::uint16_t(TextProp::fileScopeName))
        return refuse(detail, Status::badRequest, "no text property " + std::to_string(r.property));
    if (const Status st = fileScopeAt(s, r.argument, detail); st != Status::ok) return st;
    // settings() returns a copy, and that copy lives until the end of this statement, so its name
    // stays valid throughout the call.
    answer({s.fileScopes.settings(r.argument).name});
    return Status::ok;
}

Status handle(State &s, const msg::setText::Request &r, Answer<msg::setText> &, std::string &detail) {
    if (r.property != std::uint16_t(TextProp::fileScopeName))
        return refuse(detail, Status::badRequest, "no text property " + std::to_string(r.property));
    if (const Status st = fileScopeAt(s, r.argument, detail); st != Status::ok) return st;
    return asStatus(s.fileScopes.setName(r.argument, std::string(r.text), detail));
}

// Tests the high byte alone: 0x0300 to 0x03FF all pass, even numbers that name no property. Those
// are refused later, by the get and set functions below.
bool isFileScopeProperty(std::uint16_t id) { return (id >> 8) == 0x03; }

Status getFileScopeValue(State &s, std::uint16_t id, std::int32_t scope, std::vector<double> &values,
                         std::string &detail) {
    // The scope is checked before the property here, while setFileScopeValue checks the property
    // first; with both wrong, the two report different errors.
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
        // Compared while still a double, so 0.5 and NaN are refused here and the cast below sees
        // nothing but 0 or 1.
        if (v != 0.0 && v != 1.0) return refuse(detail, asStatus(FsError::badWriteMode), "0 overwrite, 1 append");
        return asStatus(s.fileScopes.setMode(scope, std::int32_t(v), detail));
    }
    // The range is written as a negated test so that NaN, which fails every comparison, is refused
    // too. 4294967295 passes, 4294967296 fails the range and 1.5 fails the floor test; what
    // remains converts to 32 bits without loss.
    if (!(v >= 0.0 && v <= 4294967295.0) || v != std::floor(v))
        return refuse(detail, Status::badValue, "a write size is a whole number of bytes below 2^32");
    s.fileScopes.setSize(scope, std::uint32_t(v));
    return Status::ok;
}

}  // namespace zeltarget
