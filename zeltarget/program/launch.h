// What starting a zeltarget takes and gives, shared with whatever starts one
// (the tests' target process helper): the variable that may carry its secret
// and the one line it prints once it listens,
//   zeltarget listening tcp 127.0.0.1:40123 serial /dev/pts/7 display http://127.0.0.1:40124/
// (the serial part only with a serial line, the display part only with a
// display port; an IPv6 address in brackets).
#ifndef ZEL_TARGET_APP_LAUNCH_H
#define ZEL_TARGET_APP_LAUNCH_H

namespace zeltarget::launch {

inline constexpr char kSecretVariable[] = "ZELTARGET_SECRET";
inline constexpr char kListening[] = "zeltarget listening";
inline constexpr char kTcp[] = "tcp";
inline constexpr char kSerial[] = "serial";
inline constexpr char kDisplay[] = "display";

}  // namespace zeltarget::launch

#endif
