// Windows of the target's logs of time, states, outputs and TET.
#include "zelapi/entries.h"
#include "zelapi/exchange.h"

namespace zelapi::entries {
namespace {

using zelwire::LogKind;
namespace msg = zelwire::msg;

// Fills at most `count` values of the window; a target that holds fewer
// samples in it gives fewer, and the rest of the area stays as it was.
void logWindow(int port, LogKind log, int index, int first, int count, int decimation, double *out) {
    if (count < 0 || (count > 0 && out == nullptr)) {
        fail(Code::badArgument, "log count " + std::to_string(count));
        return;
    }
    if (count == 0) return;
    onTarget(port, [&](Target &target) {
        Call<msg::getLog> call(target);
        if (call.run({static_cast<std::uint8_t>(log), index, first, count, decimation}))
            call.reply().values.copyTo(out, static_cast<std::uint32_t>(count));
    });
}

}  // namespace

void ZelGetTimeLog(int port, int first, int count, int decimation, double *out) {
    logWindow(port, LogKind::time, 0, first, count, decimation, out);
}

void ZelGetTETLog(int port, int first, int count, int decimation, double *out) {
    logWindow(port, LogKind::tet, 0, first, count, decimation, out);
}

void ZelGetStateLog(int port, int first, int count, int decimation, int index, double *out) {
    logWindow(port, LogKind::state, index, first, count, decimation, out);
}

void ZelGetOutputLog(int port, int first, int count, int decimation, int index, double *out) {
    logWindow(port, LogKind::output, index, first, count, decimation, out);
}

}  // namespace zelapi::entries
